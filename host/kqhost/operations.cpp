// The operations of `convert`, each through its module: turntrue and
// turnindexed, halfsize and doublesize, crispen and soften, diffusedither,
// orderdither, curvedither, palettetune, and the four HAM encoders.
#include <bit>
#include <cmath>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// The picture as true colour, owned by `hold` (HAM and palette pictures are
// expanded into a new one).
Picture* true_colour_of(PictureHold& hold, Status& st)
{
    Picture* rgb = to_true_colour(hold.p, st);
    if (rgb != nullptr && rgb != hold.p) hold.reset(rgb);
    return rgb;
}

Picture* new_like(const Picture* p, uint32_t width, uint32_t height, Status& st)
{
    Picture* q = picture_new(width, height, picture_depth(p), st);
    if (q != nullptr) std::memcpy(q->palette, p->palette, sizeof q->palette);
    return q;
}

// Turned by thousandths of a degree about the centre, into the box that
// holds the turned picture; corners outside the source stay 0.
bool rotate(PictureHold& hold, int32_t angle, Status& st)
{
    if (picture_ham(hold.p) && true_colour_of(hold, st) == nullptr) return false;
    const uint32_t width = picture_width(hold.p), height = picture_height(hold.p);
    const double theta = angle / 1000.0 * 3.14159265358979323846 / 180.0;
    const double c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
    const double w = width * c + height * s, h = width * s + height * c;
    const uint32_t dw = uint32_t(std::ceil(w - 1e-6)), dh = uint32_t(std::ceil(h - 1e-6));
    PictureHold out(new_like(hold.p, std::max(dw, 1u), std::max(dh, 1u), st));
    if (out.p == nullptr) return false;
    Block b;
    const char* module = picture_depth(hold.p) == 24 ? "turntrue" : "turnindexed";
    if (!run_module_ok(module, 8,
                       {host_address(hold.p), host_address(out.p), uint32_t(angle), width / 2, height / 2}, b, st))
        return false;
    hold.reset(out.release());
    return true;
}

bool rescale(PictureHold& hold, bool twice, Status& st)
{
    const uint32_t width = picture_width(hold.p), height = picture_height(hold.p);
    if (!twice && (width < 2 || height < 2)) return fail(st, "a %u x %u picture cannot be halved", width, height);
    if (twice && (uint64_t(width) * 2 > kMaxSide || uint64_t(height) * 2 > kMaxSide))
        return fail(st, "a %u x %u picture doubled is too large", width, height);
    PictureHold out(new_like(hold.p, twice ? 2 * width : width / 2, twice ? 2 * height : height / 2, st));
    if (out.p == nullptr) return false;
    set_picture_ham(out.p, picture_ham(hold.p));
    Block b;
    if (!run_module_ok(twice ? "doublesize" : "halfsize", 8,
                       {picture_pixels(hold.p), picture_pixels(out.p), width, height, picture_depth(hold.p)}, b, st))
        return false;
    hold.reset(out.release());
    return true;
}

// crispen and soften leave the picture's border as the destination held it:
// the destination starts as a copy.
bool filter(PictureHold& hold, const char* module, Status& st)
{
    if (true_colour_of(hold, st) == nullptr) return false;
    PictureHold out(new_like(hold.p, picture_width(hold.p), picture_height(hold.p), st));
    if (out.p == nullptr) return false;
    std::memcpy(picture_data(out.p), picture_data(hold.p), picture_bytes(hold.p));
    Block b;
    if (!run_module_ok(module, 5, {host_address(hold.p), host_address(out.p)}, b, st)) return false;
    hold.reset(out.release());
    return true;
}

bool reduce_colours(PictureHold& hold, uint32_t colours, int32_t mode, Status& st)
{
    if (true_colour_of(hold, st) == nullptr) return false;
    const uint32_t depth = uint32_t(std::countr_zero(colours));
    PictureHold out(picture_new(picture_width(hold.p), picture_height(hold.p), depth, st));
    if (out.p == nullptr) return false;
    Block b;
    if (!run_module_ok("diffusedither", 7,
                       {picture_pixels(hold.p), picture_pixels(out.p), host_address(out.p), uint32_t(mode)}, b, st))
        return false;
    hold.reset(out.release());
    return true;
}

// Ordered dither to the 6 x 6 x 6 colour cube (levels 0, 51, ..., 255) with
// the 8 x 8 Bayer matrix: scale 64, so a threshold of 256 x m + 128 for the
// matrix value m (0 to 63) spreads over one level step and no level passes 5.
bool ordered(PictureHold& hold, Status& st)
{
    if (true_colour_of(hold, st) == nullptr) return false;
    static constexpr uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};
    SharedBuffer matrix, rows;
    if (!shared_alloc(matrix, 8 * 4, st) || !shared_alloc(rows, 8 * 8 * 4, st)) return false;
    for (uint32_t y = 0; y < 8; ++y) {
        host_set_word(matrix.data, y, rows.address() + 32 * y);
        for (uint32_t x = 0; x < 8; ++x) host_set_word(rows.data, 8 * y + x, 256u * kBayer[y][x] + 128);
    }
    PictureHold out(picture_new(picture_width(hold.p), picture_height(hold.p), 8, st));
    if (out.p == nullptr) return false;
    for (uint32_t i = 0; i < 216; ++i) {
        out.p->palette[3 * i] = uint8_t(51 * (i / 36));
        out.p->palette[3 * i + 1] = uint8_t(51 * (i / 6 % 6));
        out.p->palette[3 * i + 2] = uint8_t(51 * (i % 6));
    }
    Block b;
    if (!run_module_ok("orderdither", 13,
                       {picture_pixels(hold.p), picture_pixels(out.p), picture_width(hold.p), picture_height(hold.p), 6,
                        6, 6, 64, 8, matrix.address()},
                       b, st))
        return false;
    hold.reset(out.release());
    return true;
}

// Two levels along Hilbert curves: the module's rows are padded to 16
// pixels, of which the picture keeps its own width and height.
bool curve(PictureHold& hold, Status& st)
{
    Picture* indexed = to_palette(hold.p, st);
    if (indexed == nullptr) return false;
    if (indexed != hold.p) hold.reset(indexed);
    const uint32_t width = picture_width(hold.p), height = picture_height(hold.p);
    const uint64_t wide = (uint64_t(width) + 15) / 16 * 16, high = (uint64_t(height) + 15) / 16 * 16;
    SharedBuffer dots;
    if (!shared_alloc(dots, wide * high, st)) return false;
    Block b;
    if (!run_module_ok("curvedither", 6, {picture_pixels(hold.p), dots.address(), host_address(hold.p)}, b, st))
        return false;
    PictureHold out(picture_new(width, height, 1, st));
    if (out.p == nullptr) return false;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(picture_data(out.p) + uint64_t(y) * width, dots.data + y * wide, width);
    std::memset(out.p->palette + 3, 255, 3);
    hold.reset(out.release());
    return true;
}

bool tune(PictureHold& hold, Status& st)
{
    if (picture_depth(hold.p) == 24 || picture_ham(hold.p))
        return fail(st, "--tune works on palette pictures; this one is true colour");
    Block b;
    return run_module_ok("palettetune", 4, {host_address(hold.p)}, b, st);
}

// HAM codes with a palette the encoder chooses (hamsix, hameight) or with
// palette entry 0 black alone (the quick encoders).
bool ham(PictureHold& hold, uint32_t kind, bool fast, Status& st)
{
    if (true_colour_of(hold, st) == nullptr) return false;
    const uint32_t width = picture_width(hold.p), height = picture_height(hold.p);
    PictureHold out(picture_new(width, height, kind, st));
    if (out.p == nullptr) return false;
    set_picture_ham(out.p, kind);
    Block b;
    const uint32_t rgb = picture_pixels(hold.p), codes = picture_pixels(out.p);
    if (fast) {
        if (!run_module_ok(kind == 6 ? "hamsixfast" : "hameightfast", 7, {rgb, codes, width, height}, b, st))
            return false;
    } else if (kind == 6) {
        SharedBuffer work;
        if (!shared_alloc(work, 16384, st)) return false;
        if (!run_module_ok("hamsix", 8, {rgb, codes, width, height, work.address()}, b, st)) return false;
        // Keys of 4 bits a component; the decoder shows them times 17.
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t key = be16(work.data + 2 * i);
            out.p->palette[3 * i] = uint8_t(((key >> 8) & 15) * 17);
            out.p->palette[3 * i + 1] = uint8_t(((key >> 4) & 15) * 17);
            out.p->palette[3 * i + 2] = uint8_t((key & 15) * 17);
        }
    } else {
        SharedBuffer table;
        if (!shared_alloc(table, 32768, st)) return false;
        if (!run_module_ok("hameight", 9, {rgb, codes, width, height, host_address(out.p->palette), table.address()},
                           b, st))
            return false;
    }
    hold.reset(out.release());
    return true;
}

} // namespace

bool apply_operation(PictureHold& picture, const Operation& op, Status& st)
{
    switch (op.op) {
    case Op::rotate: return rotate(picture, op.value, st);
    case Op::half: return rescale(picture, false, st);
    case Op::twice: return rescale(picture, true, st);
    case Op::sharpen: return filter(picture, "crispen", st);
    case Op::blur: return filter(picture, "soften", st);
    case Op::colours: return reduce_colours(picture, uint32_t(op.value), op.mode, st);
    case Op::ordered: return ordered(picture, st);
    case Op::curve: return curve(picture, st);
    case Op::tune: return tune(picture, st);
    case Op::ham6: return ham(picture, 6, op.mode != 0, st);
    case Op::ham8: return ham(picture, 8, op.mode != 0, st);
    }
    return fail(st, "unknown operation");
}

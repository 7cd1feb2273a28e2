// Writers of BMP, PCX, IFF ILBM and IFF PBM: headers, palettes and chunks
// are ours; pixel arrays go through bmpstore, pcxstore4/8/24,
// chunkytoplanes/truetoplanes with runpack, and pbmstore.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// A picture the writer can take: HAM expanded to true colour, and, where the
// format has no true colour, true colour reduced to a palette.
Picture* writable(Picture* p, bool palette_only, PictureHold& owned, Status& st)
{
    Picture* q = p;
    if (picture_ham(q)) {
        q = to_true_colour(q, st);
        if (q == nullptr) return nullptr;
        owned.reset(q);
    }
    if (palette_only && picture_depth(q) == 24) {
        Picture* r = to_palette(q, st);
        if (r == nullptr) return nullptr;
        owned.reset(r);
        q = r;
    }
    return q;
}

// The picture's rows, each widened to `row` bytes (the new bytes 0).
bool padded_rows(Picture* p, uint32_t row, SharedBuffer& out, Status& st)
{
    const uint32_t height = picture_height(p), used = picture_width(p) * picture_pixel_size(p);
    if (!shared_alloc(out, uint64_t(row) * height, st)) return false;
    const uint8_t* in = picture_data(p);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(out.data + uint64_t(y) * row, in + uint64_t(y) * used, used);
    return true;
}

void put_palette(Bytes& out, const Picture* p, uint32_t entries)
{
    put_bytes(out, p->palette, 3 * std::min<uint32_t>(entries, 256));
    for (uint32_t i = 256; i < entries; ++i) put_bytes(out, "\0\0\0", 3);
}

// The BMHD of an ILBM or PBM picture.
Bytes bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t compression)
{
    Bytes b;
    put_be16(b, width);
    put_be16(b, height);
    put_be32(b, 0);  // position
    b.push_back(uint8_t(planes));
    b.push_back(0);  // no mask
    b.push_back(uint8_t(compression));
    b.push_back(0);
    put_be16(b, 0);  // transparent colour
    b.push_back(1);  // aspect 1:1
    b.push_back(1);
    put_be16(b, width);
    put_be16(b, height);
    return b;
}

// A FORM of the given type around its chunks.
void put_form(Bytes& out, const char* type, const Bytes& chunks)
{
    put_text(out, "FORM");
    put_be32(out, uint32_t(4 + chunks.size()));
    put_text(out, type);
    put_bytes(out, chunks.data(), chunks.size());
}

} // namespace

bool write_bmp(Picture* p, Bytes& out, Status& st)
{
    PictureHold owned;
    Picture* q = writable(p, false, owned, st);
    if (q == nullptr) return false;
    const uint32_t width = picture_width(q), height = picture_height(q), depth = picture_depth(q);
    const uint32_t bits = depth == 24 ? 24 : depth > 4 ? 8 : depth > 1 ? 4 : 1;
    const uint64_t row = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint64_t image = row * height;
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    if (54 + 4 * entries + image > 0xFFFFFFFFu) return fail(st, "the picture is too large for a BMP file");

    SharedBuffer pixels, row_buffer;
    if (!shared_alloc(pixels, image, st) || !shared_alloc(row_buffer, uint64_t(width) * picture_pixel_size(q), st))
        return false;
    Block b;
    if (!run_module_ok("bmpstore", 9,
                       {picture_pixels(q), pixels.address(), row_buffer.address(), width, height, bits}, b, st))
        return false;

    out.reserve(54 + 4 * entries + image);
    put_text(out, "BM");
    put_le32(out, uint32_t(54 + 4 * entries + image));
    put_le32(out, 0);
    put_le32(out, 54 + 4 * entries);
    put_le32(out, 40);
    put_le32(out, width);
    put_le32(out, height);
    put_le16(out, 1);
    put_le16(out, bits);
    put_le32(out, 0);
    put_le32(out, uint32_t(image));
    put_le32(out, 2835);  // 72 dots an inch
    put_le32(out, 2835);
    put_le32(out, entries);
    put_le32(out, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* c = q->palette + 3 * i;
        const uint8_t entry[4] = {c[2], c[1], c[0], 0};
        put_bytes(out, entry, 4);
    }
    put_bytes(out, pixels.data, image);
    return true;
}

// Codes `count` lines of `used` bytes (laid `used` apart in `lines`) as PCX
// run-length lines of `line` bytes through pcxstore8. The encoder stores the
// lines plainly once its output passes (lines - 1) x line bytes, which no
// run-length reader takes; given lines of zeros after the picture's, which
// code in a few bytes, that limit lies beyond anything the picture's lines
// can reach (each byte codes in at most two), and the coded picture is the
// part of the output that decodes to its lines.
bool pcx_code_lines(const uint8_t* lines, uint32_t count, uint32_t used, uint32_t line, Bytes& out, Status& st)
{
    Block b;
    SharedBuffer source, coded;
    for (const bool padded : {false, true}) {
        // A zero line codes in at most c = 2 x ceil(line / 63) + 1 bytes.
        // With L lines in all, L - 1 = 2 x count + m, the picture's lines
        // stay under the limit, and so do the zero lines when
        // m >= (count + 1) x c / (line - c).
        const uint64_t c = 2 * ((uint64_t(line) + 62) / 63) + 1;
        const uint64_t m = ((uint64_t(count) + 1) * c + line - c - 1) / (line - c);
        const uint64_t total = padded ? 2 * uint64_t(count) + m + 1 : count;
        if (total > 0xFFFFFFFFu) return fail(st, "the picture is too large for a PCX file");
        if (!shared_alloc(source, total * line, st) || !shared_alloc(coded, (total + 1) * line + 16, st)) return false;
        for (uint32_t y = 0; y < count; ++y)
            std::memcpy(source.data + uint64_t(y) * line, lines + uint64_t(y) * used, used);
        if (!run_module_ok("pcxstore8", 8, {source.address(), coded.address(), line, uint32_t(total)}, b, st))
            return false;
        if (b.word[6] != total * line) break;
    }
    // The end of the picture's lines: counted through the codes.
    const uint64_t want = uint64_t(count) * line;
    uint64_t produced = 0, at = 0;
    while (produced < want && at < b.word[6]) {
        const uint8_t c = coded.data[at];
        produced += c >= 0xC0 ? c & 0x3F : 1;
        at += c >= 0xC0 ? 2 : 1;
    }
    if (produced != want) return fail(st, "pcxstore8 gave lines of another length");
    put_bytes(out, coded.data, at);
    return true;
}

// PCX: up to 16 colours as four bit planes (pcxstore4), up to 256 as one
// byte plane with the palette at the end, true colour as three byte planes
// (pcxstore24 lays them). Lines are at least 4 bytes; bit-plane lines are
// not padded (some readers refuse padded ones), so a narrower picture of up
// to 16 colours is written as 256 colours.
bool write_pcx(Picture* p, Bytes& out, Status& st)
{
    PictureHold owned;
    Picture* q = writable(p, false, owned, st);
    if (q == nullptr) return false;
    const uint32_t width = picture_width(q), height = picture_height(q), depth = picture_depth(q);
    if (width > 0xFFFF || height > 0xFFFF) return fail(st, "the picture is too large for a PCX file");
    const bool true_colour = depth == 24, planar = depth <= 4 && width > 24;
    const uint32_t line = planar ? (width + 7) / 8 : std::max<uint32_t>(width + (width & 1), 4);
    const uint32_t planes = planar ? 4 : true_colour ? 3 : 1;

    Bytes header(128, 0);
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = planar ? 1 : 8;
    auto at16 = [&](size_t at, uint32_t v) {
        header[at] = uint8_t(v);
        header[at + 1] = uint8_t(v >> 8);
    };
    at16(8, width - 1);
    at16(10, height - 1);
    at16(12, 72);
    at16(14, 72);
    if (planar) std::memcpy(header.data() + 16, q->palette, 48);
    header[65] = uint8_t(planes);
    at16(66, line);
    at16(68, 1);
    out = std::move(header);

    Block b;
    SharedBuffer source;
    if (planar) {
        SharedBuffer filler, coded;
        const uint64_t plain = uint64_t(line) * 4 * height;
        if (!to_planes(q, depth, line, source, st) || !shared_alloc(filler, line, st) ||
            !shared_alloc(coded, plain + 16, st))
            return false;
        if (!run_module_ok("pcxstore4", 10, {source.address(), coded.address(), filler.address(), line, height, depth},
                           b, st))
            return false;
        if (b.word[8] != plain) {
            put_bytes(out, coded.data, b.word[8]);
            return true;
        }
        // Stored plainly: the four lines of each row again, in file order.
        Bytes lines(plain, 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t k = 0; k < depth; ++k)
                std::memcpy(lines.data() + (uint64_t(y) * 4 + k) * line,
                            source.data + (uint64_t(k) * height + y) * line, line);
        return pcx_code_lines(lines.data(), 4 * height, line, line, out, st);
    }
    if (true_colour) {
        if (!shared_alloc(source, uint64_t(width) * 3 * height, st)) return false;
        if (!run_module_ok("pcxstore24", 8, {picture_pixels(q), source.address(), width, height}, b, st)) return false;
        return pcx_code_lines(source.data, 3 * height, width, line, out, st);
    }
    if (!pcx_code_lines(picture_data(q), height, width, line, out, st)) return false;
    out.push_back(12);
    put_palette(out, q, 256);
    return true;
}

// ILBM: palette pictures of 1 to 8 planes, HAM6/HAM8 with their CAMG, and
// true colour as 24 planes; every body packed with ByteRun1.
bool write_ilbm(Picture* p, Bytes& out, Status& st)
{
    const uint32_t width = picture_width(p), height = picture_height(p);
    const uint32_t ham = picture_ham(p);
    const uint32_t planes = picture_depth(p) == 24 ? 24 : ham ? ham : std::max<uint32_t>(picture_depth(p), 1);
    if (width > 0xFFFF || height > 0xFFFF) return fail(st, "the picture is too large for an ILBM file");
    const uint32_t row = ((width + 15) / 16) * 2;
    SharedBuffer planar, packed, scratch;
    if (!to_planes(p, planes, row, planar, st)) return false;
    const uint64_t rows = uint64_t(height) * planes;
    if (!shared_alloc(packed, rows * (row + (row + 127) / 128), st) || !shared_alloc(scratch, 256, st)) return false;
    Block b;
    if (!run_module_ok("runpack", 10, {planar.address(), packed.address(), scratch.address(), height, planes, row}, b,
                       st))
        return false;

    Bytes chunks, cmap;
    put_chunk(chunks, "BMHD", bmhd(width, height, planes, 1));
    if (planes != 24) {
        put_palette(cmap, p, 1u << (ham ? ham - 2 : planes));
        put_chunk(chunks, "CMAP", cmap);
    }
    if (ham) {
        Bytes camg;
        put_be32(camg, 0x800);
        put_chunk(chunks, "CAMG", camg);
    }
    put_chunk(chunks, "BODY", {packed.data, b.word[8]});
    put_form(out, "ILBM", chunks);
    return true;
}

// PBM: one byte a pixel, rows of the width rounded up to even, ByteRun1.
bool write_pbm(Picture* p, Bytes& out, Status& st)
{
    PictureHold owned;
    Picture* q = writable(p, true, owned, st);
    if (q == nullptr) return false;
    const uint32_t width = picture_width(q), height = picture_height(q);
    if (width > 0xFFFF || height > 0xFFFF) return fail(st, "the picture is too large for a PBM file");
    const uint32_t row = width + (width & 1);
    SharedBuffer rows, packed, scratch;
    if (!padded_rows(q, row, rows, st) || !shared_alloc(packed, uint64_t(height) * (row + (row + 127) / 128), st) ||
        !shared_alloc(scratch, row + 256, st))
        return false;
    Block b;
    if (!run_module_ok("pbmstore", 9, {rows.address(), packed.address(), scratch.address(), height, width}, b, st))
        return false;
    Bytes chunks, cmap;
    put_chunk(chunks, "BMHD", bmhd(width, height, 8, 1));
    put_palette(cmap, q, 256);
    put_chunk(chunks, "CMAP", cmap);
    put_chunk(chunks, "BODY", {packed.data, b.word[7]});
    put_form(out, "PBM ", chunks);
    return true;
}

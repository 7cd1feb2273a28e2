// PNG through libspng: palette pictures stay palette pictures (8-bit
// indices, PLTE), every other kind is read as 8-bit red, green, blue (alpha
// dropped, 16-bit samples scaled). Written at 8 bits, indexed or RGB.
#include <spng.h>

#include <cstdlib>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// Owns one libspng context and frees it when the owner goes out of scope, so every early return in
// the readers and writer releases it; copying is deleted so the context is freed only once. `ctx`
// is null when libspng could not allocate it, and callers test for that before use.
struct SpngContext {
    spng_ctx* ctx;
    explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx); }
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

// Only feeds the text of `info.notes`; the colour type that steers decoding is tested separately
// in `read_png`.
const char* colour_type_name(uint8_t type)
{
    switch (type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return "grey";
    case SPNG_COLOR_TYPE_TRUECOLOR: return "RGB";
    case SPNG_COLOR_TYPE_INDEXED: return "indexed";
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return "grey and alpha";
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return "RGBA";
    }
    return "unknown";
}

// The null context is tested first, because the limit and buffer calls all need it. Limits go in
// before the buffer: sides up to kMaxSide and chunks up to 1 << 26 bytes (64 MiB). Any libspng
// error from attaching the buffer is reported with its own message.
bool open_png(SpngContext& c, std::span<const uint8_t> file, Status& st)
{
    if (c.ctx == nullptr) return fail(st, "out of memory for the PNG decoder");
    spng_set_image_limits(c.ctx, kMaxSide, kMaxSide);
    spng_set_chunk_limits(c.ctx, 1u << 26, 1u << 26);
    const int e = spng_set_png_buffer(c.ctx, file.data(), file.size());
    return e == 0 || fail(st, "PNG: %s", spng_strerror(e));
}

} // namespace

// `info` is filled from IHDR (and PLTE) before the `header_only` test, so a header-only call
// returns nullptr with `info` complete.
Picture* read_png(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    SpngContext c(0);
    if (!open_png(c, file, st)) return nullptr;
    spng_ihdr ihdr{};
    // The comma pattern records the message through fail and then returns nullptr; the same form
    // is used for every error below.
    if (const int e = spng_get_ihdr(c.ctx, &ihdr)) return fail(st, "PNG header: %s", spng_strerror(e)), nullptr;
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    info.width = ihdr.width;
    info.height = ihdr.height;
    // Bits a pixel, over all its channels, like the other formats' depths.
    const uint32_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                              : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                              : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                   : 1;
    // For example, RGBA at 16 bits gives a depth of 64, and an indexed file at 4 bits gives 4.
    info.depth = ihdr.bit_depth * channels;
    info.compression = "deflate";
    info.notes = std::string(colour_type_name(ihdr.color_type)) + (ihdr.interlace_method ? ", interlaced" : "");
    spng_plte plte{};
    // The palette size is set only when PLTE was read without error; otherwise `info.palette_size`
    // is left untouched.
    if (indexed && spng_get_plte(c.ctx, &plte) == 0) info.palette_size = plte.n_entries;
    if (header_only) return nullptr;

    // Indexed files keep their own bit depth (1, 2, 4 or 8) as the picture depth; every other
    // colour type becomes a 24-bit picture.
    PictureHold picture(picture_new(ihdr.width, ihdr.height, indexed ? ihdr.bit_depth : 24, st));
    if (picture.p == nullptr) return nullptr;
    // SPNG_FMT_PNG hands back the file's own row layout, which for indexed files means packed
    // indices. SPNG_FMT_RGB8 converts grey, alpha and 16-bit kinds into 8-bit RGB triples.
    const int format = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
    size_t size = 0;
    if (const int e = spng_decoded_image_size(c.ctx, format, &size)) return fail(st, "PNG: %s", spng_strerror(e)), nullptr;
    std::vector<uint8_t> decoded(size);
    if (const int e = spng_decode_image(c.ctx, decoded.data(), size, format, 0)) {
        // Rows decoded before the data broke off, counted afresh row by row.
        SpngContext again(0);
        uint32_t rows = 0;
        // One row of the chosen output format: the decoded size divided evenly by the height.
        std::vector<uint8_t> row(size / ihdr.height);
        // Interlaced files are not counted row by row, so `rows` stays 0 for them. Progressive
        // decoding with a null buffer only prepares the context for `spng_decode_row`.
        if (!ihdr.interlace_method && open_png(again, file, st) &&
            spng_decode_image(again.ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE) == 0)
            while (rows < ihdr.height && spng_decode_row(again.ctx, row.data(), row.size()) == 0) ++rows;
        // Only errors that mean the data ran out become a cut-short report with the counted rows.
        // Any other error, or a count that reached the full height, is reported with libspng's
        // message.
        if (rows < ihdr.height && (e == SPNG_IO_EOF || e == SPNG_EOF || e == SPNG_EIDAT_STREAM || e == SPNG_EIDAT_TOO_SHORT))
            return fail_cut(st, rows, ihdr.height), nullptr;
        return fail(st, "PNG: %s", spng_strerror(e)), nullptr;
    }

    uint8_t* out = picture_data(picture.p);
    if (!indexed) {
        // RGB8 rows come packed with no padding, so the decoded buffer is copied in one block.
        std::memcpy(out, decoded.data(), picture_bytes(picture.p));
        return picture.release();
    }
    // Packed indices of 1, 2 or 4 bits to one a byte: PNG row layout.
    const uint32_t bits = ihdr.bit_depth, stride = uint32_t(size / ihdr.height);
    for (uint32_t y = 0; y < ihdr.height; ++y)
        for (uint32_t x = 0; x < ihdr.width; ++x) {
            const uint64_t bit = uint64_t(x) * bits;
            const uint8_t byte = decoded[uint64_t(y) * stride + bit / 8];
            // The leftmost pixel sits in the high bits. For example, with 2 bits and x = 5: bit
            // 10, byte 1, shift 8 - 2 - 2 = 4, mask 3.
            out[uint64_t(y) * ihdr.width + x] = uint8_t((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
    // Entries past the PLTE count, or past 256, are not written here.
    for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
        picture.p->palette[3 * i] = plte.entries[i].red;
        picture.p->palette[3 * i + 1] = plte.entries[i].green;
        picture.p->palette[3 * i + 2] = plte.entries[i].blue;
    }
    return picture.release();
}

// Only HAM pictures are expanded before writing; `owned` holds the expansion so it is freed on
// every return, while `p` itself is never freed here.
bool write_png(Picture* p, Bytes& out, Status& st)
{
    PictureHold owned;
    Picture* source = p;
    if (picture_ham(p)) {
        source = to_true_colour(p, st);
        if (source == nullptr) return false;
        owned.reset(source);
    }
    // Every depth other than 24 is written as indexed.
    const bool indexed = picture_depth(source) != 24;
    SpngContext c(SPNG_CTX_ENCODER);
    if (c.ctx == nullptr) return fail(st, "out of memory for the PNG encoder");
    spng_set_option(c.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = picture_width(source);
    ihdr.height = picture_height(source);
    // Always 8 bits: pictures keep one index a byte (as `read_png` unpacks them), so even 1-bit
    // pictures are written with 8-bit indices.
    ihdr.bit_depth = 8;
    ihdr.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(c.ctx, &ihdr);
    if (indexed) {
        spng_plte plte{};
        // The palette length is 2 to the depth. For example, depth 4 writes 16 entries.
        plte.n_entries = 1u << picture_depth(source);
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = source->palette[3 * i];
            plte.entries[i].green = source->palette[3 * i + 1];
            plte.entries[i].blue = source->palette[3 * i + 2];
        }
        spng_set_plte(c.ctx, &plte);
    }
    // The picture's bytes go in as they are: one index a byte, or RGB triples. FINALIZE completes
    // the file in the same call.
    if (const int e = spng_encode_image(c.ctx, picture_data(source), picture_bytes(source), SPNG_FMT_PNG,
                                        SPNG_ENCODE_FINALIZE))
        return fail(st, "PNG: %s", spng_strerror(e));
    size_t length = 0;
    int e = 0;
    // The encoded file is a buffer that libspng allocated and gives to the caller. It is copied
    // into `out`, then released with free.
    void* png = spng_get_png_buffer(c.ctx, &length, &e);
    if (png == nullptr) return fail(st, "PNG: %s", spng_strerror(e));
    put_bytes(out, png, length);
    std::free(png);
    return true;
}

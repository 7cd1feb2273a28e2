// BMP: headers (OS/2 and Windows) and palettes are ours; pixel arrays go
// through bmpload (1, 4, 8, 24 bits) and bmprunload (RLE8, RLE4). Rows stand
// bottom-up in most files and are turned over here.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// Rows from the bottom up to top-down: moving whole rows is file layout.
void turn_rows_over(uint8_t* pixels, uint32_t row, uint32_t height)
{
    // One row of scratch space is used to swap row y with row height - 1 - y. With an odd height
    // the middle row stays in place.
    std::vector<uint8_t> keep(row);
    for (uint32_t y = 0; y < height / 2; ++y) {
        uint8_t* a = pixels + uint64_t(y) * row;
        uint8_t* b = pixels + uint64_t(height - 1 - y) * row;
        std::memcpy(keep.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, keep.data(), row);
    }
}

// Names the header's compression field for `info`; of these values, only 0, 1 and 2 are decoded by
// `read_bmp`.
const char* bmp_compression_name(uint32_t c)
{
    switch (c) {
    case 0: return "none";
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    }
    return "unknown";
}

} // namespace

// The pixel-array offset is read at byte 10 and the header size at byte 14. The file must hold the
// whole header that this size announces.
Picture* read_bmp(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    const uint8_t* f = file.data();
    const uint32_t header = le32(f + 14);
    if (file.size() < 14 + uint64_t(header)) return fail(st, "the BMP header is cut short"), nullptr;
    const uint32_t offset = le32(f + 10);
    uint32_t width, bits, compression = 0, used = 0, entry_size = 4;
    int64_t signed_height;
    // A 12-byte header uses the OS/2 layout: 16-bit width and height, and 3-byte palette entries.
    // Every other size is read with the Windows field positions: 32-bit signed height,
    // compression, colours used, and 4-byte entries.
    if (header == 12) {
        width = le16(f + 18);
        signed_height = le16(f + 20);
        bits = le16(f + 24);
        entry_size = 3;
    } else {
        width = le32(f + 18);
        signed_height = int32_t(le32(f + 22));
        bits = le16(f + 28);
        compression = le32(f + 30);
        used = le32(f + 46);
    }
    // A negative height marks rows stored top-down; for example, -100 gives 100 rows that need no
    // turning over.
    const bool top_down = signed_height < 0;
    const uint32_t height = uint32_t(top_down ? -signed_height : signed_height);
    info.width = width;
    info.height = height;
    info.depth = bits;
    info.compression = bmp_compression_name(compression);
    info.notes = std::to_string(header) + "-byte header" + (top_down ? ", rows top-down" : "");
    // A colours-used value of 0 means 2 to the bits. For example, 4 bits with 0 used gives 16; the
    // result is capped at 256.
    if (bits <= 8) info.palette_size = std::min<uint32_t>(used ? used : 1u << bits, 256);
    if (header_only) return nullptr;

    const bool plain = compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 24);
    const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    if (!plain && !rle)
        return fail(st, "BMP of %u bits per pixel, compression %u (%s), is not read", bits, compression,
                    bmp_compression_name(compression)),
               nullptr;
    // Run-length data is decoded in bottom-up order, so top-down run-length files are refused.
    if (top_down && rle) return fail(st, "a run-length BMP must store its rows bottom-up"), nullptr;
    if (width > 0x7FFFFFFF) return fail(st, "the BMP width is negative"), nullptr;
    if (offset > file.size()) return fail(st, "the pixel data lies past the end of the file"), nullptr;

    const uint32_t depth = bits == 24 ? 24 : bits;
    PictureHold picture(picture_new(width, height, depth, st));
    if (picture.p == nullptr) return nullptr;
    const std::span<const uint8_t> data = file.subspan(offset);
    SharedBuffer source;
    Block b;
    if (plain) {
        // File rows are padded to whole 4-byte words. For example, width 10 at 4 bits is 40 bits,
        // giving (40 + 31) / 32 * 4 = 8 bytes.
        const uint64_t padded = ((uint64_t(width) * bits + 31) / 32) * 4;
        const uint64_t rows_in_file = data.size() / padded;
        // A short file reports how many whole rows it does hold.
        if (rows_in_file < height) return fail_cut(st, uint32_t(rows_in_file), height), nullptr;
        // Only the rows the picture needs are copied into the shared buffer; bytes after them are
        // left out.
        if (!shared_copy(source, data.first(padded * height), padded * height, st)) return nullptr;
        if (!run_module_ok("bmpload", 9, {source.address(), picture_pixels(picture.p), width, height, bits}, b, st))
            return nullptr;
    } else {
        if (!shared_copy(source, data, data.size(), st)) return nullptr;
        // Pixels no code reaches keep entry 0, as the destination starts at 0.
        auto decode = [&](uint32_t rows, Block& b) {
            return run_module("bmprunload", 9,
                              {source.address(), picture_pixels(picture.p), width, rows, compression == 1 ? 8u : 4u},
                              b, st);
        };
        if (!decode_rows(height, decode, st)) return nullptr;
    }
    // The rows are swapped as whole byte rows, so the row length is width times the pixel size,
    // whatever the depth.
    if (!top_down) turn_rows_over(picture_data(picture.p), width * picture_pixel_size(picture.p), height);

    if (bits <= 8) {
        // The palette follows the header. With a 40-byte header and bit-field compression, 12
        // bytes of colour masks come first. `room` counts only the entries that fit before the
        // pixel data.
        const uint64_t palette_at = 14 + uint64_t(header) + (header == 40 && compression == 3 ? 12 : 0);
        const uint64_t room = offset > palette_at ? (offset - palette_at) / entry_size : 0;
        const uint32_t entries = uint32_t(std::min<uint64_t>(info.palette_size, room));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = f + palette_at + uint64_t(i) * entry_size;
            uint8_t* c = picture.p->palette + 3 * i;
            // File entries are stored blue, green, red, so the order is reversed into the palette.
            c[0] = e[2];
            c[1] = e[1];
            c[2] = e[0];
        }
    }
    return picture.release();
}

// PCX: the 128-byte header and the palettes are ours; scan lines go through
// pcxload4 (1-bit planes, then planestochunky), pcxload8 and pcxload24.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

// Fills info from the header, and returns nullptr at that point when header_only is set, without
// touching st. Otherwise it decodes the scan lines through a module and sets the palette. Any
// failure sets st and returns nullptr.
Picture* read_pcx(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    const uint8_t* h = file.data();
    // Header offsets: byte 1 is the version, byte 3 the bits per pixel in a plane, byte 65 the
    // plane count, and bytes 66-67 the bytes in one plane's line.
    const uint32_t bits = h[3], planes = h[65], line = le16(h + 66);
    const uint32_t xmin = le16(h + 4), ymin = le16(h + 6), xmax = le16(h + 8), ymax = le16(h + 10);
    // The window is inclusive: xmin 0 and xmax 639 give a width of 640, and xmin equal to xmax
    // gives 1.
    if (xmax < xmin || ymax < ymin) return fail(st, "the PCX window is empty"), nullptr;
    const uint32_t width = xmax - xmin + 1, height = ymax - ymin + 1;
    info.width = width;
    info.height = height;
    info.depth = bits * planes;
    info.compression = "PCX run-length";
    info.notes = "version " + std::to_string(h[1]) + ", " + std::to_string(planes) + " plane(s) of " +
                 std::to_string(bits) + " bit(s), " + std::to_string(line) + " bytes a line";
    // A 256-colour palette follows the scan lines, after a byte 12.
    const bool has_vga_palette = bits == 8 && planes == 1 && file.size() >= 128 + 769 && file[file.size() - 769] == 12;
    // Sixteen is for the header's own 16-colour palette, which is used for multi-plane 1-bit
    // files.
    info.palette_size = has_vga_palette ? 256 : (bits == 1 && planes > 1) ? 16 : 0;
    if (header_only) return nullptr;

    const bool chunky = bits == 8 && planes == 1, true_colour = bits == 8 && (planes == 3 || planes == 4),
               planar = bits == 1 && planes >= 1 && planes <= 4;
    if (!chunky && !true_colour && !planar)
        return fail(st, "PCX of %u plane(s) of %u bit(s) is not read", planes, bits), nullptr;
    // One plane's line must hold width times bits, rounded up to bytes. For example, 640 pixels of
    // 1 bit need 80 bytes.
    if (line < (uint64_t(width) * bits + 7) / 8)
        return fail(st, "PCX lines of %u bytes are too short for %u pixels", line, width), nullptr;

    // A planar picture gets one bit of depth per plane, so four planes give 4-bit pixels.
    const uint32_t depth = chunky ? 8 : true_colour ? 24 : planes;
    PictureHold picture(picture_new(width, height, depth, st));
    if (picture.p == nullptr) return nullptr;
    const std::span<const uint8_t> lines = file.subspan(128, file.size() - 128 - (has_vga_palette ? 769 : 0));

    // The decoders rewrite their source where a run crosses a line's end, so
    // each try starts from a fresh copy.
    const uint32_t row_bytes = (width + 7) / 8;
    SharedBuffer source, target, line_buffer;
    // Eight-bit and 3-plane files decode straight into the picture. Four-plane and planar files go
    // to target first and are moved in afterwards.
    uint32_t destination = picture_pixels(picture.p);
    if (true_colour && planes == 4) {
        if (!shared_alloc(target, uint64_t(width) * height * 4, st)) return nullptr;
        destination = target.address();
    } else if (planar) {
        // The planar target keeps row_bytes for each plane of each row, and line_buffer holds one
        // file line for pcxload4.
        if (!shared_alloc(target, uint64_t(row_bytes) * height * planes, st) || !shared_alloc(line_buffer, line, st))
            return nullptr;
        destination = target.address();
    }
    auto decode = [&](uint32_t rows, Block& b) {
        if (!shared_copy(source, lines, lines.size(), st)) return false;
        // For pcxload24, 8 * planes is the file's bits per pixel, 24 or 32.
        if (chunky) return run_module("pcxload8", 10, {source.address(), destination, width, rows, 0, line}, b, st);
        if (true_colour)
            return run_module("pcxload24", 10, {source.address(), destination, width, rows, 8 * planes, line}, b, st);
        return run_module("pcxload4", 11,
                          {source.address(), destination, line_buffer.address(), width, rows, planes, line}, b, st);
    };
    if (!decode_rows(height, decode, st)) return nullptr;
    Block b;

    uint8_t* out = picture_data(picture.p);
    if (true_colour && planes == 4) {
        // The fourth byte (alpha) is file layout the picture does not keep.
        const uint64_t count = uint64_t(width) * height;
        // Each 4-byte pixel gives its first three bytes; the fourth is dropped.
        for (uint64_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, target.data + 4 * i, 3);
    } else if (planar) {
        // Merges the decoded 1-bit planes in target into one pixel value each in the picture.
        if (!run_module_ok("planestochunky", 8, {target.address(), picture_pixels(picture.p), width, height, planes},
                           b, st))
            return nullptr;
    }

    if (chunky) {
        // The 256 colours are the last 768 bytes, just after the marker.
        if (has_vga_palette) std::memcpy(picture.p->palette, file.data() + file.size() - 768, 768);
        else
            for (uint32_t i = 0; i < 256; ++i) std::memset(picture.p->palette + 3 * i, int(i), 3);
    } else if (planar && planes == 1) {
        // Only entry 1 is set, to white; entry 0 keeps whatever picture_new gave it.
        std::memset(picture.p->palette + 3, 255, 3);  // black and white
    } else if (planar) {
        // Takes the 16 three-byte colours kept in the header at offset 16.
        std::memcpy(picture.p->palette, h + 16, 48);
    }
    return picture.release();
}

// Targa: the 18-byte header, the colour map and the orientation are ours;
// run-length pixels go through tgaload8, tgaload16 and tgaload24. Plain
// pixels are only moved into place. 15/16-bit colours are widened and
// blue-green-red turned round here, as no module does either.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// Holds the fields of the 18-byte header, each widened to 32 bits.
struct TargaHeader {
    uint32_t id_length, map_type, type, map_first, map_length, map_bits, width, height, bits, descriptor;
    uint64_t data_at;  // first byte of the pixels
};

TargaHeader targa_header(std::span<const uint8_t> f)
{
    // Offsets: 0 ID length, 1 map type, 2 image type, 3-4 first map entry, 5-6 map length, 7 map
    // entry bits, 12-13 width, 14-15 height, 16 pixel bits, 17 descriptor. Bytes 8-11 are not
    // read.
    TargaHeader h{f[0], f[1], f[2], le16(&f[3]), le16(&f[5]), f[7], le16(&f[12]), le16(&f[14]), f[16], f[17], 0};
    // Pixels follow the header, the ID field and, with a map, each entry rounded up to whole
    // bytes. For example, an empty ID with 256 entries of 24 bits gives 18 + 768 = 786.
    h.data_at = 18 + uint64_t(h.id_length) + (h.map_type == 1 ? uint64_t(h.map_length) * ((h.map_bits + 7) / 8) : 0);
    return h;
}

bool pixel_bits_fit(const TargaHeader& h)
{
    // The low three bits give the kind: 1 colour-mapped, 2 true colour, 3 grey. The run-length
    // types 9 to 11 share these bits.
    switch (h.type & 7) {
    case 1: return h.map_type == 1 && h.bits == 8;
    case 2: return h.bits == 15 || h.bits == 16 || h.bits == 24 || h.bits == 32;
    case 3: return h.bits == 8;
    }
    return false;
}

// A 15/16-bit colour, little-endian, five bits each of red, green, blue.
void widen_555(const uint8_t* in, uint8_t* rgb)
{
    // Bit 15 is ignored.
    const uint32_t v = le16(in);
    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    // The five bits are widened by repeating their top bits in the low three. So 31 becomes 255,
    // and 16 becomes 128 | 4 = 132.
    rgb[0] = uint8_t(r << 3 | r >> 2);
    rgb[1] = uint8_t(g << 3 | g >> 2);
    rgb[2] = uint8_t(b << 3 | b >> 2);
}

} // namespace

bool looks_like_targa(std::span<const uint8_t> f)
{
    if (f.size() < 18) return false;
    const TargaHeader h = targa_header(f);
    const uint32_t kind = h.type & 7;
    // Only the image types 1-3 and 9-11 pass.
    if (h.map_type > 1 || (h.type != kind && h.type != kind + 8) || kind < 1 || kind > 3) return false;
    if (h.map_type == 1 && h.map_bits != 15 && h.map_bits != 16 && h.map_bits != 24 && h.map_bits != 32) return false;
    // A file with either of the descriptor's two top bits set is refused.
    if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return false;
    // The pixels must start within the file.
    return pixel_bits_fit(h) && h.data_at <= f.size();
}

Picture* read_targa(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    const TargaHeader h = targa_header(file);
    // Any type of 9 or more is taken as run-length.
    const bool rle = h.type >= 9;
    const uint32_t kind = h.type & 7;
    info.width = h.width;
    info.height = h.height;
    info.depth = h.bits;
    info.palette_size = h.map_type == 1 ? h.map_length : 0;
    info.compression = rle ? "run-length" : "none";
    info.notes = kind == 1 ? "colour-mapped" : kind == 2 ? "true colour" : "grey";
    info.notes += h.descriptor & 0x20 ? ", rows top-down" : ", rows bottom-up";
    if (h.descriptor & 0x10) info.notes += ", right to left";
    if (header_only) return nullptr;
    // A 4-byte element would fall to tgaload24 at the module choice below, so this case is refused
    // here.
    if (rle && h.bits == 32) return fail(st, "run-length Targa of 32 bits per pixel is not read"), nullptr;

    const bool true_colour = kind == 2;
    // Grey and colour-mapped pictures are always 8-bit, and true colour is always 24-bit, whatever
    // the file's depth.
    PictureHold picture(picture_new(h.width, h.height, true_colour ? 24 : 8, st));
    if (picture.p == nullptr) return nullptr;
    // Bytes per pixel, rounded up: 15 and 16 bits give 2, 24 gives 3 and 32 gives 4.
    const uint32_t element = (h.bits + 7) / 8;
    const uint64_t row = uint64_t(h.width) * element;
    const std::span<const uint8_t> data = file.subspan(h.data_at);
    SharedBuffer pixels;
    // Holds the whole image in file order, before rows and columns are turned round.
    if (!shared_alloc(pixels, row * h.height, st)) return nullptr;
    if (rle) {
        SharedBuffer source;
        if (!shared_copy(source, data, data.size(), st)) return nullptr;
        const char* module = element == 1 ? "tgaload8" : element == 2 ? "tgaload16" : "tgaload24";
        auto decode = [&](uint32_t rows, Block& b) {
            return run_module(module, 8, {source.address(), pixels.address(), h.width, rows}, b, st);
        };
        if (!decode_rows(h.height, decode, st)) return nullptr;
    } else {
        // Only whole rows count, and a short file is reported through fail_cut with the rows found
        // and the rows needed.
        const uint64_t rows_in_file = data.size() / row;
        if (rows_in_file < h.height) return fail_cut(st, uint32_t(rows_in_file), h.height), nullptr;
        std::memcpy(pixels.data, data.data(), row * h.height);
    }

    // Into the picture: rows top-down and left to right, colours widened.
    uint8_t* out = picture_data(picture.p);
    const uint32_t size = picture_pixel_size(picture.p);
    for (uint32_t y = 0; y < h.height; ++y) {
        // With descriptor bit 5 clear the file is bottom-up, so y = 0 reads stored row height - 1.
        const uint32_t from_row = (h.descriptor & 0x20) ? y : h.height - 1 - y;
        for (uint32_t x = 0; x < h.width; ++x) {
            // Descriptor bit 4 mirrors each row, so x = 0 reads the last stored pixel.
            const uint32_t from_x = (h.descriptor & 0x10) ? h.width - 1 - x : x;
            const uint8_t* in = pixels.data + from_row * row + uint64_t(from_x) * element;
            uint8_t* px = out + (uint64_t(y) * h.width + x) * size;
            // Index and grey bytes are copied as they are. Two-byte colours are widened, and wider
            // ones are read as blue, green, red, with a fourth byte left behind.
            if (!true_colour) px[0] = in[0];
            else if (element == 2) widen_555(in, px);
            else {
                px[0] = in[2];
                px[1] = in[1];
                px[2] = in[0];
            }
        }
    }

    if (kind == 3) {
        // A grey picture gets the ramp in which entry i is (i, i, i).
        for (uint32_t i = 0; i < 256; ++i) std::memset(picture.p->palette + 3 * i, int(i), 3);
    } else if (kind == 1) {
        // The colour map starts right after the header and the ID field.
        const uint8_t* map = file.data() + 18 + h.id_length;
        const uint32_t entry = (h.map_bits + 7) / 8;
        // Entries stop at palette index 255. For example, map_first 250 with 10 entries fills only
        // 250 to 255.
        for (uint32_t i = 0; i < h.map_length && h.map_first + i < 256; ++i) {
            const uint8_t* e = map + uint64_t(i) * entry;
            uint8_t* c = picture.p->palette + 3 * (h.map_first + i);
            // Two-byte entries are widened; three- and four-byte entries are read as blue, green,
            // red.
            if (entry == 2) widen_555(e, c);
            else {
                c[0] = e[2];
                c[1] = e[1];
                c[2] = e[0];
            }
        }
    }
    return picture.release();
}

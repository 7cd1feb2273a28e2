// WPG (WordPerfect Graphics, version 1): the header and records are ours;
// the first bitmap's rows go through wpgload1 (1 bit, then planestochunky),
// wpgload4 or wpgload8. Colour-map records before it set the palette.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// The EGA colours in WPG's levels (0, 0x54, 0xA8, 0xFC): the palette of
// 4-bit bitmaps without a colour map, and the first 16 entries of 8-bit ones
// (whose other entries are a grey ramp here).
constexpr uint8_t kEga[16][3] = {{0, 0, 0},          {0, 0, 0xA8},       {0, 0xA8, 0},       {0, 0xA8, 0xA8},
                                 {0xA8, 0, 0},       {0xA8, 0, 0xA8},    {0xA8, 0x54, 0},    {0xA8, 0xA8, 0xA8},
                                 {0x54, 0x54, 0x54}, {0x54, 0x54, 0xFC}, {0x54, 0xFC, 0x54}, {0x54, 0xFC, 0xFC},
                                 {0xFC, 0x54, 0x54}, {0xFC, 0x54, 0xFC}, {0xFC, 0xFC, 0x54}, {0xFC, 0xFC, 0xFC}};

} // namespace

// Walks the records from the offset in header bytes 4-7 and names each one in info.chunks. It
// collects colour maps and decodes the first bitmap record, either 0x0B or 0x14. Reaching the end
// record 0x10, or the end of the file, means no bitmap.
Picture* read_wpg(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    if (file.size() < 16) return fail(st, "the WPG header is cut short"), nullptr;
    const uint8_t* f = file.data();
    info.compression = "WPG run-length";
    // Header byte 10 holds the version.
    if (f[10] != 1) return fail(st, "WPG version %u is not read (1)", f[10]), nullptr;

    uint8_t palette[768] = {};
    bool have_map = false;
    // The first record's offset is a 32-bit little-endian value at header bytes 4-7.
    size_t at = le32(f + 4);
    while (true) {
        // A record needs at least its type byte and first length byte.
        if (at + 2 > file.size()) return fail(st, "the WPG holds no bitmap"), nullptr;
        const uint32_t type = f[at];
        // The length: one byte, or 0xFF and a word, whose top bit says a
        // second word follows.
        uint64_t length = f[at + 1];
        size_t data = at + 2;
        if (length == 0xFF) {
            if (data + 2 > file.size()) return fail(st, "the file ends in a record header"), nullptr;
            length = le16(f + data);
            data += 2;
            if (length & 0x8000) {
                if (data + 2 > file.size()) return fail(st, "the file ends in a record header"), nullptr;
                // For example, the word 0x8001 followed by 0x0002 gives (1 << 16) | 2 = 65538.
                length = (length & 0x7FFF) << 16 | le16(f + data);
                data += 2;
            }
        }
        char name[24];
        // Appends an entry such as "0x0E(772)", with a space before every entry but the first.
        std::snprintf(name, sizeof name, "%s0x%02X(%llu)", info.chunks.empty() ? "" : " ", type,
                      static_cast<unsigned long long>(length));
        info.chunks += name;
        // The end is clipped to the file, so a record that runs over is read only up to the last
        // byte.
        const uint64_t end = std::min<uint64_t>(data + length, file.size());
        if (type == 0x10) return fail(st, "the WPG holds no bitmap"), nullptr;
        // A colour-map record holds the first index, the count, then three bytes a colour. Copying
        // stops at index 255 or at the record's end, whichever comes first.
        if (type == 0x0E && end - data >= 4) {
            const uint32_t first = le16(f + data), count = le16(f + data + 2);
            for (uint32_t i = 0; i < count && first + i < 256 && data + 4 + 3 * (i + 1) <= end; ++i)
                std::memcpy(palette + 3 * (first + i), f + data + 4 + 3 * i, 3);
            have_map = true;
            // palette_size is the highest first + count seen in any map, capped at 256.
            info.palette_size = std::max(info.palette_size, std::min(first + count, 256u));
        }
        if (type == 0x0B || type == 0x14) {
            // A 0x0B record's fields take 10 bytes. A 0x14 record's take 20, with width, height
            // and depth starting 10 bytes in.
            const size_t fields = type == 0x0B ? 10 : 20;
            if (end - data < fields) return fail(st, "the bitmap record is cut short"), nullptr;
            const uint8_t* h = f + data + (type == 0x0B ? 0 : 10);
            const uint32_t width = le16(h), height = le16(h + 2), depth = le16(h + 4);
            info.width = width;
            info.height = height;
            info.depth = depth;
            // With header_only, the walk stops once width, height and depth are known.
            if (header_only) return nullptr;
            if (depth != 1 && depth != 4 && depth != 8)
                return fail(st, "WPG bitmaps of %u bits are not read (1, 4 or 8)", depth), nullptr;
            PictureHold picture(picture_new(width, height, depth, st));
            if (picture.p == nullptr) return nullptr;
            // The compressed rows are the rest of the record after its fields, up to the clipped
            // end.
            const std::span<const uint8_t> rows = file.subspan(data + fields, end - data - fields);
            SharedBuffer source, planes;
            const uint32_t row_bytes = (width + 7) / 8;
            if (!shared_copy(source, rows, rows.size(), st) ||
                (depth == 1 && !shared_alloc(planes, uint64_t(row_bytes) * height, st)))
                return nullptr;
            // One-bit rows are decoded into a single plane and merged afterwards. Four- and
            // eight-bit rows go straight into the picture.
            auto decode = [&](uint32_t count, Block& b) {
                if (depth == 1)
                    return run_module("wpgload1", 9, {source.address(), planes.address(), width, count, 1}, b, st);
                return run_module(depth == 4 ? "wpgload4" : "wpgload8", 8,
                                  {source.address(), picture_pixels(picture.p), width, count}, b, st);
            };
            if (!decode_rows(height, decode, st)) return nullptr;
            Block b;
            if (depth == 1 &&
                !run_module_ok("planestochunky", 8, {planes.address(), picture_pixels(picture.p), width, height, 1},
                               b, st))
                return nullptr;
            // A colour map from the file takes precedence. Without one, a 1-bit picture sets only
            // entry 1 to white.
            if (have_map) std::memcpy(picture.p->palette, palette, 768);
            else if (depth == 1) std::memset(picture.p->palette + 3, 255, 3);
            else {
                // The grey ramp fills entries 16 and up, then the EGA colours fill entries 0 to
                // 15.
                for (uint32_t i = 16; i < 256; ++i) std::memset(picture.p->palette + 3 * i, int(i), 3);
                std::memcpy(picture.p->palette, kEga, sizeof kEga);
            }
            settle_depth(picture.p);
            return picture.release();
        }
        // Unlike the clipped end, this check stops the walk at a record that runs past the file
        // before any bitmap.
        if (data + length > file.size()) return fail(st, "the file ends in a record before the bitmap"), nullptr;
        at = data + length;
    }
}

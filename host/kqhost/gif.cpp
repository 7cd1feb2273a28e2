// GIF: the screen, colour tables, extensions and sub-block chains are ours;
// the LZW code stream goes through lzwunpack and lzwpack. The first image of
// a file is read, placed on its logical screen.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// The byte after the sub-block chain that starts at `at` (after its zero
// count byte), or 0 when the file ends first.
size_t skip_sub_blocks(std::span<const uint8_t> f, size_t at)
{
    while (at < f.size()) {
        const uint32_t count = f[at];
        if (count == 0) return at + 1;
        at += 1 + count;
    }
    return 0;
}

uint32_t table_bits(uint32_t flags) { return (flags & 7) + 1; }

struct Image {
    size_t descriptor = 0;  // byte of the 0x2C
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    const uint8_t* palette = nullptr;  // the table in force, 3 bytes an entry
    uint32_t palette_bits = 0;
    size_t data = 0;      // the code-size byte
    size_t data_end = 0;  // after the chain, or the file's end when cut
    bool cut = false;
};

// The blocks up to the first image.
bool find_first_image(std::span<const uint8_t> f, Image& image, FileInfo& info, Status& st)
{
    const uint32_t flags = f[10];
    size_t at = 13;
    if (flags & 0x80) {
        image.palette = f.data() + 13;
        image.palette_bits = table_bits(flags);
        at += 3u << table_bits(flags);
        info.chunks = "global-colour-table(" + std::to_string(1u << table_bits(flags)) + ")";
    }
    auto add = [&](const std::string& name) { info.chunks += (info.chunks.empty() ? "" : " ") + name; };
    while (true) {
        if (at >= f.size()) return fail(st, "the file ends before the first image");
        const uint8_t kind = f[at];
        if (kind == 0x3B) return fail(st, "the GIF holds no image");
        if (kind == 0x21) {
            if (at + 2 > f.size()) return fail(st, "the file ends in an extension");
            char name[32];
            std::snprintf(name, sizeof name, "extension-0x%02X", f[at + 1]);
            add(name);
            at = skip_sub_blocks(f, at + 2);
            if (at == 0) return fail(st, "the file ends in an extension");
            continue;
        }
        if (kind != 0x2C) return fail(st, "unknown GIF block 0x%02X at byte %zu", kind, at);
        if (at + 10 > f.size()) return fail(st, "the file ends in the image descriptor");
        const uint8_t* d = f.data() + at;
        image.descriptor = at;
        image.left = le16(d + 1);
        image.top = le16(d + 3);
        image.width = le16(d + 5);
        image.height = le16(d + 7);
        image.interlaced = (d[9] & 0x40) != 0;
        at += 10;
        if (d[9] & 0x80) {
            const size_t bytes = 3u << table_bits(d[9]);
            if (at + bytes > f.size()) return fail(st, "the file ends in the local colour table");
            image.palette = f.data() + at;
            image.palette_bits = table_bits(d[9]);
            at += bytes;
        }
        add("image(" + std::to_string(image.width) + "x" + std::to_string(image.height) + (image.interlaced ? ", interlaced" : "") + ")");
        image.data = at;
        const size_t end = at < f.size() ? skip_sub_blocks(f, at + 1) : 0;
        image.cut = end == 0;
        image.data_end = image.cut ? f.size() : end;
        return true;
    }
}

} // namespace

Picture* read_gif(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    if (file.size() < 13) return fail(st, "the GIF header is cut short"), nullptr;
    uint32_t width = le16(file.data() + 6), height = le16(file.data() + 8);
    Image image;
    if (!find_first_image(file, image, info, st)) return nullptr;
    if (width == 0 || height == 0) {
        width = image.left + image.width;
        height = image.top + image.height;
    }
    info.width = width;
    info.height = height;
    info.depth = image.palette_bits ? image.palette_bits : 8;
    info.palette_size = image.palette_bits ? 1u << image.palette_bits : 0;
    info.compression = "LZW";
    if (image.interlaced) info.notes = "interlaced";
    if (header_only) return nullptr;

    PictureHold picture(picture_new(width, height, info.depth, st));
    if (picture.p == nullptr) return nullptr;
    Status frame_status;
    PictureHold frame(picture_new(image.width, image.height, 8, frame_status));
    if (frame.p == nullptr) return fail(st, "image: %s", frame_status.message.c_str()), nullptr;
    const std::span<const uint8_t> data = file.subspan(image.data, image.data_end - image.data);
    if (!data.empty() && data[0] > 11) return fail(st, "LZW code size %u is not valid (at most 11)", data[0]), nullptr;

    // lzwunpack joins the sub-blocks in its source, so it gets a copy.
    SharedBuffer source;
    auto decode = [&](std::span<const uint8_t> from, uint32_t into, bool interlaced, Block& b) {
        return shared_copy(source, from, from.size(), st) &&
               run_module("lzwunpack", 10,
                          {source.address(), source.address() + uint32_t(from.size()), image.width,
                           image.height, into, into + image.width * image.height, interlaced ? 1u : 0u},
                          b, st);
    };
    Block b;
    if (data.empty()) return fail_cut(st, 0, image.height), nullptr;
    if (!decode(data, picture_pixels(frame.p), image.interlaced, b)) return nullptr;
    if (b.error() != 0) return fail(st, "the LZW data is malformed (lzwunpack error %u)", b.error()), nullptr;
    if (image.cut) {
        // Where the codes run out: the data decoded once as it stands and once
        // followed by zero codes; the first pixel the two differ in is the
        // first the file does not hold.
        const uint32_t pixels = image.width * image.height;
        SharedBuffer plain, padded;
        if (!shared_alloc(plain, pixels, st) || !shared_alloc(padded, pixels, st)) return nullptr;
        Bytes longer(data.begin(), data.end());
        for (int k = 0; k < 4; ++k) {
            longer.push_back(255);
            longer.insert(longer.end(), 255, 0);
        }
        longer.push_back(0);
        if (!decode(data, plain.address(), false, b) || !decode(longer, padded.address(), false, b))
            return nullptr;
        uint32_t first = 0;
        while (first < pixels && plain.data[first] == padded.data[first]) ++first;
        return fail_cut(st, first / image.width, image.height), nullptr;
    }

    // The frame onto the screen, cut at its edges; the rest is the background.
    uint8_t* out = picture_data(picture.p);
    if (file[10] & 0x80) std::memset(out, file[11], picture_bytes(picture.p));
    const uint8_t* in = picture_data(frame.p);
    for (uint32_t y = 0; y < image.height && image.top + y < height; ++y) {
        if (image.left >= width) break;
        const uint32_t count = std::min(image.width, width - image.left);
        std::memcpy(out + uint64_t(image.top + y) * width + image.left, in + uint64_t(y) * image.width, count);
    }
    if (image.palette) std::memcpy(picture.p->palette, image.palette, 3u << image.palette_bits);
    else
        for (uint32_t i = 0; i < 256; ++i) std::memset(picture.p->palette + 3 * i, int(i), 3);
    settle_depth(picture.p);
    return picture.release();
}

bool write_gif(Picture* p, Bytes& out, Status& st)
{
    PictureHold owned;
    Picture* source = to_palette(p, st);
    if (source == nullptr) return false;
    if (source != p) owned.reset(source);
    const uint32_t width = picture_width(source), height = picture_height(source);
    const uint32_t depth = std::max<uint32_t>(picture_depth(source), 1);

    // The coded stream: the code-size byte, sub-blocks of 254 bytes, a zero.
    const uint64_t pixels = uint64_t(width) * height;
    SharedBuffer position, stream;
    if (!shared_alloc(position, 4, st) || !shared_alloc(stream, pixels * 2 + 1024, st)) return false;
    host_set_word(position.data, 0, stream.address());
    Block b;
    if (!run_module_ok("lzwpack", 9,
                       {position.address(), picture_pixels(source), width, height, std::max<uint32_t>(depth, 2), 0}, b,
                       st))
        return false;
    const uint32_t coded = host_word(position.data, 0) - stream.address();

    put_text(out, "GIF87a");
    put_le16(out, width);
    put_le16(out, height);
    out.push_back(uint8_t(0x80 | (depth - 1) << 4 | (depth - 1)));
    out.push_back(0);  // background
    out.push_back(0);  // aspect
    put_bytes(out, source->palette, 3u << depth);
    out.push_back(0x2C);
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, width);
    put_le16(out, height);
    out.push_back(0);
    put_bytes(out, stream.data, coded);
    out.push_back(0x3B);
    return true;
}

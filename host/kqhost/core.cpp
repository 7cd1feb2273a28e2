// What every part of kqhost shares: messages, pictures in shared memory,
// calls of the kernel modules, format detection and dispatch, and the
// conversions between palette, HAM, true-colour and planar pictures.
#include <cstdio>
#include <cstring>

#include "host/kqhost/kqhost.h"

// Upper bound on width times height that picture_new accepts, 2^28 = 268,435,456 pixels; it is a
// plain variable, not a constant, so it can be set before pictures are made.
uint64_t kqhost_max_pixels = uint64_t(1) << 28;

// The message is formatted into a 512-byte buffer, so vsnprintf cuts longer text short. The result
// is always false, which lets bool functions end with return fail(...).
bool fail(Status& st, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    st.message = text;
    return false;
}

// A palette picture whose pixels may name entries above its depth is given
// depth 8, so that every writer keeps them.
void settle_depth(Picture* p)
{
    const uint32_t depth = picture_depth(p);
    // A depth of 8 or more already covers every byte value, so nothing needs scanning; 24-bit
    // pictures also leave here.
    if (depth >= 8) return;
    const uint8_t* px = picture_data(p);
    // With depth 4 the limit is 16: a single pixel of value 17 raises the picture to depth 8, and
    // the scan stops at that first hit.
    const uint32_t limit = 1u << depth;
    for (uint32_t i = 0; i < picture_bytes(p); ++i)
        if (px[i] >= limit) {
            set_picture_depth(p, 8);
            return;
        }
}

// The row is reported 1-based: with 3 complete rows of 10 the message reads "data ends in row 4 of
// 10". Like fail, it always returns false.
bool fail_cut(Status& st, uint32_t rows_complete, uint32_t height)
{
    return fail(st, "data ends in row %u of %u", rows_complete + 1, height);
}

// --- pictures --------------------------------------------------------------

Picture* picture_new(uint32_t width, uint32_t height, uint32_t depth, Status& st)
{
    // Zero sides are rejected first, so the size test below never sees an empty product.
    if (width == 0 || height == 0) {
        fail(st, "the picture is empty (%u x %u)", width, height);
        return nullptr;
    }
    // The product is taken in 64 bits so that two large sides cannot wrap around; kMaxSide limits
    // each side on its own, and kqhost_max_pixels limits the area.
    if (width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kqhost_max_pixels) {
        fail(st, "the picture is too large (%u x %u)", width, height);
        return nullptr;
    }
    // The record lives in shared memory and is used as a Picture; picture_free must be the call
    // that gives it back to host_free_picture.
    uint8_t* record = host_new_picture(width, height, depth, true);
    if (record == nullptr) {
        fail(st, "out of memory for a %u x %u picture", width, height);
        return nullptr;
    }
    return reinterpret_cast<Picture*>(record);
}

void picture_free(Picture* p) { host_free_picture(reinterpret_cast<uint8_t*>(p)); }

// The record holds the pixels as a shared-memory address word; shared_pointer turns it into a
// pointer this process can use.
uint8_t* picture_data(const Picture* p) { return static_cast<uint8_t*>(shared_pointer(picture_pixels(p))); }
uint32_t picture_bytes(const Picture* p) { return picture_pixels_length(p); }

// The HAM kind is kept big-endian in word 198 of the record; to_true_colour and to_palette treat
// zero as a picture that is not HAM.
uint32_t picture_ham(const Picture* p) { return load_be32(p->host_word_198); }
void set_picture_ham(Picture* p, uint32_t kind) { store_be32(p->host_word_198, kind); }

SharedBuffer::SharedBuffer(uint64_t bytes)
{
    // Sizes of zero or above 0xFFFFFFF0 get no allocation, because host_alloc takes a 32-bit size;
    // callers such as run_module test data for null.
    if (bytes == 0 || bytes > 0xFFFFFFF0u) return;
    data = host_alloc(uint32_t(bytes));
    if (data != nullptr) size = uint32_t(bytes);
}

bool shared_alloc(SharedBuffer& buffer, uint64_t bytes, Status& st)
{
    // Whatever the buffer held is freed first, so the same buffer can be reallocated. On failure
    // it is left empty, with null data and size 0.
    host_free(buffer.data);
    buffer.data = nullptr;
    buffer.size = 0;
    // A request of zero bytes still gets one byte, so the buffer has a real address to hand a
    // module.
    if (bytes == 0) bytes = 1;
    if (bytes <= 0xFFFFFFF0u) buffer.data = host_alloc(uint32_t(bytes));
    // A request that does not fit 32 bits fails here too, for example 5,000,000,000 bytes gives
    // "out of memory (5000000000 bytes)".
    if (buffer.data == nullptr) return fail(st, "out of memory (%llu bytes)", static_cast<unsigned long long>(bytes));
    buffer.size = uint32_t(bytes);
    return true;
}

bool shared_copy(SharedBuffer& buffer, std::span<const uint8_t> from, uint64_t bytes, Status& st)
{
    // The buffer holds at least from.size() bytes; only those are copied, and any bytes beyond
    // them are not written here.
    if (!shared_alloc(buffer, std::max<uint64_t>(bytes, from.size()), st)) return false;
    if (!from.empty()) std::memcpy(buffer.data, from.data(), from.size());
    return true;
}

// --- kernels ---------------------------------------------------------------

bool run_module(const char* module, uint32_t words, std::initializer_list<uint32_t> args, Block& out, Status& st)
{
    const host_module* m = host_load_module(module);
    if (m == nullptr) return fail(st, "kernel module %s not found in %s", module, host_module_dir());
    // The parameter block has words 32-bit words, so it takes 4 * words bytes.
    SharedBuffer block(4 * words);
    if (block.data == nullptr) return fail(st, "out of memory for a parameter block");
    // Arguments fill the block from word 2 upward in the order given; words 0 and 1 are not set
    // here.
    uint32_t index = 2;
    for (uint32_t a : args) host_set_word(block.data, index++, a);
    host_call(m, block.data, 1);
    out.count = words;
    // The whole block is copied back after the call, so out carries whatever the module wrote into
    // any of its words.
    for (uint32_t i = 0; i < words; ++i) out.word[i] = host_word(block.data, i);
    return true;
}

bool run_module_ok(const char* module, uint32_t words, std::initializer_list<uint32_t> args, Block& out, Status& st)
{
    if (!run_module(module, words, args, out, st)) return false;
    // Only error 0 counts as success. Codes 3 and 14 get their own messages, and any other code is
    // reported by number. A failure to load the module has already returned false above.
    switch (out.error()) {
    case 0: return true;
    case 3: return fail(st, "out of memory in %s", module);
    case 14: return fail(st, "the data is malformed or cut short (%s)", module);
    default: return fail(st, "%s reported error %u", module, out.error());
    }
}

// --- byte order in files -----------------------------------------------------

void put_le16(Bytes& b, uint32_t v)
{
    // Little-endian: 0x1234 is written as 34 12, and bits above 16 are dropped.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put_le32(Bytes& b, uint32_t v)
{
    put_le16(b, v & 0xFFFF);
    put_le16(b, v >> 16);
}
void put_be16(Bytes& b, uint32_t v)
{
    // Big-endian: 0x1234 is written as 12 34.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put_be32(Bytes& b, uint32_t v)
{
    // Builds on put_be16: 0x11223344 is written as 11 22 33 44.
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}
void put_bytes(Bytes& b, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}
// Only the characters are written, without the terminating NUL.
void put_text(Bytes& b, const char* text) { put_bytes(b, text, std::strlen(text)); }

void put_chunk(Bytes& b, const char* id, std::span<const uint8_t> data)
{
    // An IFF chunk is a 4-byte id, a big-endian length and the data, padded to an even size. The
    // length excludes the pad, so 5 bytes of data take 8 + 5 + 1 = 14 bytes. The id must have 4
    // readable bytes.
    put_bytes(b, id, 4);
    put_be32(b, uint32_t(data.size()));
    put_bytes(b, data.data(), data.size());
    if (data.size() % 2) b.push_back(0);
}

// --- formats ---------------------------------------------------------------

const char* format_name(Format f)
{
    switch (f) {
    case Format::ilbm: return "IFF ILBM";
    case Format::pbm: return "IFF PBM";
    case Format::rgb8: return "IFF RGB8";
    case Format::deep: return "IFF DEEP";
    case Format::pcx: return "PCX";
    case Format::bmp: return "BMP";
    case Format::targa: return "Targa";
    case Format::wpg: return "WPG";
    case Format::pict: return "PICT";
    case Format::photocd: return "Photo-CD";
    case Format::gif: return "GIF";
    case Format::png: return "PNG";
    case Format::unknown: break;
    }
    return "unknown";
}

Format detect_format(std::span<const uint8_t> f)
{
    const size_t n = f.size();
    auto starts = [&](size_t at, const char* text) {
        const size_t len = std::strlen(text);
        return n >= at + len && std::memcmp(f.data() + at, text, len) == 0;
    };
    // A FORM of any other type returns unknown at once, so IFF files never reach the looser PICT
    // and Targa tests below.
    if (starts(0, "FORM") && n >= 12) {
        if (starts(8, "ILBM")) return Format::ilbm;
        if (starts(8, "PBM ")) return Format::pbm;
        if (starts(8, "RGB8")) return Format::rgb8;
        if (starts(8, "DEEP")) return Format::deep;
        return Format::unknown;
    }
    if (starts(0, "\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts(0, "GIF87a") || starts(0, "GIF89a")) return Format::gif;
    if (starts(0, "\xFFWPC")) return Format::wpg;
    // BMP is accepted only when the header size at offset 14 is one of the listed values, so a
    // file that merely starts with "BM" falls through to the later tests.
    if (starts(0, "BM") && n >= 18) {
        const uint32_t header = le32(f.data() + 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
            header == 124)
            return Format::bmp;
    }
    if (starts(0x800, "PCD_IPI")) return Format::photocd;
    // The PCX test needs a full 128-byte header, a first byte of 0x0A, a version of 5 or less,
    // encoding 1, and 1, 2, 4 or 8 bits per pixel.
    if (n >= 128 && f[0] == 0x0A && f[1] <= 5 && f[2] == 1 && (f[3] == 1 || f[3] == 2 || f[3] == 4 || f[3] == 8))
        return Format::pcx;
    // PICT and Targa are tried only after every signature test above has failed.
    if (looks_like_pict(f)) return Format::pict;
    if (looks_like_targa(f)) return Format::targa;
    return Format::unknown;
}

Picture* read_picture(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    // info is reset first, so a failed read leaves no fields from an earlier file. header_only is
    // passed unchanged to each reader.
    info = FileInfo{};
    info.format = detect_format(file);
    switch (info.format) {
    case Format::ilbm:
    case Format::pbm:
    case Format::rgb8:
    case Format::deep: return read_iff(file, info, st, header_only);
    case Format::pcx: return read_pcx(file, info, st, header_only);
    case Format::bmp: return read_bmp(file, info, st, header_only);
    case Format::targa: return read_targa(file, info, st, header_only);
    case Format::wpg: return read_wpg(file, info, st, header_only);
    case Format::pict: return read_pict(file, info, st, header_only);
    case Format::photocd: return read_photocd(file, info, st, header_only);
    case Format::gif: return read_gif(file, info, st, header_only);
    case Format::png: return read_png(file, info, st, header_only);
    case Format::unknown: break;
    }
    // An IFF FORM of a type not handled above is named in the message, with unprintable bytes
    // shown as '?': a file of type ANIM gives "an IFF FORM of type 'ANIM'…".
    if (file.size() >= 12 && std::memcmp(file.data(), "FORM", 4) == 0) {
        char type[5] = {};
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = file[8 + i];
            type[i] = c >= 32 && c < 127 ? char(c) : '?';
        }
        fail(st, "an IFF FORM of type '%s', not a picture this program reads", type);
    } else if (file.empty()) {
        fail(st, "the file is empty");
    } else {
        fail(st, "not a picture this program reads");
    }
    return nullptr;
}

OutFormat out_format_named(const std::string& name)
{
    std::string n;
    // Only ASCII capitals are lowered, so "PNG" and "Png" both match. "ilbm" and "iff" both give
    // ILBM, and "pbm" and "lbm" both give IFF PBM.
    for (char c : name) n += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (n == "png") return OutFormat::png;
    if (n == "bmp") return OutFormat::bmp;
    if (n == "pcx") return OutFormat::pcx;
    if (n == "gif") return OutFormat::gif;
    if (n == "ilbm" || n == "iff") return OutFormat::ilbm;
    if (n == "pbm" || n == "lbm") return OutFormat::pbm;
    return OutFormat::none;
}

OutFormat out_format_of_path(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // The extension is what follows the last dot, but only when that dot comes after the last
    // slash: "dir.v1/file" has none.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return OutFormat::none;
    const std::string ext = path.substr(dot + 1);
    if (ext == "pbm" || ext == "PBM") return OutFormat::none;  // Netpbm's, not IFF PBM
    return out_format_named(ext);
}

const char* out_extension(OutFormat f)
{
    // Each format gets an extension that out_format_of_path maps back to it; IFF PBM uses "lbm"
    // because "pbm" is refused there. none gives an empty string.
    switch (f) {
    case OutFormat::png: return "png";
    case OutFormat::bmp: return "bmp";
    case OutFormat::pcx: return "pcx";
    case OutFormat::gif: return "gif";
    case OutFormat::ilbm: return "iff";
    case OutFormat::pbm: return "lbm";
    case OutFormat::none: break;
    }
    return "";
}

bool write_picture(Picture* p, OutFormat f, Bytes& out, Status& st)
{
    // out is cleared first, so each writer starts on an empty vector, and a failed write leaves no
    // bytes from an earlier file.
    out.clear();
    switch (f) {
    case OutFormat::png: return write_png(p, out, st);
    case OutFormat::bmp: return write_bmp(p, out, st);
    case OutFormat::pcx: return write_pcx(p, out, st);
    case OutFormat::gif: return write_gif(p, out, st);
    case OutFormat::ilbm: return write_ilbm(p, out, st);
    case OutFormat::pbm: return write_pbm(p, out, st);
    case OutFormat::none: break;
    }
    return fail(st, "no output format");
}

// --- conversions between picture kinds ---------------------------------------

Picture* to_true_colour(Picture* p, Status& st)
{
    // A 24-bit picture is returned itself, not copied, so callers must compare the result with p
    // before freeing it, as to_palette does.
    if (picture_depth(p) == 24) return p;
    const uint32_t width = picture_width(p), height = picture_height(p);
    // PictureHold frees the new picture on every early return; release hands it to the caller.
    PictureHold out(picture_new(width, height, 24, st));
    if (out.p == nullptr) return nullptr;
    if (const uint32_t kind = picture_ham(p)) {
        // On the display every row starts from palette entry 0; hamexpand
        // carries the held colour on from the row above. So each row goes in
        // behind a code 0, and that column is dropped again.
        const uint32_t wide = width + 1;
        SharedBuffer codes, rgb;
        // Both buffers are one column wider than the picture: 320 x 200 gives 321 * 200 = 64,200
        // code bytes and 192,600 RGB bytes.
        if (!shared_alloc(codes, uint64_t(wide) * height, st) || !shared_alloc(rgb, uint64_t(wide) * height * 3, st))
            return nullptr;
        const uint8_t* in = picture_data(p);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(codes.data + uint64_t(y) * wide + 1, in + uint64_t(y) * width, width);
        Block b;
        // The arguments fill words 2 to 8 of a 10-word block: codes, RGB output, target record,
        // row width, height, HAM kind and palette.
        if (!run_module_ok("hamexpand", 10,
                           {codes.address(), rgb.address(), host_address(out.p), wide, height, kind,
                            host_address(p->palette)},
                           b, st))
            return nullptr;
        uint8_t* to = picture_data(out.p);
        // Row y of the output is taken from offset (y * wide + 1) * 3, which skips the added first
        // column.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(to + uint64_t(y) * width * 3, rgb.data + (uint64_t(y) * wide + 1) * 3, uint64_t(width) * 3);
        return out.release();
    }
    // No module looks colours up in a palette: that is the host's own step.
    const uint8_t* in = picture_data(p);
    uint8_t* rgb = picture_data(out.p);
    const uint64_t count = uint64_t(width) * height;
    // Each pixel byte indexes a palette of 3-byte entries: pixel value 5 copies palette bytes 15
    // to 17.
    for (uint64_t i = 0; i < count; ++i) std::memcpy(rgb + 3 * i, p->palette + 3 * in[i], 3);
    return out.release();
}

bool to_planes(Picture* p, uint32_t planes, uint32_t row_bytes, SharedBuffer& out, Status& st)
{
    const uint32_t width = picture_width(p), height = picture_height(p);
    const uint32_t pixel = picture_pixel_size(p);
    // The planar output holds height rows of row_bytes for each plane: 2 planes of a 16-byte row
    // at height 100 take 3,200 bytes.
    if (!shared_alloc(out, uint64_t(row_bytes) * height * planes, st)) return false;
    // The modules lay plane rows of (width + 7) / 8 bytes: a picture whose
    // rows need more is widened first, its new columns 0.
    const uint32_t wide = row_bytes * 8;
    SharedBuffer padded;
    uint32_t source = picture_pixels(p);
    // With width 10 and row_bytes 2, wide is 16, so each source row is copied into its own row of
    // a 16-pixel-wide buffer.
    if (wide != width) {
        if (!shared_alloc(padded, uint64_t(wide) * height * pixel, st)) return false;
        const uint8_t* in = picture_data(p);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(padded.data + uint64_t(y) * wide * pixel, in + uint64_t(y) * width * pixel, width * pixel);
        source = padded.address();
    }
    Block b;
    // Pictures of 3 bytes per pixel go to truetoplanes, which takes no plane count. All others go
    // to chunkytoplanes with the given number of planes.
    if (pixel == 3) return run_module_ok("truetoplanes", 7, {source, out.address(), wide, height}, b, st);
    return run_module_ok("chunkytoplanes", 8, {source, out.address(), wide, height, planes}, b, st);
}

Picture* to_palette(Picture* p, Status& st)
{
    // A palette picture that is not HAM is returned unchanged; HAM and 24-bit pictures are
    // dithered.
    if (picture_depth(p) != 24 && picture_ham(p) == 0) return p;
    PictureHold rgb;
    Picture* source = to_true_colour(p, st);
    if (source == nullptr) return nullptr;
    // The intermediate true-colour picture is held and freed only when it is a new one, never p
    // itself.
    if (source != p) rgb.reset(source);
    PictureHold out(picture_new(picture_width(p), picture_height(p), 8, st));
    if (out.p == nullptr) return nullptr;
    Block b;
    // The source pixels are dithered into the new 8-bit picture's pixels; the new record's address
    // is passed as well.
    if (!run_module_ok("diffusedither", 7, {picture_pixels(source), picture_pixels(out.p), host_address(out.p), 0},
                       b, st))
        return nullptr;
    return out.release();
}

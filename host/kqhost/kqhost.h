// kqhost: the command-line host. The file layer (headers, palettes, chunks)
// lives here; every pixel operation runs through the kernel module that does
// it, driven through the host harness.
//
// A picture is a host picture record (kernels/common/picture.h) in shared
// memory with its pixel buffer: depth 1 to 8 is one palette index a byte,
// depth 24 three bytes red, green, blue. A HAM picture (after --ham6/--ham8)
// holds HAM codes at depth 6 or 8 and says so in host word 198.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "kernels/common/picture.h"

using Picture = picture_record;
using Bytes = std::vector<uint8_t>;

// What went wrong, as the message the user reads after the file's name.
struct Status {
    std::string message;
};

// Stores a printf-style message; always false, so a reader can
// `return fail(st, ...)`-style in boolean routines.
bool fail(Status& st, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Largest picture the host takes on: each side and the whole (the shared
// memory of the process holds 4 GiB). The fuzz harnesses lower the area.
inline constexpr uint32_t kMaxSide = 65535;
extern uint64_t kqhost_max_pixels;

// --- pictures --------------------------------------------------------------

// A new picture of zero-filled pixels; null with a message when it is too
// large or memory runs out.
Picture* picture_new(uint32_t width, uint32_t height, uint32_t depth, Status& st);
void picture_free(Picture* p);
uint8_t* picture_data(const Picture* p);
uint32_t picture_bytes(const Picture* p);  // the pixel buffer's length
inline uint32_t picture_pixel_size(const Picture* p) { return picture_depth(p) == 24 ? 3 : 1; }

// HAM codes (6 or 8) or 0 for a plain picture.
uint32_t picture_ham(const Picture* p);
void set_picture_ham(Picture* p, uint32_t kind);

// A palette picture whose pixels name entries at or above 2^depth is given
// depth 8, so that every writer keeps them.
void settle_depth(Picture* p);

// Owns a picture until released; frees it at the end of the scope.
struct PictureHold {
    Picture* p = nullptr;
    PictureHold() = default;
    explicit PictureHold(Picture* picture) : p(picture) {}
    ~PictureHold() { picture_free(p); }
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;
    Picture* release()
    {
        Picture* q = p;
        p = nullptr;
        return q;
    }
    void reset(Picture* q)
    {
        picture_free(p);
        p = q;
    }
};

// Shared memory for a kernel's buffers, zero-filled, freed at the end of the
// scope. `data` is null when the size is 0, too large or memory ran out.
struct SharedBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    SharedBuffer() = default;
    explicit SharedBuffer(uint64_t bytes);
    ~SharedBuffer() { host_free(data); }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    uint32_t address() const { return data ? host_address(data) : 0; }
};

// Shared memory of `bytes` bytes holding a copy of `from` (the rest zero).
bool shared_copy(SharedBuffer& buffer, std::span<const uint8_t> from, uint64_t bytes, Status& st);
bool shared_alloc(SharedBuffer& buffer, uint64_t bytes, Status& st);

// --- kernels ---------------------------------------------------------------

// The words of a parameter block after a call.
struct Block {
    uint32_t word[13];
    uint32_t count;
    uint32_t error() const { return word[count - 1]; }
};

// Runs `module` on a block of `words` words whose words 2 on are `args`
// (the error word starts at 0); the block's words land in `out`. False with
// a message when the module cannot be loaded.
bool run_module(const char* module, uint32_t words, std::initializer_list<uint32_t> args, Block& out, Status& st);

// run_module, and a message naming what the module reported unless its error
// word is 0.
bool run_module_ok(const char* module, uint32_t words, std::initializer_list<uint32_t> args, Block& out, Status& st);

// "data ends in row R of H", R counted from 1 in the order the file stores rows.
bool fail_cut(Status& st, uint32_t rows_complete, uint32_t height);

// Decodes all `height` rows with `decode(rows, block)`, which answers false
// when the module cannot be run. When the module reports an error, the rows
// the data holds are found by halving the height (`decode` must succeed for
// 0 rows), and the message says where the data ends.
template <typename Decode>
bool decode_rows(uint32_t height, Decode decode, Status& st)
{
    Block b;
    if (!decode(height, b)) return false;
    if (b.error() == 0) return true;
    uint32_t good = 0, bad = height;
    while (bad - good > 1) {
        const uint32_t mid = good + (bad - good) / 2;
        if (decode(mid, b) && b.error() == 0) good = mid;
        else bad = mid;
    }
    return fail_cut(st, good, height);
}


// --- formats ---------------------------------------------------------------

enum class Format { unknown, ilbm, pbm, rgb8, deep, pcx, bmp, targa, wpg, pict, photocd, gif, png };

const char* format_name(Format f);

// What `info` prints and what a reader learns on the way.
struct FileInfo {
    Format format = Format::unknown;
    uint32_t width = 0, height = 0;
    uint32_t depth = 0;         // bits a pixel as the file stores them
    uint32_t palette_size = 0;  // colours in the file's palette (0: none)
    std::string compression;
    std::string chunks;         // IFF chunks, GIF blocks, PNG chunks, WPG records
    std::string notes;          // HAM, EHB, mask, interlace, ...
};

// The format told by the file's first bytes.
Format detect_format(std::span<const uint8_t> file);

// Reads the picture; null with a message when the file cannot be read.
// With `header_only`, fills `info` and returns null with an empty message.
Picture* read_picture(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only = false);

Picture* read_iff(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_pcx(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_bmp(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_targa(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_wpg(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_pict(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_photocd(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_gif(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);
Picture* read_png(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only);

bool looks_like_targa(std::span<const uint8_t> file);
bool looks_like_pict(std::span<const uint8_t> file);

enum class OutFormat { none, png, bmp, pcx, gif, ilbm, pbm };

OutFormat out_format_named(const std::string& name);       // "png", "ilbm", ...
OutFormat out_format_of_path(const std::string& path);     // by extension
const char* out_extension(OutFormat f);

// The file's bytes for the picture; false with a message.
bool write_picture(Picture* p, OutFormat f, Bytes& out, Status& st);
bool write_png(Picture* p, Bytes& out, Status& st);
bool write_bmp(Picture* p, Bytes& out, Status& st);
bool write_pcx(Picture* p, Bytes& out, Status& st);
bool write_gif(Picture* p, Bytes& out, Status& st);
bool write_ilbm(Picture* p, Bytes& out, Status& st);
bool write_pbm(Picture* p, Bytes& out, Status& st);

// --- conversions between picture kinds ---------------------------------------

// A true-colour copy of a palette or HAM picture (the same picture when it
// already is true colour: then `p` itself is returned, not a copy).
Picture* to_true_colour(Picture* p, Status& st);

// The picture in planar layout (planes of rows of `row_bytes` bytes, at least
// (width + 7) / 8), through chunkytoplanes or truetoplanes.
bool to_planes(Picture* p, uint32_t planes, uint32_t row_bytes, SharedBuffer& out, Status& st);

// A palette picture of at most 256 colours: palette pictures as they are,
// true colour through diffusedither (no diffusion) at depth 8.
Picture* to_palette(Picture* p, Status& st);

// --- operations ------------------------------------------------------------

enum class Op { rotate, half, twice, sharpen, blur, colours, ordered, curve, tune, ham6, ham8 };

struct Operation {
    Op op;
    int32_t value = 0;   // rotate: thousandths of a degree; colours: N
    int32_t mode = 0;    // colours: 0 none, 1 fs, 2 burkes; ham: 1 fast
};

// Applies the operation; the picture is replaced (the old one freed).
bool apply_operation(PictureHold& picture, const Operation& op, Status& st);

// --- byte order in files -----------------------------------------------------

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

void put_le16(Bytes& b, uint32_t v);
void put_le32(Bytes& b, uint32_t v);
void put_be16(Bytes& b, uint32_t v);
void put_be32(Bytes& b, uint32_t v);
void put_bytes(Bytes& b, const void* data, size_t size);
void put_text(Bytes& b, const char* text);  // without its NUL

// An IFF chunk: id, big-endian size, data, a pad byte to even.
void put_chunk(Bytes& b, const char* id, std::span<const uint8_t> data);

// IFF pictures: ILBM (1 to 8 planes, EHB, HAM6/HAM8, 24 planes, masks),
// PBM (chunky ByteRun1 rows), RGB8 (run-length records) and DEEP (8-bit
// elements, plain or run-length rows). The chunk walk is ours; bodies go
// through rununpack, planestochunky/planestotrue, pbmload, rgb8load and
// deepload.
#include <algorithm>
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// Points into the file buffer for each chunk found, and stays null when a chunk is absent. A later
// chunk of the same kind replaces an earlier one, except the body, where only the first whole body
// is kept.
struct Chunks {
    const uint8_t* bmhd = nullptr;
    const uint8_t* cmap = nullptr;
    uint32_t cmap_size = 0;
    const uint8_t* camg = nullptr;
    const uint8_t* dgbl = nullptr;
    const uint8_t* dpel = nullptr;
    uint32_t dpel_size = 0;
    const uint8_t* dloc = nullptr;
    std::span<const uint8_t> body;
    bool have_body = false;
    bool body_cut = false;  // the file ends inside the body
};

// Walks the FORM's chunks. Chunks the picture needs must be whole; the body
// may be cut short (its decoder then says where it ends).
bool walk_chunks(std::span<const uint8_t> file, Chunks& c, FileInfo& info, Status& st)
{
    // The FORM's end is its size plus its 8-byte header, clamped to the file size. The walk starts
    // at 12, past "FORM", the size and the form type.
    const uint64_t form_end = std::min<uint64_t>(uint64_t(be32(file.data() + 4)) + 8, file.size());
    uint64_t at = 12;
    while (at + 8 <= form_end) {
        const uint8_t* head = file.data() + at;
        char id[5] = {};
        // Bytes outside printable ASCII become '?', so `id` is always a printable 4-character
        // string for messages and comparisons.
        for (int i = 0; i < 4; ++i) id[i] = head[i] >= 32 && head[i] < 127 ? char(head[i]) : '?';
        const uint32_t size = be32(head + 4);
        const uint8_t* data = head + 8;
        // `room` is the number of bytes left in the FORM after this chunk's 8-byte header.
        const uint64_t room = form_end - (at + 8);
        if (!info.chunks.empty()) info.chunks += ' ';
        // `info.chunks` grows into a list such as "BMHD(20) CMAP(96) BODY(4000)", including chunks
        // that are not used.
        info.chunks += std::string(id) + "(" + std::to_string(size) + ")";
        const bool is_body = std::strcmp(id, "BODY") == 0 || std::strcmp(id, "DBOD") == 0;
        // A chunk longer than what is left is refused unless it is the body. A cut body is kept
        // with the bytes present and ends the walk.
        if (size > room) {
            if (!is_body) return fail(st, "the %s chunk is cut short (%u bytes, %llu in the file)", id, size,
                                      static_cast<unsigned long long>(room));
            c.body = {data, size_t(room)};
            c.have_body = true;
            c.body_cut = true;
            break;
        }
        // Checks a chunk's minimum length and reports it by name, so later fixed-offset reads stay
        // inside the chunk.
        auto need = [&](uint32_t bytes) {
            return size >= bytes || fail(st, "the %s chunk is too short (%u bytes)", id, size);
        };
        if (std::strcmp(id, "BMHD") == 0) {
            if (!need(20)) return false;
            c.bmhd = data;
        } else if (std::strcmp(id, "CMAP") == 0) {
            c.cmap = data;
            c.cmap_size = size;
        } else if (std::strcmp(id, "CAMG") == 0) {
            if (!need(4)) return false;
            c.camg = data;
        } else if (std::strcmp(id, "DGBL") == 0) {
            if (!need(8)) return false;
            c.dgbl = data;
        } else if (std::strcmp(id, "DPEL") == 0) {
            if (!need(4)) return false;
            c.dpel = data;
            c.dpel_size = size;
        } else if (std::strcmp(id, "DLOC") == 0) {
            if (!need(4)) return false;
            c.dloc = data;
        } else if (is_body && !c.have_body) {
            c.body = {data, size};
            c.have_body = true;
        }
        // Chunks are padded to even length. For example, a 5-byte chunk at `at` leads to the next
        // one at `at` + 8 + 5 + 1.
        at += 8 + uint64_t(size) + (size & 1);
    }
    return true;
}

// The BMHD fields this reader uses, widened to 32 bits.
struct Bmhd {
    uint32_t width, height, planes, masking, compression;
};

// The BMHD's fields, and what `info` tells of them.
Bmhd header_of(const Chunks& c, FileInfo& info)
{
    // BMHD layout, big-endian: width at 0, height at 2, planes at 8, masking at 9, compression at
    // 10. `walk_chunks` ensured at least 20 bytes.
    const uint8_t* h = c.bmhd;
    const Bmhd b{be16(h), be16(h + 2), h[8], h[9], h[10]};
    info.width = b.width;
    info.height = b.height;
    info.depth = b.planes;
    info.palette_size = c.cmap_size / 3;
    const bool rgb8 = info.format == Format::rgb8;
    // The compression numbers mean different things by format: 0 and 1 for ILBM and PBM, 4 for
    // RGB8. Any other pairing is shown with its number, for example "unknown (2)".
    const char* name = b.compression == 0 && !rgb8   ? "none"
                       : b.compression == 1 && !rgb8 ? "ByteRun1"
                       : b.compression == 4 && rgb8  ? "RGB8 records"
                                                     : nullptr;
    info.compression = name ? name : "unknown (" + std::to_string(b.compression) + ")";
    return b;
}

void copy_cmap(const Chunks& c, Picture* p, uint32_t entries)
{
    // At most `entries` colours are copied, and only whole 3-byte triples; with no CMAP nothing is
    // copied.
    const uint32_t n = std::min(c.cmap_size / 3, entries);
    if (c.cmap) std::memcpy(p->palette, c.cmap, 3 * n);
}

// ILBM bodies: plane rows of E bytes (rows rounded up to 16 pixels), a mask
// plane after the picture's planes when the header says so.
Picture* read_ilbm(const Chunks& c, FileInfo& info, Status& st, bool header_only)
{
    const Bmhd h = header_of(c, info);
    const uint32_t width = h.width, height = h.height, planes = h.planes, masking = h.masking,
                   compression = h.compression;
    // Only the low 16 bits of CAMG are tested. Bit 0x800 means HAM, but never on 24 planes; bit
    // 0x80 means EHB, only with 6 planes and no HAM.
    const uint32_t camg = c.camg ? be32(c.camg) & 0xFFFF : 0;
    const bool ham = (camg & 0x800) != 0 && planes != 24;
    const bool ehb = (camg & 0x80) != 0 && !ham && planes == 6;
    // The notes are filled before the `header_only` return, so a header report shows them too.
    if (ham) info.notes += planes <= 6 ? "HAM6 " : "HAM8 ";
    if (ehb) info.notes += "EHB ";
    if (masking == 1) info.notes += "mask plane ";
    if (masking == 2) info.notes += "transparent colour ";
    if (header_only) return nullptr;

    if (!((planes >= 1 && planes <= 8) || planes == 24))
        return fail(st, "ILBM of %u planes is not read (1 to 8 or 24)", planes), nullptr;
    if (compression > 1) return fail(st, "ILBM compression %u is not read (0 or 1, ByteRun1)", compression), nullptr;
    if (!c.have_body) return fail(st, "the BODY chunk is missing"), nullptr;

    const uint32_t depth = planes == 24 ? 24 : planes;
    PictureHold picture(picture_new(width, height, depth, st));
    if (picture.p == nullptr) return nullptr;
    // `row_bytes` is a packed plane row in the buffer; `row_length` is the file's row, rounded to
    // 16-bit words. For example, width 20 gives 3 and 4 bytes.
    const uint32_t row_bytes = (width + 7) / 8, row_length = ((width + 15) / 16) * 2;
    // A mask plane takes up file space and buffer space, but is not passed on as a picture plane.
    const uint32_t stored_planes = planes + (masking == 1 ? 1 : 0);
    const uint64_t plane_size = uint64_t(row_bytes) * height;
    SharedBuffer planar;
    // The buffer holds each plane whole, one after another, with rows of `row_bytes`.
    if (!shared_alloc(planar, plane_size * stored_planes, st)) return nullptr;

    if (compression == 0) {
        // Plain plane rows: only moved to their places, no pixel work.
        const uint64_t stored_row = uint64_t(row_length) * stored_planes;
        const uint64_t rows_in_file = c.body.size() / stored_row;
        if (rows_in_file < height) return fail_cut(st, uint32_t(rows_in_file), height), nullptr;
        // The row of plane k for line y goes to plane k's area. The word padding past `row_bytes`
        // is dropped.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t k = 0; k < stored_planes; ++k)
                std::memcpy(planar.data + k * plane_size + uint64_t(y) * row_bytes,
                            c.body.data() + y * stored_row + uint64_t(k) * row_length, row_bytes);
    } else {
        SharedBuffer source, row;
        // `row` is a scratch row for the unpacker, with 128 bytes to spare beyond one file row.
        if (!shared_copy(source, c.body, c.body.size(), st) || !shared_alloc(row, row_length + 128, st))
            return nullptr;
        // Unpacks `rows` lines from the copied body into `planar`; the mask flag, packed row size,
        // file row size and plane size all come from above.
        auto unpack = [&](uint32_t rows, Block& b) {
            return run_module("rununpack", 13,
                              {row.address(), source.address(), planar.address(), planes, 0, rows,
                               masking == 1 ? 1u : 0u, row_bytes, row_length, uint32_t(plane_size)},
                              b, st);
        };
        if (!decode_rows(height, unpack, st)) return nullptr;
    }

    Block b;
    if (depth == 24) {
        // 24 planes become RGB directly; no palette is copied.
        if (!run_module_ok("planestotrue", 7, {planar.address(), picture_pixels(picture.p), width, height}, b, st))
            return nullptr;
        return picture.release();
    }
    // 1 to 8 planes become one index a byte, and the CMAP then supplies up to 256 colours.
    if (!run_module_ok("planestochunky", 8, {planar.address(), picture_pixels(picture.p), width, height, planes}, b,
                       st))
        return nullptr;
    copy_cmap(c, picture.p, 256);
    if (ham) {
        // Up to 6 planes is treated as HAM6, and 7 or 8 as HAM8. The picture depth is reset to
        // that kind.
        const uint32_t kind = planes <= 6 ? 6 : 8;
        set_picture_depth(picture.p, kind);
        set_picture_ham(picture.p, kind);
    } else if (ehb) {
        // Extra half-brite: entries 32 to 63 are 0 to 31 at half brightness.
        for (uint32_t i = 0; i < 96; ++i) picture.p->palette[96 + i] = picture.p->palette[i] >> 1;
    }
    return picture.release();
}

// PBM bodies: chunky rows of the width rounded up to even.
Picture* read_pbm(const Chunks& c, FileInfo& info, Status& st, bool header_only)
{
    const Bmhd h = header_of(c, info);
    const uint32_t width = h.width, height = h.height, planes = h.planes, compression = h.compression;
    if (header_only) return nullptr;
    if (planes < 1 || planes > 8) return fail(st, "PBM of %u planes is not read (1 to 8)", planes), nullptr;
    if (compression > 1) return fail(st, "PBM compression %u is not read (0 or 1, ByteRun1)", compression), nullptr;
    if (!c.have_body) return fail(st, "the BODY chunk is missing"), nullptr;

    PictureHold picture(picture_new(width, height, planes, st));
    if (picture.p == nullptr) return nullptr;
    // PBM rows are padded to even length. For example, width 5 is stored in 6 bytes.
    const uint32_t row_length = width + (width & 1);
    uint8_t* out = picture_data(picture.p);
    if (compression == 0) {
        const uint64_t rows_in_file = c.body.size() / row_length;
        if (rows_in_file < height) return fail_cut(st, uint32_t(rows_in_file), height), nullptr;
        // Only `width` bytes of each row are kept, dropping the pad byte.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(out + uint64_t(y) * width, c.body.data() + uint64_t(y) * row_length, width);
    } else {
        SharedBuffer source, row;
        if (!shared_copy(source, c.body, c.body.size(), st) || !shared_alloc(row, row_length + 128, st))
            return nullptr;
        auto unpack = [&](uint32_t rows, Block& b) {
            // pbmload unpacks `rows` ByteRun1 rows through the scratch `row` into the picture,
            // given the width and padded row length.
            return run_module("pbmload", 11,
                              {source.address(), picture_pixels(picture.p), row.address(), 0, rows, width, row_length},
                              b, st);
        };
        if (!decode_rows(height, unpack, st)) return nullptr;
    }
    copy_cmap(c, picture.p, 256);
    settle_depth(picture.p);
    return picture.release();
}

// RGB8: records of red, green, blue and a 7-bit count, run on across rows.
Picture* read_rgb8(const Chunks& c, FileInfo& info, Status& st, bool header_only)
{
    const Bmhd h = header_of(c, info);
    const uint32_t width = h.width, height = h.height, compression = h.compression;
    if (header_only) return nullptr;
    if (compression != 4) return fail(st, "RGB8 compression %u is not read (4, run-length records)", compression), nullptr;
    if (!c.have_body) return fail(st, "the BODY chunk is missing"), nullptr;
    PictureHold picture(picture_new(width, height, 24, st));
    if (picture.p == nullptr) return nullptr;

    // The kernel reads a count of 0 as one pixel; other readers take it as
    // the mark of an extended count. Such files are refused, not guessed at.
    const uint64_t total = uint64_t(width) * height;
    uint64_t pixels = 0;
    size_t at = 0;
    for (; pixels < total && at + 4 <= c.body.size(); at += 4) {
        // Only the low 7 bits are the count; the top bit is not used here.
        const uint32_t count = c.body[at + 3] & 0x7F;
        if (count == 0)
            return fail(st, "RGB8 record at body byte %zu has count 0 (an extended count, which is not read)", at),
                   nullptr;
        pixels += count;
    }
    // The cut-short report gives whole rows. For example, 250 pixels at width 100 reports 2 rows.
    if (pixels < total) return fail_cut(st, uint32_t(pixels / width), height), nullptr;
    SharedBuffer source;
    // Only the records counted above are copied, so the module sees nothing past them.
    if (!shared_copy(source, c.body.first(at), at, st)) return nullptr;
    Block b;
    if (!run_module_ok("rgb8load", 8,
                       {source.address(), picture_pixels(picture.p), width, height, picture_bytes(picture.p)}, b, st))
        return nullptr;
    return picture.release();
}

const char* deep_compression_name(uint32_t compression)
{
    switch (compression) {
    case 0: return "none";
    case 1: return "run-length";
    case 2: return "Huffman";
    case 3: return "dynamic delta";
    case 4: return "JPEG";
    case 5: return "TVDC";
    }
    return "unknown";
}

// DEEP: a pixel is the elements DPEL lists; 8-bit red, green and blue are
// taken, alpha and other elements dropped. Compression 1 is the run-length
// rows deepload decodes.
Picture* read_deep(const Chunks& c, FileInfo& info, Status& st, bool header_only)
{
    if (c.dgbl == nullptr) return fail(st, "the DGBL chunk is missing"), nullptr;
    // DGBL holds width, height and compression as 16-bit values at 0, 2 and 4. When DLOC is
    // present, its width and height replace DGBL's.
    uint32_t width = be16(c.dgbl), height = be16(c.dgbl + 2);
    const uint32_t compression = be16(c.dgbl + 4);
    if (c.dloc) {
        width = be16(c.dloc);
        height = be16(c.dloc + 2);
    }
    info.width = width;
    info.height = height;
    info.compression = std::string(deep_compression_name(compression)) + " (" + std::to_string(compression) + ")";
    if (c.dpel == nullptr) return fail(st, "the DPEL chunk is missing"), nullptr;
    // DPEL is an element count followed by pairs of 16-bit type and bit size. The size check needs
    // 4 + 4 × count bytes, for example 16 for 3 elements.
    const uint32_t elements = be32(c.dpel);
    if (elements < 3 || elements > 4 || c.dpel_size < 4 + 4 * elements)
        return fail(st, "DEEP pixels of %u elements are not read (3 or 4 of 8 bits)", elements), nullptr;
    // Indexed by element type; types 1, 2 and 3 fill the picture's first, second and third byte.
    // Other types are skipped, and index 0 is unused.
    int where[4] = {-1, -1, -1, -1};  // byte of red, green, blue in a pixel
    for (uint32_t e = 0; e < elements; ++e) {
        const uint32_t type = be16(c.dpel + 4 + 4 * e), bits = be16(c.dpel + 6 + 4 * e);
        if (bits != 8) return fail(st, "DEEP elements of %u bits are not read (8)", bits), nullptr;
        if (type >= 1 && type <= 3) where[type] = int(e);
    }
    // The depth counts every element, so 4 elements report 32.
    info.depth = 8 * elements;
    if (header_only) return nullptr;
    if (where[1] < 0 || where[2] < 0 || where[3] < 0)
        return fail(st, "DEEP pixels without red, green and blue are not read"), nullptr;
    if (compression > 1)
        return fail(st, "DEEP compression %u (%s) is not read (0 or 1, run-length rows)", compression,
                    deep_compression_name(compression)),
               nullptr;
    if (!c.have_body) return fail(st, "the BODY chunk is missing"), nullptr;

    PictureHold picture(picture_new(width, height, 24, st));
    if (picture.p == nullptr) return nullptr;
    // The buffer's rows are `width` × `elements` bytes, with no padding.
    const uint64_t row_length = uint64_t(width) * elements;
    SharedBuffer rows;
    if (!shared_alloc(rows, row_length * height, st)) return nullptr;
    if (compression == 0) {
        const uint64_t rows_in_file = c.body.size() / row_length;
        if (rows_in_file < height) return fail_cut(st, uint32_t(rows_in_file), height), nullptr;
        std::memcpy(rows.data, c.body.data(), row_length * height);
    } else {
        // deepload rewrites its source, so every try starts from a fresh copy.
        SharedBuffer source;
        // The last argument is the number of elements beyond three, either 0 or 1.
        auto unpack = [&](uint32_t count, Block& b) {
            return shared_copy(source, c.body, c.body.size(), st) &&
                   run_module("deepload", 9, {source.address(), rows.address(), width, count, elements - 3}, b, st);
        };
        if (!decode_rows(height, unpack, st)) return nullptr;
    }
    // Picking three of the elements is file layout, not pixel work.
    uint8_t* out = picture_data(picture.p);
    const uint64_t count = uint64_t(width) * height;
    // Picks the red, green and blue bytes of each pixel by `where`, dropping any fourth element.
    for (uint64_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) out[3 * i + k] = rows.data[i * elements + where[k + 1]];
    return picture.release();
}

} // namespace

// The chunk walk comes first. DEEP goes to its own reader before the BMHD check, since it uses
// DGBL instead; any format other than PBM and RGB8 is read as ILBM.
Picture* read_iff(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    Chunks c;
    if (!walk_chunks(file, c, info, st)) return nullptr;
    if (info.format == Format::deep) return read_deep(c, info, st, header_only);
    if (c.bmhd == nullptr) return fail(st, "the BMHD chunk is missing"), nullptr;
    switch (info.format) {
    case Format::pbm: return read_pbm(c, info, st, header_only);
    case Format::rgb8: return read_rgb8(c, info, st, header_only);
    default: return read_ilbm(c, info, st, header_only);
    }
}

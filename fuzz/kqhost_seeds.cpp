// Seeds of kqhost's harness: files of every format it reads, small enough
// for the fuzz runs. The ILBM and PICT files come from the test writers
// (handed in by fuzz_make_corpus); the rest are kqhost's own writers' files
// and small Targa, RGB8, DEEP and WPG files made here. Each must read.
#include <string>
#include <vector>

#include "fuzz/failure.h"
#include "host/kqhost/kqhost.h"

namespace {

// Makes a picture of the given size and depth, or ends the run through fuzz::fail when picture_new
// returns null; pixel bytes get a fixed pattern and the 768 palette bytes get i * 11, truncated to
// a byte.
Picture* small_picture(uint32_t width, uint32_t height, uint32_t depth)
{
    Status st;
    Picture* p = picture_new(width, height, depth, st);
    if (p == nullptr) fuzz::fail("kqhost", "no picture for a seed");
    uint8_t* px = picture_data(p);
    // Each value is masked to the depth's range: depth 4 keeps 0..15, depth 1 keeps 0..1, and
    // depth 24 keeps whole bytes.
    for (uint32_t i = 0; i < picture_bytes(p); ++i)
        px[i] = uint8_t((i % 7 < 3 ? i / 5 : i * 37 + i / 3) & (depth == 24 ? 0xFF : (1u << depth) - 1));
    for (uint32_t i = 0; i < 768; ++i) p->palette[i] = uint8_t(i * 11);
    return p;
}

// Two bytes of the low 16 bits: 0x1234 gives {0x34, 0x12} here and {0x12, 0x34} in word_be.
Bytes word_le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes word_be(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes chunk(const char* id, const Bytes& data)
{
    Bytes out;
    put_chunk(out, id, data);
    return out;
}

// The FORM size counts the 4-byte type as well as the chunks, so 20 bytes of chunks give a size of
// 24.
Bytes form(const char* type, const Bytes& chunks)
{
    Bytes out;
    put_text(out, "FORM");
    put_be32(out, uint32_t(chunks.size() + 4));
    put_text(out, type);
    return cat({out, chunks});
}

// Always 20 bytes: 2 + 2 + 4 + 4 + 2 + 2 + 2 + 2.
Bytes bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t compression)
{
    return cat({word_be(width), word_be(height), Bytes(4, 0), {uint8_t(planes), 0, uint8_t(compression), 0}, Bytes(2, 0),
                {1, 1}, word_be(width), word_be(height)});
}

// Targa: run and raw packets of 1, 2 or 3 bytes a pixel.
Bytes targa(uint32_t type, uint32_t bits, bool mapped)
{
    Bytes t = cat({{0, uint8_t(mapped), uint8_t(type)}, mapped ? cat({word_le(0), word_le(4), {24}}) : Bytes(5, 0),
                   Bytes(4, 0), word_le(6), word_le(3), {uint8_t(bits), 0x20}});
    if (mapped) t = cat({t, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}});
    // Bytes per pixel: 8 bits give 1, 16 give 2 and 24 give 3.
    const uint32_t size = (bits + 7) / 8;
    // Both paths give 18 pixels, which is 6 x 3. Types below 9 take three raw pixels a turn. Types
    // 9 and up alternate a 0x01 packet of two pixels with a 0x83 run of four, which is six pixels
    // for each pair of turns.
    for (uint32_t i = 0; i < 6; ++i) {
        // Run-length: a raw packet of two pixels, then a run of four.
        const uint32_t count = type < 9 ? 3 : i % 2 ? 1 : 2;
        if (type >= 9) t.push_back(i % 2 ? 0x83 : 0x01);
        for (uint32_t e = 0; e < count; ++e)
            for (uint32_t k = 0; k < size; ++k) t.push_back(uint8_t(i * 40 + e * 7 + k));
    }
    return t;
}

Bytes wpg(uint32_t depth)
{
    // Bytes a row: depth 1 gives 2, depth 4 gives 6 and depth 8 gives 12.
    const uint32_t width = 12, line = (width * depth + 7) / 8;
    Bytes rows;
    for (uint32_t y = 0; y < 4; ++y) {
        rows.push_back(uint8_t(0x80 | line / 2));
        rows.push_back(uint8_t(y * 50));
        rows.push_back(uint8_t(line - line / 2));
        for (uint32_t x = line / 2; x < line; ++x) rows.push_back(uint8_t(x * 29 + y));
        if (y == 1) rows.insert(rows.end(), {0, 1});
    }
    Bytes cmap = cat({word_le(0), word_le(4)});
    for (uint32_t i = 0; i < 12; ++i) cmap.push_back(uint8_t(i * 21));
    const Bytes bitmap = cat({word_le(width), word_le(5), word_le(depth), word_le(75), word_le(75), rows});
    // Each record is a type byte and a one-byte length, so each body must stay below 256 bytes. At
    // depth 8 the bitmap is 10 + 4 * 9 + 2 = 48 bytes.
    return cat({{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0}, {0x0F, 2, 1, 0},
                {0x0E, uint8_t(cmap.size())}, cmap, {0x0B, uint8_t(bitmap.size())}, bitmap, {0x10, 0}});
}

} // namespace

void kqhost_seeds(const std::vector<Bytes>& files, void (*write)(const std::string&, const Bytes&))
{
    std::vector<Bytes> seeds = files;
    PictureHold rgb(small_picture(9, 4, 24)), indexed(small_picture(12, 5, 8)), planar(small_picture(30, 3, 4)),
        two(small_picture(7, 3, 1));
    Status st;
    // Four pictures in six formats add 24 files to the ones handed in.
    for (Picture* p : {rgb.p, indexed.p, planar.p, two.p})
        for (OutFormat f : {OutFormat::png, OutFormat::bmp, OutFormat::pcx, OutFormat::gif, OutFormat::ilbm,
                            OutFormat::pbm}) {
            Bytes out;
            if (!write_picture(p, f, out, st)) fuzz::fail("kqhost", "a seed cannot be written");
            seeds.push_back(out);
        }
    // The HAM picture is written with write_ilbm, not through write_picture.
    PictureHold ham(small_picture(10, 3, 24));
    if (!apply_operation(ham, {Op::ham6}, st)) fuzz::fail("kqhost", "no HAM seed");
    seeds.emplace_back();
    write_ilbm(ham.p, seeds.back(), st);

    struct Targa {
        uint32_t type, bits;
        bool mapped;
    };
    // Types 9, 10 and 11 take the packet path of targa(); types 1 and 2 are raw.
    for (const Targa& t : {Targa{9, 8, true}, Targa{10, 24, false}, Targa{10, 16, false}, Targa{11, 8, false},
                           Targa{2, 24, false}, Targa{1, 8, true}})
        seeds.push_back(targa(t.type, t.bits, t.mapped));
    seeds.push_back(form("RGB8", cat({chunk("BMHD", bmhd(5, 3, 25, 4)),
                                      chunk("BODY", {1, 2, 3, 4, 9, 9, 9, 0x85, 4, 5, 6, 6})})));
    const Bytes dpel = {0, 0, 0, 4, 0, 1, 0, 8, 0, 2, 0, 8, 0, 3, 0, 8, 0, 4, 0, 8};
    seeds.push_back(form("DEEP", cat({chunk("DGBL", cat({word_be(3), word_be(2), word_be(1), {1, 1}})), chunk("DPEL", dpel),
                                      chunk("BODY", {0xC5, 7, 1, 2, 3, 0xC9, 0x40, 0xC4, 8, 200, 201, 202})})));
    seeds.push_back(form("DEEP", cat({chunk("DGBL", cat({word_be(2), word_be(2), word_be(0), {1, 1}})), chunk("DPEL", dpel),
                                      chunk("BODY", Bytes(16, 0x21))})));
    for (uint32_t depth : {1u, 4u, 8u}) seeds.push_back(wpg(depth));

    // Every seed is read back before it is written under "kqhost". A seed that fails to read ends
    // the run with the Status message, so seeds checked earlier in the loop are already on disk.
    for (const Bytes& s : seeds) {
        FileInfo info;
        PictureHold p(read_picture(s, info, st));
        if (p.p == nullptr) fuzz::fail("kqhost", ("a seed does not read: " + st.message).c_str());
        write("kqhost", s);
    }
}

// One driver per kernel module: which words of its block are numbers and
// which name buffers, the sizes its contract asks for, and, for encoders and
// converters, the decoder that must give their input back. See harness.h
// for how an input is read and what every call is checked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/pict_driver.h"
#include "kernels/codecs/bmp.h"  // bmp_row_length: the padded row of the contract

namespace fuzz {

namespace drivers {

// Rounds up to whole bytes of eight pixels: width 9 gives 2. The sum is done in 64 bits so that
// width 0xFFFFFFFF cannot wrap.
inline uint64_t planar_row_bytes(uint32_t width) { return (uint64_t(width) + 7) / 8; }
// Rounds up to even: 5 gives 6, and 6 stays 6.
inline uint64_t even(uint64_t n) { return n + (n & 1); }

// The largest ByteRun1 packing of `rows` rows of `length` bytes: a literal
// code for every 128 bytes.
inline checked_u64 byterun1_worst(uint64_t rows, uint64_t length)
{
    // Each row gets one extra code byte per started 128 bytes. For length 300, (300 + 127) / 128 =
    // 3, so each row is 303. The product over the rows is checked for overflow.
    return checked_size(rows, checked_add(length, (length + 127) / 128));
}

// A second call that decodes or converts back: a copy of `bytes` as its
// source in `source_word`, a cleared `size`-byte destination in
// `destination_word`; returns the destination.
inline uint8_t* reverse_call(Call& back, uint32_t source_word, std::span<const uint8_t> bytes,
                             uint32_t destination_word, uint64_t size)
{
    // A zero-length source still gets a one-byte block, so the call always has an address to hold.
    uint8_t* source = back.memory(uint32_t(std::max<size_t>(bytes.size(), 1)), bytes);
    uint8_t* destination = back.memory(uint32_t(std::max<uint64_t>(size, 1)));
    back.set(source_word, host_address(source));
    back.set(destination_word, host_address(destination));
    return destination;
}

// A null pointer gives an empty vector, so callers need not test for it.
inline std::vector<uint8_t> copy_of(const uint8_t* p, uint64_t n)
{
    return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
}

// --- planar and chunky ----------------------------------------------------------

inline void chunkytoplanes(Input& in)
{
    Call c("chunkytoplanes", 8);
    const uint32_t width = in.number(), height = in.number(), planes = in.one_of({1, 2, 3, 4, 5, 6, 7, 8});
    c.set(4, width);
    c.set(5, height);
    c.set(6, planes);
    // Width 10, height 2 and 3 planes give 20 chunky bytes but only 2 × 2 × 3 = 12 planar bytes.
    const checked_u64 pixels = checked_size(width, height), planar_size = checked_size(planar_row_bytes(width), height, planes);
    const uint8_t* chunky = c.picture(in, 2, pixels);
    const uint8_t* planar = c.buffer(in, 3, planar_size);
    c.run();
    // When the run is not marked sane, neither the result nor the round trip is checked.
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // With no pixels there is nothing to compare.
    if (planes > 8 || *pixels == 0) return;
    Call back("planestochunky", 8);
    back.set(4, width);
    back.set(5, height);
    back.set(6, planes);
    // The planes the first call wrote become the source of the opposite conversion.
    const uint8_t* out = reverse_call(back, 2, {planar, size_t(*planar_size)}, 3, *pixels);
    back.run();
    // Only the low bits of each pixel survive the trip through the planes. With 3 planes the mask
    // is 7, so a source pixel 0xFD must come back as 5.
    const uint32_t mask = (1u << planes) - 1;
    for (uint64_t i = 0; i < *pixels; ++i)
        if (out[i] != (chunky[i] & mask)) fail(c.name, "planestochunky does not give the pixels back");
}

inline void planestochunky(Input& in)
{
    Call c("planestochunky", 8);
    const uint32_t width = in.number(), height = in.number(), planes = in.one_of({1, 2, 3, 4, 5, 6, 7, 8});
    c.set(4, width);
    c.set(5, height);
    c.set(6, planes);
    const checked_u64 pixels = checked_size(width, height);
    const uint8_t* planar = c.picture(in, 2, checked_size(planar_row_bytes(width), height, planes));
    const uint8_t* chunky = c.buffer(in, 3, pixels);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // With width 10, the last byte of each plane row carries 6 padding bits that no chunky pixel
    // holds, so re-packing could not reproduce them.
    if (planes > 8 || width % 8 != 0 || *pixels == 0) return;  // padding bits are no pixels
    // Whole bytes: back into planes, the same bitmap.
    Call back("chunkytoplanes", 8);
    back.set(4, width);
    back.set(5, height);
    back.set(6, planes);
    const uint64_t planar_size = *checked_size(planar_row_bytes(width), height, planes);
    const uint8_t* out = reverse_call(back, 2, {chunky, size_t(*pixels)}, 3, planar_size);
    back.run();
    c.expect(same_bytes(out, planar, planar_size), "chunkytoplanes does not give the planes back");
}

// truetoplanes and planestotrue: 24 planes, one each way.
inline void true_colour_planes(Input& in, bool to_planes)
{
    Call c(to_planes ? "truetoplanes" : "planestotrue", 7);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    // Width 10 and height 1 give 30 RGB bytes against 2 × 24 = 48 planar bytes.
    const checked_u64 rgb_size = checked_size(width, height, 3);
    const checked_u64 planar_size = checked_size(planar_row_bytes(width), height, 24);
    const uint8_t* source = c.picture(in, 2, to_planes ? rgb_size : planar_size);
    const uint8_t* destination = c.buffer(in, 3, to_planes ? planar_size : rgb_size);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // Planes to RGB loses the padding bits when the width is not a multiple of 8, so that
    // direction is only checked on whole bytes.
    if (!to_planes && width % 8 != 0) return;
    Call back(to_planes ? "planestotrue" : "truetoplanes", 7);
    back.set(4, width);
    back.set(5, height);
    // `there` is the size of what the first call wrote and `here` is the size of its source, which
    // the second call must rebuild.
    const uint64_t there = to_planes ? *planar_size : *rgb_size, here = to_planes ? *rgb_size : *planar_size;
    const uint8_t* out = reverse_call(back, 2, {destination, size_t(there)}, 3, here);
    back.run();
    c.expect(same_bytes(out, source, here), "the other module does not give the picture back");
}

inline void truetoplanes(Input& in) { true_colour_planes(in, true); }
inline void planestotrue(Input& in) { true_colour_planes(in, false); }

// --- ByteRun1 -------------------------------------------------------------------

inline void rununpack(Input& in)
{
    Call c("rununpack", 13);
    const uint32_t planes = in.one_of({1, 2, 3, 4, 5, 6, 7, 8, 24}), rows = in.number();
    const uint32_t mask = in.one_of({0, 1}), kept = in.number();
    // Without a number from the input, the length is the kept count made even: kept 5 gives length
    // 6.
    const uint32_t length = in.maybe_number().value_or(uint32_t(even(kept)));
    // The default plane size is rows × kept, truncated to 32 bits as the word holds it.
    const uint32_t plane_size = in.maybe_number().value_or(uint32_t(uint64_t(rows) * kept));
    c.set(5, planes);
    c.set(7, rows);
    c.set(8, mask);
    c.set(9, kept);
    c.set(10, length);
    c.set(11, plane_size);
    // The mask adds one plane after the others: 24 planes with mask 1 make 25.
    const uint64_t all_planes = uint64_t(planes) + (mask != 0);
    // The line buffer gets at least length + 127 bytes, or kept if that is larger. Length 6 asks
    // for 133 bytes.
    c.buffer(in, 2, std::max<uint64_t>(uint64_t(length) + 127, kept));
    // The destination must cover both all planes laid end to end and the last row of the last
    // plane. Any overflow leaves the size empty.
    checked_u64 reach = checked_size(plane_size, all_planes);
    // Zero rows skip the second bound, as rows - 1 would wrap.
    if (rows > 0) {
        // Rows 2, kept 5, plane size 4 and 2 planes give a last byte at 5 + 4 + 5 = 14, which
        // beats 4 × 2 = 8. The buffer is then 14 bytes.
        const checked_u64 last = checked_add(checked_size(rows - 1, kept), checked_size(all_planes - 1, plane_size), kept);
        reach = reach && last ? checked_u64(std::max(*reach, *last)) : std::nullopt;
    }
    c.buffer(in, 4, reach);
    c.source(in, 3);
    c.run();
}

inline void runpack(Input& in)
{
    Call c("runpack", 10);
    const uint32_t rows = in.number(), planes = in.one_of({1, 2, 3, 4, 5, 6, 7, 8, 24}), row_bytes = in.number();
    c.set(5, rows);
    c.set(6, planes);
    c.set(7, row_bytes);
    // The bitmap has rows × row_bytes × planes bytes. Its rows are unpadded, unlike the even
    // length the packing uses.
    const checked_u64 bitmap_size = checked_size(rows, row_bytes, planes);
    const uint8_t* bitmap = c.picture(in, 2, bitmap_size);
    // The packed buffer gets the worst case for every row of every plane at the even row length.
    const uint8_t* packed = c.buffer(in, 3, byterun1_worst(checked_size(rows, planes).value_or(~0ull), even(row_bytes)));
    c.buffer(in, 4, 254);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // An empty bitmap has nothing to compare.
    if (*bitmap_size == 0) return;
    // Unpacked again at the even length, keeping the row's own bytes.
    Call back("rununpack", 13);
    back.set(5, planes);
    back.set(7, rows);
    back.set(9, row_bytes);
    back.set(10, uint32_t(even(row_bytes)));
    // The plane size rows × row_bytes lays the unpacked planes out exactly as the bitmap that
    // runpack read.
    back.set(11, uint32_t(uint64_t(rows) * row_bytes));
    // This gives the decoder the same line-buffer size its own driver asks for: even length + 127.
    back.set(2, host_address(back.memory(uint32_t(even(row_bytes) + 127))));
    // The source length is the value runpack left in its word 8 after the run.
    const uint8_t* out = reverse_call(back, 3, {packed, c.word(8)}, 4, *bitmap_size);
    back.run();
    // The decoder must end with the same result that each driver expects from an accepted call.
    c.expect(back.error() == kHostError, "rununpack refuses what runpack wrote");
    c.expect(same_bytes(out, bitmap, *bitmap_size), "rununpack does not give the bitmap back");
}

inline void pbmload(Input& in)
{
    Call c("pbmload", 11);
    const uint32_t height = in.number(), kept = in.number();
    const uint32_t length = in.maybe_number().value_or(uint32_t(even(kept)));
    c.set(6, height);
    c.set(7, kept);
    c.set(8, length);
    // The destination keeps `kept` bytes of each of the `height` rows.
    c.buffer(in, 3, checked_size(kept, height));
    c.buffer(in, 4, std::max<uint64_t>(uint64_t(length) + 127, kept));
    c.source(in, 2);
    c.run();
}

inline void pbmstore(Input& in)
{
    Call c("pbmstore", 9);
    const uint32_t height = in.number(), width = in.number();
    c.set(5, height);
    c.set(6, width);
    // The source rows have an even length: width 5 makes rows of 6 bytes.
    const checked_u64 pixels_size = checked_size(even(width), height);
    const uint8_t* pixels = c.picture(in, 2, pixels_size);
    const uint8_t* packed = c.buffer(in, 3, byterun1_worst(height, even(width)));
    c.buffer(in, 4, 254);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    if (*pixels_size == 0) return;
    Call back("pbmload", 11);
    back.set(6, height);
    // Kept and length are both the even width, so the decoder keeps the pad byte and the whole
    // source buffer can be compared.
    back.set(7, uint32_t(even(width)));
    back.set(8, uint32_t(even(width)));
    back.set(4, host_address(back.memory(uint32_t(even(width) + 127))));
    // The packed length is the value pbmstore left in its word 7.
    const uint8_t* out = reverse_call(back, 2, {packed, c.word(7)}, 3, *pixels_size);
    back.run();
    c.expect(back.error() == kHostError, "pbmload refuses what pbmstore wrote");
    c.expect(same_bytes(out, pixels, *pixels_size), "pbmload does not give the pixels back");
}

// --- HAM --------------------------------------------------------------------------

inline void hamexpand(Input& in)
{
    Call c("hamexpand", 10);
    const uint32_t width = in.number(), height = in.number(), kind = in.one_of({6, 8});
    c.set(5, width);
    c.set(6, height);
    c.set(7, kind);
    const checked_u64 pixels = checked_size(width, height);
    c.buffer(in, 4, 820);
    // The expanded picture has three bytes per pixel.
    c.buffer(in, 3, checked_size(pixels, 3));
    // The size of the word-8 table depends on the kind: 48 bytes for 6 and 192 for 8.
    c.picture(in, 8, kind == 6 ? 48 : 192);
    c.picture(in, 2, pixels);
    c.run();
    // Only the result is checked, as nothing decodes the output again.
    if (c.sane) c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

// The codes of a HAM encoder: HAM6 codes have 6 bits.
inline void expect_ham_codes(const Call& c, const uint8_t* codes, uint64_t n, bool six)
{
    // HAM8 codes use all eight bits, so only HAM6 output is checked.
    if (!six) return;
    for (uint64_t i = 0; i < n; ++i)
        if (codes[i] >= 64) fail(c.name, "a HAM6 code of more than 6 bits");
}

inline void hamsix(Input& in)
{
    Call c("hamsix", 8);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    const checked_u64 pixels = checked_size(width, height);
    c.picture(in, 2, checked_size(pixels, 3));
    const uint8_t* codes = c.buffer(in, 3, pixels);
    c.buffer(in, 6, 16384);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // Every code must stay below 64.
    expect_ham_codes(c, codes, *pixels, true);
}

inline void hameight(Input& in)
{
    Call c("hameight", 9);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    const checked_u64 pixels = checked_size(width, height);
    c.picture(in, 2, checked_size(pixels, 3));
    c.buffer(in, 3, pixels);
    c.buffer(in, 6, 192);
    c.buffer(in, 7, 4096 * 8);
    c.run();
    if (c.sane) c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

// hamsixfast and hameightfast: every row starts with code 0, every other
// pixel is a modify code.
inline void ham_quick(Input& in, bool six)
{
    Call c(six ? "hamsixfast" : "hameightfast", 7);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    const checked_u64 pixels = checked_size(width, height);
    c.picture(in, 2, checked_size(pixels, 3));
    const uint8_t* codes = c.buffer(in, 3, pixels);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    expect_ham_codes(c, codes, *pixels, six);
    for (uint64_t i = 0; i < *pixels; ++i) {
        // When the width is 0 there are no pixels, so the loop never divides by zero.
        const bool first = i % width == 0;
        // A pixel that does not start a row must hold a code at or above 0x10 for HAM6 or 0x40 for
        // HAM8. So 0x1A passes in HAM6 and 0x0F fails.
        if (first ? codes[i] != 0 : codes[i] < (six ? 0x10 : 0x40)) fail(c.name, "a code that is not the row's");
    }
}

inline void hamsixfast(Input& in) { ham_quick(in, true); }
inline void hameightfast(Input& in) { ham_quick(in, false); }

// --- BMP ------------------------------------------------------------------------

inline void bmpstore(Input& in)
{
    Call c("bmpstore", 9);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({1, 4, 8, 24});
    const bool masked = in.one_of({1, 0}) != 0;  // indices below 2^depth, as the contract asks
    c.set(5, width);
    c.set(6, height);
    c.set(7, depth);
    // Depth 24 takes three bytes per pixel and lower depths take one: width 10 at depth 24 gives
    // 30.
    const uint64_t source_row = depth <= 8 ? width : 3 * uint64_t(width);
    const checked_u64 source_size = checked_size(source_row, height);
    uint8_t* pixels = c.picture(in, 2, source_size);
    // The mask covers every byte of the block's room, not only the picture. At depth 4 each byte
    // is ANDed with 0x0F.
    if (masked && depth < 8 && pixels != nullptr)
        for (uint32_t i = 0; i < shared_room(pixels); ++i) pixels[i] &= uint8_t((1u << depth) - 1);
    // The copy is kept to show afterwards that the call left its source untouched.
    const std::vector<uint8_t> before = copy_of(pixels, pixels ? shared_room(pixels) : 0);
    const checked_u64 bmp_size = checked_size(bmp_row_length(width, depth), height);
    const uint8_t* bmp = c.buffer(in, 3, bmp_size);
    c.buffer(in, 4, source_row);
    c.run();
    // A zero BMP row length puts no bytes in the picture, so nothing is checked.
    if (!c.sane || bmp_row_length(width, depth) == 0) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    c.expect(same_bytes(pixels, before.data(), before.size()), "the source is not as it was");
    // Unmasked low-depth pixels can carry bits the BMP cannot keep, so there is no round trip.
    if (!masked && depth < 8) return;
    // bmpload keeps the rows in their order: the picture upside down.
    Call back("bmpload", 9);
    back.set(4, width);
    back.set(5, height);
    back.set(6, depth);
    // The whole BMP buffer goes to the decoder, which writes the source's layout.
    const uint8_t* out = reverse_call(back, 2, {bmp, size_t(*bmp_size)}, 3, *source_size);
    back.run();
    // Row y of the decoded picture must match source row height - 1 - y. With height 3, row 0 is
    // compared with row 2.
    for (uint32_t y = 0; y < height; ++y)
        if (!same_bytes(out + y * source_row, pixels + (uint64_t(height) - 1 - y) * source_row, source_row))
            fail(c.name, "bmpload does not give the rows back");
}

inline void bmpload(Input& in)
{
    Call c("bmpload", 9);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({1, 4, 8, 24});
    c.set(4, width);
    c.set(5, height);
    c.set(6, depth);
    c.picture(in, 2, checked_size(bmp_row_length(width, depth), height));
    c.buffer(in, 3, checked_size(depth == 24 ? 3 * uint64_t(width) : width, height));
    c.run();
    // The result is checked only when the BMP rows have bytes.
    if (c.sane && bmp_row_length(width, depth) != 0) c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

inline void bmprunload(Input& in)
{
    Call c("bmprunload", 9);
    const uint32_t width = in.number(), height = in.number(), compression = in.one_of({8, 4});
    c.set(4, width);
    c.set(5, height);
    c.set(6, compression);
    // The destination holds one byte per pixel.
    c.buffer(in, 3, checked_size(width, height));
    c.source(in, 2);
    c.run();
}

// --- PCX --------------------------------------------------------------------------

inline void pcxload4(Input& in)
{
    Call c("pcxload4", 11);
    const uint32_t width = in.number(), height = in.number(), planes = in.one_of({1, 2, 3, 4});
    // The default line is the plane row made even: width 20 gives 3 bytes and then 4.
    const uint32_t bytes_per_line = in.maybe_number().value_or(uint32_t(even(planar_row_bytes(width))));
    c.set(5, width);
    c.set(6, height);
    c.set(7, planes);
    c.set(8, bytes_per_line);
    // The destination holds `planes` planar rows per line.
    c.buffer(in, 3, checked_size(planar_row_bytes(width), height, planes));
    c.buffer(in, 4, bytes_per_line);
    c.source(in, 2);
    c.run();
}

inline void pcxload8(Input& in)
{
    Call c("pcxload8", 10);
    const uint32_t row_length = in.number(), height = in.number();
    const uint32_t bytes_per_line = in.maybe_number().value_or(uint32_t(even(row_length)));
    c.set(4, row_length);
    c.set(5, height);
    c.set(7, bytes_per_line);
    c.buffer(in, 3, checked_size(row_length, height));
    c.source(in, 2);
    c.run();
}

inline void pcxload24(Input& in)
{
    Call c("pcxload24", 10);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({24, 32, 8, 16});
    const uint32_t bytes_per_line = in.maybe_number().value_or(uint32_t(even(width)));
    c.set(4, width);
    c.set(5, height);
    c.set(6, depth);
    c.set(7, bytes_per_line);
    // `(depth >> 3) & 0xFF` gives the bytes per pixel: 24 gives 3, 32 gives 4, 8 gives 1 and 16
    // gives 2.
    c.buffer(in, 3, checked_size(width, (depth >> 3) & 0xFF, height));
    c.source(in, 2);
    c.run();
}

inline void pcxstore4(Input& in)
{
    Call c("pcxstore4", 10);
    const uint32_t bytes_per_line = in.number(), height = in.number(), planes = in.one_of({1, 2, 3, 4});
    c.set(5, bytes_per_line);
    c.set(6, height);
    c.set(7, planes);
    // At most four planes are read from the source.
    const uint32_t stored = std::min(planes, 4u);
    const uint8_t* planar = c.picture(in, 2, checked_size(stored, bytes_per_line, height));
    // A single line of bytes stands in for each plane the picture lacks.
    const uint8_t* filler = planes < 4 ? c.picture(in, 4, bytes_per_line) : nullptr;
    // Four planes of every row, stored without coding, set the largest output.
    const checked_u64 plain_size = checked_size(4, bytes_per_line, height);
    const uint8_t* out = c.buffer(in, 3, plain_size);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    if (*plain_size == 0) return;
    // The lines as they stand: four planes of each row, a missing plane the filler.
    const uint64_t plane_size = uint64_t(bytes_per_line) * height;
    std::vector<uint8_t> planes_expected(*plain_size);
    // With 2 planes, planes 2 and 3 of every row are expected to be the filler line.
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(planes_expected.data() + p * plane_size + uint64_t(y) * bytes_per_line,
                        p < stored ? planar + p * plane_size + uint64_t(y) * bytes_per_line : filler, bytes_per_line);
    // The module leaves its output length in word 8.
    const uint32_t length = c.word(8);
    // An output of exactly the plain size is read as plain lines, with row y's planes in order at
    // (y × 4 + p) × bytes_per_line. With 2 bytes per line, row 1 plane 3 starts at 14.
    if (length == *plain_size) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t p = 0; p < 4; ++p)
                if (!same_bytes(out + (uint64_t(y) * 4 + p) * bytes_per_line,
                                planes_expected.data() + p * plane_size + uint64_t(y) * bytes_per_line, bytes_per_line))
                    fail(c.name, "plain lines that are not the picture's");
        return;
    }
    // Coded: pcxload4 at eight pixels a byte gives the four planes back.
    Call back("pcxload4", 11);
    // The width is bytes_per_line × 8, so the decoder's plane row is exactly bytes_per_line: 3
    // bytes give width 24.
    back.set(5, bytes_per_line * 8);
    back.set(6, height);
    back.set(7, 4);
    back.set(8, bytes_per_line);
    // The line buffer is at least one byte, even for empty lines.
    back.set(4, host_address(back.memory(std::max(bytes_per_line, 1u))));
    const uint8_t* decoded = reverse_call(back, 2, {out, length}, 3, *plain_size);
    back.run();
    c.expect(back.error() == kHostError, "pcxload4 refuses what pcxstore4 wrote");
    c.expect(same_bytes(decoded, planes_expected.data(), *plain_size), "pcxload4 does not give the planes back");
}

inline void pcxstore8(Input& in)
{
    Call c("pcxstore8", 8);
    const uint32_t bytes_per_line = in.number(), height = in.number();
    c.set(4, bytes_per_line);
    c.set(5, height);
    const checked_u64 plain_size = checked_size(bytes_per_line, height);
    const uint8_t* rows = c.picture(in, 2, plain_size);
    // The room is the plain size plus one line.
    const uint8_t* out = c.buffer(in, 3, checked_add(plain_size, bytes_per_line));
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    if (*plain_size == 0) return;
    // The module leaves its output length in word 6. A plain-size output must be the rows
    // unchanged, and anything else is decoded.
    const uint32_t length = c.word(6);
    if (length == *plain_size) {
        c.expect(same_bytes(out, rows, length), "plain lines that are not the picture's");
        return;
    }
    Call back("pcxload8", 10);
    back.set(4, bytes_per_line);
    back.set(5, height);
    back.set(7, bytes_per_line);
    const uint8_t* decoded = reverse_call(back, 2, {out, length}, 3, *plain_size);
    back.run();
    c.expect(back.error() == kHostError, "pcxload8 refuses what pcxstore8 wrote");
    c.expect(same_bytes(decoded, rows, *plain_size), "pcxload8 does not give the rows back");
}

inline void pcxstore24(Input& in)
{
    Call c("pcxstore24", 8);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    const checked_u64 size = checked_size(3, width, height);
    const uint8_t* rgb = c.picture(in, 2, size);
    const uint8_t* out = c.buffer(in, 3, size);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // The output is always the plain size, as this module writes no codes.
    c.expect(c.word(6) == *size, "a length that is not the picture's");
    if (*size == 0) return;
    // Plain lines: the red bytes of a row, then its green, then its blue.
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x)
            for (uint64_t k = 0; k < 3; ++k)
                if (out[y * 3 * width + k * width + x] != rgb[(y * width + x) * 3 + k])
                    fail(c.name, "a byte in the wrong plane");
}

// --- Targa, WPG -------------------------------------------------------------------

inline void targa(Input& in, const char* name, uint32_t element_size, uint32_t pixels_per_element)
{
    Call c(name, 8);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    // Pixels are rounded up to whole elements: tgaload1 at width 10 needs 2 one-byte elements per
    // row.
    const uint64_t row_elements = (uint64_t(width) + pixels_per_element - 1) / pixels_per_element;
    c.buffer(in, 3, checked_size(row_elements, height, element_size));
    c.source(in, 2);
    c.run();
}

inline void tgaload1(Input& in) { targa(in, "tgaload1", 1, 8); }
inline void tgaload8(Input& in) { targa(in, "tgaload8", 1, 1); }
inline void tgaload16(Input& in) { targa(in, "tgaload16", 2, 1); }
inline void tgaload24(Input& in) { targa(in, "tgaload24", 3, 1); }

inline void wpgload1(Input& in)
{
    Call c("wpgload1", 9);
    const uint32_t width = in.number(), height = in.number(), planes = in.one_of({1, 2, 3, 4, 8});
    c.set(4, width);
    c.set(5, height);
    c.set(6, planes);
    // The destination is planar: the row bytes × height × planes.
    c.buffer(in, 3, checked_size(planar_row_bytes(width), height, planes));
    c.source(in, 2);
    c.run();
}

inline void wpg_chunky(Input& in, const char* name)
{
    Call c(name, 8);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    // The destination holds one byte per pixel.
    c.buffer(in, 3, checked_size(width, height));
    c.source(in, 2);
    c.run();
}

inline void wpgload4(Input& in) { wpg_chunky(in, "wpgload4"); }
inline void wpgload8(Input& in) { wpg_chunky(in, "wpgload8"); }

// --- RGB8, Photo-CD, DEEP ---------------------------------------------------------

inline void rgb8load(Input& in)
{
    Call c("rgb8load", 8);
    const uint32_t width = in.number(), height = in.number();
    const checked_u64 size = checked_size(3, width, height);
    // Without a number from the input, the flush value is the picture size truncated to 32 bits,
    // or 0 when the size overflowed.
    const uint32_t flush = in.maybe_number().value_or(uint32_t(size.value_or(0)));
    c.set(4, width);
    c.set(5, height);
    c.set(6, flush);
    c.buffer(in, 3, size);
    c.source(in, 2);
    c.run();
}

inline void rgb8store(Input& in)
{
    Call c("rgb8store", 8);
    const uint32_t width = in.number(), height = in.number();
    c.set(4, width);
    c.set(5, height);
    const checked_u64 size = checked_size(3, width, height);
    const uint8_t* rgb = c.picture(in, 2, size);
    // The records get four bytes per pixel of room.
    const uint8_t* records = c.buffer(in, 3, checked_size(4, width, height));
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    if (*size == 0) return;
    Call back("rgb8load", 8);
    back.set(4, width);
    back.set(5, height);
    // The flush value is set to the whole picture.
    back.set(6, uint32_t(*size));
    // The source length is the value rgb8store left in its word 6.
    const uint8_t* out = reverse_call(back, 2, {records, c.word(6)}, 3, *size);
    back.run();
    c.expect(back.error() == kHostError, "rgb8load refuses what rgb8store wrote");
    c.expect(same_bytes(out, rgb, *size), "rgb8load does not give the pixels back");
}

inline void yccconvert(Input& in)
{
    Call c("yccconvert", 10);
    const uint32_t width = in.number(), height = in.number();
    c.set(7, width);
    c.set(8, height);
    // Both luma buffers have width × height/2 bytes and both chroma buffers have half of each
    // side. An 8 × 6 picture gives 24 luma bytes, 12 chroma bytes and 144 output bytes.
    const checked_u64 luma = checked_size(width, height / 2), chroma = checked_size(width / 2, height / 2);
    c.buffer(in, 6, checked_size(3, width, height));
    c.picture(in, 2, luma);
    c.picture(in, 3, luma);
    c.picture(in, 4, chroma);
    c.picture(in, 5, chroma);
    c.run();
    // Odd sizes are truncated by the halvings above, so only even, non-empty pictures must be
    // accepted.
    if (c.sane && width % 2 == 0 && height % 2 == 0 && width > 0 && height > 0)
        c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

inline void deepload(Input& in)
{
    Call c("deepload", 9);
    const uint32_t width = in.number(), height = in.number(), extra = in.one_of({0, 1, 2, 3, 5});
    c.set(4, width);
    c.set(5, height);
    c.set(6, extra);
    // Each pixel takes 3 + extra bytes: extra 5 gives 8.
    c.buffer(in, 3, checked_size(width, checked_add(3, extra), height));
    c.source(in, 2);
    c.run();
}

// --- LZW --------------------------------------------------------------------------

inline void lzwpack(Input& in)
{
    Call c("lzwpack", 9);
    const uint32_t width = in.number(), height = in.number();
    const uint32_t code_size = in.one_of({8, 2, 3, 4, 5, 6, 7, 1, 0, 11, 12});
    const uint32_t flags = in.one_of({0, 64});
    const bool masked = in.one_of({1, 0}) != 0;  // pixels below 2^code size, as the contract asks
    c.set(4, width);
    c.set(5, height);
    c.set(6, code_size);
    c.set(7, flags);
    const checked_u64 count = checked_size(width, height);
    uint8_t* pixels = c.picture(in, 3, count);
    // Code sizes below 2 still mask to 2 bits: code size 1 keeps pixel values 0 to 3.
    const uint32_t bits = std::max(code_size, 2u);
    if (masked && bits < 8 && pixels != nullptr)
        for (uint32_t i = 0; i < shared_room(pixels); ++i) pixels[i] &= uint8_t((1u << bits) - 1);
    // Room for codes of 12 bits, one a pixel, and the sub-blocks' counts.
    const checked_u64 room = checked_add(checked_size(count, 2), 16);
    // Word 2 names a 4-byte cell that holds an address. It is set to the start of the output, and
    // after the run its value minus that start is taken as the byte count written.
    uint8_t* position = c.buffer(in, 2, 4);
    const Call::Placed out = c.place(in, room, false);  // named in the position variable
    const uint32_t start = out.address;
    // The start address is written only when the cell has room for a whole word.
    if (position != nullptr && shared_room(position) >= 4) host_set_word(position, 0, start);
    c.run();
    // The round trip needs masked pixels, codes of at most 11 bits and at least one pixel.
    if (!c.sane || !masked || bits > 11 || *count == 0) return;
    // This pair reports success as 0, not kHostError.
    c.expect(c.error() == 0, "refused buffers of the sizes asked for");
    const uint32_t written = host_word(position, 0) - start;
    Call back("lzwunpack", 10);
    back.set(4, width);
    back.set(5, height);
    // Bit 64 of the flags becomes the decoder's interlace word, 1 or 0.
    back.set(8, (flags & 64) != 0);
    uint8_t* decoded = reverse_call(back, 2, {out.memory, written}, 6, *count);
    // Words 3 and 7 mark the ends of the source and the destination, each start plus its length.
    back.set(3, back.word(2) + written);
    back.set(7, back.word(6) + uint32_t(*count));
    back.run();
    c.expect(back.error() == 0, "lzwunpack refuses what lzwpack wrote");
    c.expect(same_bytes(decoded, pixels, *count), "lzwunpack does not give the pixels back");
}

inline void lzwunpack(Input& in)
{
    Call c("lzwunpack", 10);
    const uint32_t width = in.number(), height = in.number(), interlaced = in.one_of({0, 1});
    c.set(4, width);
    c.set(5, height);
    c.set(8, interlaced);
    const std::optional<uint32_t> source_end = in.maybe_number(), destination_end = in.maybe_number();
    const checked_u64 size = checked_size(width, height);
    uint8_t* destination = c.buffer(in, 6, size);
    // The default destination end is its start plus the picture size, truncated to 32 bits.
    c.set(7, destination_end.value_or(c.word(6) + uint32_t(size.value_or(0))));
    const uint8_t* source = c.source(in, 2);
    // The default source end is its start plus the block's room, or the start alone when there is
    // no source.
    c.set(3, source_end.value_or(c.word(2) + (source ? shared_room(source) : 0)));
    c.run();
    (void)destination;
}

// --- colour reduction ---------------------------------------------------------------

inline void palette_dither(Input& in, const char* name)
{
    Call c(name, 7);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({1, 2, 3, 4, 5, 6, 7, 8});
    const uint32_t mode = in.one_of({0, 1, 2});
    c.set(5, mode);
    const checked_u64 pixels = checked_size(width, height);
    // The record in word 4 carries the width, height and depth at its words 2, 3 and 4.
    c.record(in, 4, {{2, width}, {3, height}, {4, depth}});
    c.buffer(in, 3, pixels);
    c.picture(in, 2, checked_size(pixels, 3));
    c.run();
    // A result of 0 is expected only for depths 1 to 8 and non-empty pictures.
    if (c.sane && depth >= 1 && depth <= 8 && width > 0 && height > 0)
        c.expect(c.error() == 0, "refused buffers of the sizes asked for");
}

inline void diffusedither(Input& in) { palette_dither(in, "diffusedither"); }
inline void mapdither(Input& in) { palette_dither(in, "mapdither"); }

inline void orderdither(Input& in)
{
    Call c("orderdither", 13);
    const uint32_t width = in.number(), height = in.number();
    const uint32_t red = in.number(), green = in.number(), blue = in.number(), scale = in.number();
    const uint32_t size = in.one_of({1, 2, 4, 8, 16, 3});
    c.set(4, width);
    c.set(5, height);
    c.set(6, red);
    c.set(7, green);
    c.set(8, blue);
    c.set(9, scale);
    c.set(10, size);
    const checked_u64 pixels = checked_size(width, height);
    c.buffer(in, 3, pixels);
    // The matrix: an array of row addresses, each row `size` thresholds.
    uint8_t* matrix = c.buffer(in, 11, checked_size(size, 4));
    // At most 32 row addresses are written, and no more than the words the matrix block holds. A
    // 4-entry matrix of 16 bytes gets 4.
    const uint32_t entries = std::min(matrix ? shared_room(matrix) / 4 : 0u, 32u);
    for (uint32_t i = 0; i < entries; ++i) {
        // Each row is placed on its own and filled from the input, and the row's address is put in
        // the matrix.
        host_set_word(matrix, i, c.place(in, checked_size(size, 4), true).address);
    }
    c.picture(in, 2, checked_size(pixels, 3));
    c.run();
}

inline void curvedither(Input& in)
{
    Call c("curvedither", 6);
    const uint32_t width = in.number(), height = in.number();
    // Both sides are rounded up to multiples of 16: width 17 gives 32.
    const uint64_t padded_width = (uint64_t(width) + 15) / 16 * 16, padded_height = (uint64_t(height) + 15) / 16 * 16;
    c.record(in, 4, {{2, width}, {3, height}, {4, 8}});
    c.buffer(in, 3, checked_size(padded_width, padded_height));
    const uint8_t* source = c.picture(in, 2, checked_size(width, height));
    c.run();
    if (c.sane && width > 0 && height > 0) c.expect(c.error() == 0, "refused buffers of the sizes asked for");
    (void)source;
}

inline void palettetune(Input& in)
{
    Call c("palettetune", 4);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({8, 1, 2, 4});
    const checked_u64 pixels = checked_size(width, height);
    uint8_t* record = c.record(in, 2, {{2, width}, {3, height}, {4, depth}});
    // The pixel buffer is placed apart, and its address and room go into record words 200 and 201.
    const Call::Placed placed = c.place(in, pixels, true);  // named in the record
    uint8_t* buffer = placed.memory;
    host_set_word(record, 200, placed.address);
    host_set_word(record, 201, buffer ? shared_room(buffer) : 0);
    // The old pixels are copied only when the buffer exists and its size is within kLargestBuffer.
    const std::vector<uint8_t> before = copy_of(buffer, pixels.value_or(0) <= kLargestBuffer && buffer ? shared_room(buffer) : 0);
    const std::vector<uint8_t> palette = copy_of(record + 24, 768);
    c.run();
    if (!c.sane || *pixels == 0) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    // Every pixel keeps its colour.
    for (uint64_t i = 0; i < *pixels; ++i)
        if (!same_bytes(record + 24 + 3 * buffer[i], palette.data() + 3 * before[i], 3))
            fail(c.name, "a pixel changed its colour");
}

// --- PICT: pictrender, in pict_driver.h --------------------------------------------

// --- geometry and filters ------------------------------------------------------------

// A picture record with a pixel buffer of the chosen size for `contract`
// bytes, filled from the data or cleared.
inline uint8_t* record_with_pixels(Call& c, Input& in, uint32_t word, uint32_t width, uint32_t height, uint32_t depth,
                                   checked_u64 contract, bool filled)
{
    // The record's address choice is read from the input before the pixels are placed.
    const Input::AddressChoice record_choice = in.address_choice();
    // In the 820-byte record, words 2, 3 and 4 hold the width, height and depth, and words 200 and
    // 201 hold the pixel block's address and room.
    uint8_t* record = c.memory(820);
    const Call::Placed pixels = c.place(in, contract, filled);
    host_set_word(record, 2, width);
    host_set_word(record, 3, height);
    host_set_word(record, 4, depth);
    host_set_word(record, 200, pixels.address);
    host_set_word(record, 201, pixels.memory ? shared_room(pixels.memory) : 0);
    c.set(word, c.address_for(record, record_choice));
    return record;
}

inline void rotation(Input& in, const char* name, uint32_t pixel_bytes)
{
    Call c(name, 8);
    const uint32_t sw = in.number(), sh = in.number(), dw = in.number(), dh = in.number();
    // Angles include a negative value wrapped to 32 bits.
    const uint32_t angle = in.one_of({30000, 0, 90000, 180000, 270000, 45000, uint32_t(-90000), 360000, 1});
    const uint32_t cx = in.number(), cy = in.number();
    c.set(4, angle);
    c.set(5, cx);
    c.set(6, cy);
    const uint32_t depth = pixel_bytes == 3 ? 24 : 8;
    // The destination record comes first with cleared pixels, then the source with pixels from the
    // input.
    record_with_pixels(c, in, 3, dw, dh, depth, checked_size(dw, dh, pixel_bytes), false);
    record_with_pixels(c, in, 2, sw, sh, depth, checked_size(sw, sh, pixel_bytes), true);
    c.run();
    if (c.sane) c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

inline void turntrue(Input& in) { rotation(in, "turntrue", 3); }
inline void turnindexed(Input& in) { rotation(in, "turnindexed", 1); }

inline void scaling(Input& in, const char* name, bool doubling)
{
    Call c(name, 8);
    const uint32_t width = in.number(), height = in.number(), depth = in.one_of({8, 24, 1, 4, 16, 32});
    c.set(4, width);
    c.set(5, height);
    c.set(6, depth);
    // Depths 16 and 32 take 0 bytes per pixel, so every size is 0 and no result is expected.
    const uint32_t pixel_bytes = depth <= 8 ? 1 : depth == 24 ? 3 : 0;
    const checked_u64 destination =
        doubling ? checked_size(4, width, height, pixel_bytes) : checked_size(width / 2, height / 2, pixel_bytes);
    c.buffer(in, 3, destination);
    c.picture(in, 2, checked_size(width, height, pixel_bytes));
    c.run();
    if (c.sane && pixel_bytes != 0) c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
}

inline void doublesize(Input& in) { scaling(in, "doublesize", true); }
inline void halfsize(Input& in) { scaling(in, "halfsize", false); }

// crispen and soften: the margins (row 0, the last two rows, pixel 0 and
// the last two pixels of a row) are never written.
inline void filter(Input& in, const char* name)
{
    Call c(name, 5);
    const uint32_t width = in.number(), height = in.number();
    const checked_u64 size = checked_size(3, width, height);
    // The destination's pixels start cleared, so any non-zero margin byte was written by the call.
    uint8_t* to = record_with_pixels(c, in, 3, width, height, 24, size, false);
    record_with_pixels(c, in, 2, width, height, 24, size, true);
    c.run();
    if (!c.sane) return;
    c.expect(c.error() == kHostError, "refused buffers of the sizes asked for");
    if (*size == 0) return;
    const auto* out = static_cast<const uint8_t*>(shared_pointer(host_word(to, 200)));
    const uint64_t row = 3 * uint64_t(width);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t i = 0; i < row; ++i) {
            // With width 5 a row has 15 bytes, so inside bytes are i = 3 to 8 and rows 1 to height
            // - 3. Pictures under 4 × 4 must stay all zero.
            const bool inside = width >= 4 && height >= 4 && y >= 1 && y + 2 < height && i >= 3 && i + 6 < row;
            if (!inside && out[y * row + i] != 0) fail(c.name, "a margin byte was written");
        }
}

inline void crispen(Input& in) { filter(in, "crispen"); }
inline void soften(Input& in) { filter(in, "soften"); }

} // namespace drivers

// A harness: its name (the module's), the driver, and the modules it loads.
struct Target {
    const char* name;
    void (*drive)(Input&);
    std::vector<const char*> modules;
};

inline const std::vector<Target>& targets()
{
    using namespace drivers;
    // Each encoder or converter also names the module its reverse call runs. The table is built
    // once, on the first call.
    static const std::vector<Target> table = {
        {"chunkytoplanes", chunkytoplanes, {"chunkytoplanes", "planestochunky"}},
        {"planestochunky", planestochunky, {"planestochunky", "chunkytoplanes"}},
        {"truetoplanes", truetoplanes, {"truetoplanes", "planestotrue"}},
        {"planestotrue", planestotrue, {"planestotrue", "truetoplanes"}},
        {"rununpack", rununpack, {"rununpack"}},
        {"runpack", runpack, {"runpack", "rununpack"}},
        {"pbmload", pbmload, {"pbmload"}},
        {"pbmstore", pbmstore, {"pbmstore", "pbmload"}},
        {"hamexpand", hamexpand, {"hamexpand"}},
        {"hamsix", hamsix, {"hamsix"}},
        {"hameight", hameight, {"hameight"}},
        {"hamsixfast", hamsixfast, {"hamsixfast"}},
        {"hameightfast", hameightfast, {"hameightfast"}},
        {"bmpstore", bmpstore, {"bmpstore", "bmpload"}},
        {"bmpload", bmpload, {"bmpload"}},
        {"bmprunload", bmprunload, {"bmprunload"}},
        {"pcxload4", pcxload4, {"pcxload4"}},
        {"pcxload8", pcxload8, {"pcxload8"}},
        {"pcxload24", pcxload24, {"pcxload24"}},
        {"pcxstore4", pcxstore4, {"pcxstore4", "pcxload4"}},
        {"pcxstore8", pcxstore8, {"pcxstore8", "pcxload8"}},
        {"pcxstore24", pcxstore24, {"pcxstore24"}},
        {"tgaload1", tgaload1, {"tgaload1"}},
        {"tgaload8", tgaload8, {"tgaload8"}},
        {"tgaload16", tgaload16, {"tgaload16"}},
        {"tgaload24", tgaload24, {"tgaload24"}},
        {"wpgload1", wpgload1, {"wpgload1"}},
        {"wpgload4", wpgload4, {"wpgload4"}},
        {"wpgload8", wpgload8, {"wpgload8"}},
        {"rgb8load", rgb8load, {"rgb8load"}},
        {"rgb8store", rgb8store, {"rgb8store", "rgb8load"}},
        {"yccconvert", yccconvert, {"yccconvert"}},
        {"deepload", deepload, {"deepload"}},
        {"lzwpack", lzwpack, {"lzwpack", "lzwunpack"}},
        {"lzwunpack", lzwunpack, {"lzwunpack"}},
        {"diffusedither", diffusedither, {"diffusedither"}},
        {"mapdither", mapdither, {"mapdither"}},
        {"orderdither", orderdither, {"orderdither"}},
        {"curvedither", curvedither, {"curvedither"}},
        {"palettetune", palettetune, {"palettetune"}},
        {"pictrender", pictrender, {"pictrender"}},
        {"turntrue", turntrue, {"turntrue"}},
        {"turnindexed", turnindexed, {"turnindexed"}},
        {"doublesize", doublesize, {"doublesize"}},
        {"halfsize", halfsize, {"halfsize"}},
        {"crispen", crispen, {"crispen"}},
        {"soften", soften, {"soften"}},
    };
    return table;
}

inline const Target* find_target(const char* name)
{
    // A linear search by name, which gives null for an unknown name.
    for (const Target& t : targets())
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

} // namespace fuzz

// The planar bitmap, shared by the planar, ByteRun1 and codec kernels.
//
// Planes lie one after another, plane 0 first; a plane is `height` rows of
// (width + 7) / 8 bytes; pixel x of a row is bit 7 - x % 8 of byte x / 8, so
// the leftmost pixel is the most significant bit. Plane k holds bit k of a
// palette index; a true-colour bitmap has 24 planes, bits 0 to 7 of red in
// planes 0 to 7, of green in 8 to 15, of blue in 16 to 23.
//
// Eight pixels and eight planes meet in an 8 x 8 bit matrix: the bytes of
// eight pixels, stacked, turned on their side, are the bytes of eight planes.
// The plain converters below do that a group of eight pixels at a time; the
// fast ones (`_fast`) take 128 pixels at once in vectors (simd.h): sixteen
// groups side by side, one byte of each in a vector, turned in three steps
// that swap blocks of bits between vectors, and the plain ones do the rest of
// a row. Both only ever set bits in their output, as the host clears it
// first, and give the same bytes; the fast ones read all 128 pixels (or
// their 16 bytes of each plane) before they write, so their callers give
// them only buffers apart.
#pragma once

#include <cstdint>

#include "kernels/common/simd.h"

inline uint64_t planar_row_bytes(uint32_t width) { return (uint64_t(width) + 7) / 8; }

// Transposes the 8 x 8 bit matrix whose row r is byte 7 - r of `x` (row 0 the
// most significant byte) and whose column c is bit 7 - c of that byte.
inline uint64_t transpose_bits_8x8(uint64_t x)
{
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// The bytes of up to eight pixels, `Stride` bytes apart, stacked into one
// matrix word (pixel 0 in the most significant byte); missing pixels are 0.
template <unsigned Stride>
inline uint64_t stack_pixels(const uint8_t* pixels, uint32_t count)
{
    uint64_t x = 0;
    for (uint32_t i = 0; i < count; ++i) x |= uint64_t(pixels[i * Stride]) << (56 - 8 * i);
    return x;
}

// Spreads one row of `width` pixel bytes, `Stride` bytes apart, over the
// matching rows of `planes` planes (at most 8): bit k of pixel x sets bit
// 7 - x % 8 of byte x / 8 in plane_rows[k]. Bits of a pixel byte at and above
// `planes` are not looked at. A non-zero `FixedPlanes` stands for `planes`, so
// that the common depth gets a loop the compiler can unroll.
template <unsigned Stride, uint32_t FixedPlanes = 0>
inline void planes_from_pixel_row(const uint8_t* pixels, uint32_t width, uint8_t* const* plane_rows, uint32_t planes)
{
    if (FixedPlanes == 0 && planes == 8) return planes_from_pixel_row<Stride, 8>(pixels, width, plane_rows, 8);
    const uint32_t count = FixedPlanes ? FixedPlanes : planes;
    // A local copy of the row pointers: byte stores could alias the caller's.
    uint8_t* rows[8] = {};
    for (uint32_t k = 0; k < count; ++k) rows[k] = plane_rows[k];
    const uint32_t groups = (width + 7) / 8;
    for (uint32_t g = 0; g < groups; ++g) {
        // Full groups take the constant count, so the gather becomes one load.
        const bool full = g + 1 < groups || width % 8 == 0;
        const uint8_t* group = pixels + 8 * g * Stride;
        const uint64_t x = transpose_bits_8x8(full ? stack_pixels<Stride>(group, 8) : stack_pixels<Stride>(group, width % 8));
        for (uint32_t k = 0; k < count; ++k) rows[k][g] |= uint8_t(x >> (8 * k));
    }
}

// The reverse: gathers bit 7 - x % 8 of byte x / 8 of each of `planes` plane
// rows (at most 8) into bit k of pixel byte x, `Stride` bytes apart.
template <unsigned Stride, uint32_t FixedPlanes = 0>
inline void pixel_row_from_planes(const uint8_t* const* plane_rows, uint32_t planes, uint32_t width, uint8_t* pixels)
{
    if (FixedPlanes == 0 && planes == 8) return pixel_row_from_planes<Stride, 8>(plane_rows, 8, width, pixels);
    const uint32_t count = FixedPlanes ? FixedPlanes : planes;
    const uint8_t* rows[8] = {};
    for (uint32_t k = 0; k < count; ++k) rows[k] = plane_rows[k];
    const uint32_t groups = (width + 7) / 8;
    for (uint32_t g = 0; g < groups; ++g) {
        uint64_t x = 0;
        for (uint32_t k = 0; k < count; ++k) x |= uint64_t(rows[k][g]) << (8 * k);
        x = transpose_bits_8x8(x);
        uint8_t* out = pixels + 8 * g * Stride;
        if (g + 1 < groups || width % 8 == 0) {
            for (uint32_t i = 0; i < 8; ++i) out[i * Stride] |= uint8_t(x >> (56 - 8 * i));
        } else {
            for (uint32_t i = 0; i < width % 8; ++i) out[i * Stride] |= uint8_t(x >> (56 - 8 * i));
        }
    }
}

#if KERNEL_SIMD
// The 8 x 8 bit matrices of 16 groups at once: byte g of vector r is row r
// of group g's matrix, bit c its column c. Afterwards byte g of vector c
// holds column c of the matrix, bit r of it row r: blocks of 4, 2 and 1 bits
// change places across the diagonal. Shifts of whole 64-bit lanes serve, as
// the masks keep every bit in its byte.
inline void transpose_bit_rows(u8x16 (&s)[8])
{
    const auto swap = [&](unsigned a, unsigned b, unsigned d, uint64_t mask) {
        u64x2 x = (u64x2)s[a], y = (u64x2)s[b];
        const u64x2 t = ((x >> d) ^ y) & mask;
        y ^= t;
        x ^= t << d;
        s[a] = (u8x16)x;
        s[b] = (u8x16)y;
    };
    for (unsigned j = 0; j < 4; ++j) swap(j, j + 4, 4, 0x0F0F0F0F0F0F0F0Full);
    for (unsigned j : {0u, 1u, 4u, 5u}) swap(j, j + 2, 2, 0x3333333333333333ull);
    for (unsigned j : {0u, 2u, 4u, 6u}) swap(j, j + 1, 1, 0x5555555555555555ull);
}

// Pixel bytes of 16 groups (byte g of pixels[i] is pixel i of group g) into
// the 16 bytes of `count` planes (planes[k]).
inline void planes_of_groups(const u8x16 (&pixels)[8], u8x16 (&planes)[8])
{
    for (unsigned j = 0; j < 8; ++j) planes[j] = pixels[7 - j];
    transpose_bit_rows(planes);
}

// The reverse: 16 bytes of each of eight planes into the pixel bytes of
// their 16 groups.
inline void groups_of_planes(const u8x16 (&planes)[8], u8x16 (&pixels)[8])
{
    u8x16 s[8];
    for (unsigned k = 0; k < 8; ++k) s[k] = planes[k];
    transpose_bit_rows(s);
    for (unsigned i = 0; i < 8; ++i) pixels[i] = s[7 - i];
}

// OR-s `v` into the 16 bytes at p.
inline void or_store16(uint8_t* p, u8x16 v) { store16(p, load16(p) | v); }
#endif

// planes_from_pixel_row<1> in blocks of 128 pixels, then plainly for the rest.
template <uint32_t FixedPlanes = 0>
inline void planes_from_pixel_row_fast(const uint8_t* pixels, uint32_t width, uint8_t* const* plane_rows,
                                       uint32_t planes)
{
    if (FixedPlanes == 0 && planes == 8) return planes_from_pixel_row_fast<8>(pixels, width, plane_rows, 8);
    const uint32_t count = FixedPlanes ? FixedPlanes : planes;
    uint8_t* rows[8] = {};
    for (uint32_t k = 0; k < count; ++k) rows[k] = plane_rows[k];
    uint32_t done = 0;
#if KERNEL_SIMD
    for (; width - done >= 128; done += 128) {
        u8x16 v[8], p[8];
        for (unsigned j = 0; j < 8; ++j) v[j] = load16(pixels + done + 16 * j);
        interleave_rounds(v, 4);
        planes_of_groups(v, p);
        for (uint32_t k = 0; k < count; ++k) or_store16(rows[k] + done / 8, p[k]);
    }
#endif
    for (uint32_t k = 0; k < count; ++k) rows[k] += done / 8;
    planes_from_pixel_row<1, FixedPlanes>(pixels + done, width - done, rows, count);
}

// pixel_row_from_planes<1> in blocks of 128 pixels, then plainly for the rest.
template <uint32_t FixedPlanes = 0>
inline void pixel_row_from_planes_fast(const uint8_t* const* plane_rows, uint32_t planes, uint32_t width,
                                       uint8_t* pixels)
{
    if (FixedPlanes == 0 && planes == 8) return pixel_row_from_planes_fast<8>(plane_rows, 8, width, pixels);
    const uint32_t count = FixedPlanes ? FixedPlanes : planes;
    const uint8_t* rows[8] = {};
    for (uint32_t k = 0; k < count; ++k) rows[k] = plane_rows[k];
    uint32_t done = 0;
#if KERNEL_SIMD
    for (; width - done >= 128; done += 128) {
        u8x16 p[8] = {}, v[8];
        for (uint32_t k = 0; k < count; ++k) p[k] = load16(rows[k] + done / 8);
        groups_of_planes(p, v);
        interleave_rounds(v, 3);
        for (unsigned j = 0; j < 8; ++j) or_store16(pixels + done + 16 * j, v[j]);
    }
#endif
    for (uint32_t k = 0; k < count; ++k) rows[k] += done / 8;
    pixel_row_from_planes<1, FixedPlanes>(rows, count, width - done, pixels + done);
}

// A true-colour row (red, green, blue bytes) into 24 plane rows: planes 0 to
// 7 take the bits of red, 8 to 15 of green, 16 to 23 of blue; what
// planes_from_pixel_row<3> does for each colour, 128 pixels at a time.
// Sixteen groups of eight pixels are sixteen rows of 24 bytes: their first 16
// bytes turn as a 16 x 16 byte matrix, their last 8 as 128 bytes taken every
// eighth, so that byte g of column 3i + c is colour c of pixel i of group g.
inline void planes_from_rgb_row_fast(const uint8_t* rgb, uint32_t width, uint8_t* const* plane_rows)
{
    uint8_t* rows[24];
    for (uint32_t k = 0; k < 24; ++k) rows[k] = plane_rows[k];
    uint32_t done = 0;
#if KERNEL_SIMD
    for (; width - done >= 128; done += 128) {
        const uint8_t* block = rgb + 3 * uint64_t(done);
        u8x16 head[16], tail[8];
        for (unsigned g = 0; g < 16; ++g) head[g] = load16(block + 24 * g);
        for (unsigned h = 0; h < 8; ++h) {
            uint64_t first, second;
            std::memcpy(&first, block + 48 * h + 16, 8);
            std::memcpy(&second, block + 48 * h + 40, 8);
            tail[h] = (u8x16)u64x2{first, second};
        }
        interleave_rounds(head, 4);
        interleave_rounds(tail, 4);
        for (unsigned c = 0; c < 3; ++c) {
            u8x16 v[8], p[8];
            for (unsigned i = 0; i < 8; ++i) v[i] = 3 * i + c < 16 ? head[3 * i + c] : tail[3 * i + c - 16];
            planes_of_groups(v, p);
            for (unsigned k = 0; k < 8; ++k) or_store16(rows[8 * c + k] + done / 8, p[k]);
        }
    }
#endif
    for (uint32_t c = 0; c < 3; ++c) {
        uint8_t* rest[8];
        for (uint32_t k = 0; k < 8; ++k) rest[k] = rows[8 * c + k] + done / 8;
        planes_from_pixel_row<3, 8>(rgb + 3 * uint64_t(done) + c, width - done, rest, 8);
    }
}

// The reverse of planes_from_rgb_row_fast: 24 plane rows into a true-colour row.
inline void rgb_row_from_planes_fast(const uint8_t* const* plane_rows, uint32_t width, uint8_t* rgb)
{
    const uint8_t* rows[24];
    for (uint32_t k = 0; k < 24; ++k) rows[k] = plane_rows[k];
    uint32_t done = 0;
#if KERNEL_SIMD
    for (; width - done >= 128; done += 128) {
        u8x16 head[16], tail[8];
        for (unsigned c = 0; c < 3; ++c) {
            u8x16 p[8], v[8];
            for (unsigned k = 0; k < 8; ++k) p[k] = load16(rows[8 * c + k] + done / 8);
            groups_of_planes(p, v);
            for (unsigned i = 0; i < 8; ++i) (3 * i + c < 16 ? head[3 * i + c] : tail[3 * i + c - 16]) = v[i];
        }
        interleave_rounds(head, 4);
        interleave_rounds(tail, 3);
        uint8_t* block = rgb + 3 * uint64_t(done);
        for (unsigned g = 0; g < 16; ++g) or_store16(block + 24 * g, head[g]);
        for (unsigned h = 0; h < 8; ++h) {
            const u64x2 pieces = (u64x2)tail[h];
            for (unsigned half = 0; half < 2; ++half) {
                uint64_t bytes;
                std::memcpy(&bytes, block + 48 * h + 24 * half + 16, 8);
                bytes |= pieces[half];
                std::memcpy(block + 48 * h + 24 * half + 16, &bytes, 8);
            }
        }
    }
#endif
    for (uint32_t c = 0; c < 3; ++c) {
        const uint8_t* rest[8];
        for (uint32_t k = 0; k < 8; ++k) rest[k] = rows[8 * c + k] + done / 8;
        pixel_row_from_planes<3, 8>(rest, 8, width - done, rgb + 3 * uint64_t(done) + c);
    }
}

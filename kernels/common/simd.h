// Vectors of 16 bytes for the kernels' fast paths, from the compiler's own
// vector extensions (GCC and clang `vector_size` types and shuffle builtins),
// so every target the compilers know gets them, lowered to its own
// instructions. One x86 instruction that the extensions cannot express (a
// byte mask) is taken where x86 is the target, beside the portable way of
// doing the same. Where a compiler has no such extensions,
// KERNEL_SIMD is 0 and the modules keep to their plain routines, which stay
// in every case as the reference the fast paths are tested against.
//
// Loads and stores go through memcpy: any address will do, and nothing is
// read or written but the 16 bytes named.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// They are taken where the target has registers of 16 bytes; elsewhere the
// compiler would work them out piece by piece, more slowly than the plain
// routines.
#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__))
#define KERNEL_SIMD 1

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint64_t u64x2 __attribute__((vector_size(16)));

inline u8x16 load16(const uint8_t* p)
{
    u8x16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline void store16(uint8_t* p, u8x16 v) { std::memcpy(p, &v, 16); }

// `n` bytes from `from` to `to`, and not one more, in stores of 16 (8, 4)
// bytes, the last of them overlapping the one before.
inline void copy_exactly(uint8_t* to, const uint8_t* from, uint64_t n)
{
    if (n >= 16) {
        for (uint64_t k = 0; k + 16 < n; k += 16) store16(to + k, load16(from + k));
        store16(to + n - 16, load16(from + n - 16));
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        for (uint64_t k = 0; k < n; ++k) to[k] = from[k];
    }
}

// 16 copies of a byte.
inline u8x16 splat16(uint8_t byte)
{
    u8x16 v = {};
    return v + byte;
}

// `n` copies of a byte from `to` on, and not one more.
inline void fill_exactly(uint8_t* to, uint8_t byte, uint64_t n)
{
    if (n >= 16) {
        const u8x16 v = splat16(byte);
        for (uint64_t k = 0; k + 16 < n; k += 16) store16(to + k, v);
        store16(to + n - 16, v);
    } else {
        const uint64_t eight = 0x0101010101010101ull * byte;
        if (n >= 8) {
            std::memcpy(to, &eight, 8);
            std::memcpy(to + n - 8, &eight, 8);
        } else if (n >= 4) {
            std::memcpy(to, &eight, 4);
            std::memcpy(to + n - 4, &eight, 4);
        } else {
            for (uint64_t k = 0; k < n; ++k) to[k] = byte;
        }
    }
}

// Bytes of `v` at or above `limit`: 0xFF each, the others 0.
inline u8x16 at_or_above(u8x16 v, uint8_t limit) { return (u8x16)(v >= splat16(limit)); }

// Which bytes of a vector of 0x00 and 0xFF bytes are 0xFF: bit j set when
// byte j (in memory order) is. The portable way: each half's eight bytes, cut
// to their low bits, are gathered into its top byte by one multiplication:
// byte i times the byte 2^(7 - i) of the factor lands on bit 56 + i, and no
// other product reaches those bits or carries into them.
inline uint32_t byte_mask_portable(u8x16 marks)
{
    const u64x2 w = (u64x2)(marks & splat16(1));
    const auto gather = [](uint64_t x) {
        if (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        return uint32_t((x * 0x0102040810204080ull) >> 56);
    };
    return gather(w[0]) | gather(w[1]) << 8;
}

// x86 has an instruction for it: the top bit of each byte, which is the same
// bit here.
inline uint32_t byte_mask(u8x16 marks)
{
#if defined(__SSE2__)
    typedef char c8x16 __attribute__((vector_size(16)));
    return uint32_t(__builtin_ia32_pmovmskb128((c8x16)marks));
#else
    return byte_mask_portable(marks);
#endif
}

// 16 bytes picked from the 32 of a and b (a's bytes 0 to 15, b's 16 to 31).
#if __has_builtin(__builtin_shufflevector)
#define SIMD_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SIMD_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, u8x16{__VA_ARGS__})
#endif

// The bytes of the low (high) halves of a and b, taken in turn: a0 b0 a1 b1 ...
inline u8x16 interleave_low(u8x16 a, u8x16 b)
{
    return SIMD_SHUFFLE(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}

inline u8x16 interleave_high(u8x16 a, u8x16 b)
{
    return SIMD_SHUFFLE(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// The bytes of a vector moved `N` places down (byte i takes byte i + N,
// zeros coming in at the top) or up (byte i takes byte i - N): whole-vector
// byte shifts, one instruction on every target that has vectors.
template <unsigned N>
inline u8x16 shift_down(u8x16 v)
{
    const u8x16 zero = {};
    return SIMD_SHUFFLE(v, zero, N, N + 1, N + 2, N + 3, N + 4, N + 5, N + 6, N + 7, N + 8, N + 9, N + 10, N + 11,
                        N + 12, N + 13, N + 14, N + 15);
}

template <unsigned N>
inline u8x16 shift_up(u8x16 v)
{
    const u8x16 zero = {};
    return SIMD_SHUFFLE(zero, v, 16 - N, 17 - N, 18 - N, 19 - N, 20 - N, 21 - N, 22 - N, 23 - N, 24 - N, 25 - N,
                        26 - N, 27 - N, 28 - N, 29 - N, 30 - N, 31 - N);
}

// One round of pairing the first half of `N` vectors with the second: vectors
// j and j + N/2 give vectors 2j (their low halves interleaved) and 2j + 1
// (their high halves). Rounds of it rearrange bytes across vectors:
// - with N = 16, four rounds transpose a 16 x 16 byte matrix (byte m of
//   vector g becomes byte g of vector m);
// - with N = 8, four rounds take 128 bytes in order (byte b of vector j is
//   byte 16j + b) to every eighth byte (byte g of vector i is byte 8g + i),
//   and three rounds take them back.
template <unsigned N>
inline void interleave_round(u8x16 (&v)[N])
{
    u8x16 out[N];
    for (unsigned j = 0; j < N / 2; ++j) {
        out[2 * j] = interleave_low(v[j], v[j + N / 2]);
        out[2 * j + 1] = interleave_high(v[j], v[j + N / 2]);
    }
    for (unsigned j = 0; j < N; ++j) v[j] = out[j];
}

template <unsigned N>
inline void interleave_rounds(u8x16 (&v)[N], unsigned rounds)
{
    for (unsigned r = 0; r < rounds; ++r) interleave_round(v);
}

#else
#define KERNEL_SIMD 0
#endif

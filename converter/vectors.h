// 16-byte vectors of the compiler's own extensions (GCC and clang
// `vector_size` types and shuffle builtins) for the converter's fast rows:
// no processor's intrinsics, so every target of the two compilers gets them
// in its own instructions. They are taken where the target has registers of
// 16 bytes (elsewhere the compiler would work them out piece by piece, more
// slowly than the plain rows): otherwise QUILMO_VECTORS is 0 and the plain
// rows do all the work, as in the 32-bit Windows build, whose baseline
// processor has no SSE2.
#pragma once

#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__))
#define QUILMO_VECTORS 1

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint64_t Words2 __attribute__((vector_size(16)));

inline Bytes16 Load16(const std::uint8_t* p)
{
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline void Store16(std::uint8_t* p, Bytes16 v)
{
    std::memcpy(p, &v, 16);
}

#if __has_builtin(__builtin_shufflevector)
#define QUILMO_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QUILMO_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Bytes16{__VA_ARGS__})
#endif

// The bytes of a vector moved N places down (byte i takes byte i + N, zeros
// coming in at the top) or up (byte i takes byte i - N): whole-vector byte
// shifts, which every target does in one instruction.
template <unsigned N>
inline Bytes16 Down(Bytes16 v)
{
    const Bytes16 zero = {};
    return QUILMO_SHUFFLE(v, zero, N, N + 1, N + 2, N + 3, N + 4, N + 5, N + 6, N + 7, N + 8, N + 9, N + 10, N + 11,
                          N + 12, N + 13, N + 14, N + 15);
}

template <unsigned N>
inline Bytes16 Up(Bytes16 v)
{
    const Bytes16 zero = {};
    return QUILMO_SHUFFLE(zero, v, 16 - N, 17 - N, 18 - N, 19 - N, 20 - N, 21 - N, 22 - N, 23 - N, 24 - N, 25 - N,
                          26 - N, 27 - N, 28 - N, 29 - N, 30 - N, 31 - N);
}

// One round of pairing the first half of N vectors with the second: vectors
// j and j + N/2 give 2j (their low halves, byte by byte in turn) and 2j + 1
// (their high halves). With N = 16, four rounds turn a 16 x 16 byte matrix;
// with N = 8, three rounds take vector i's byte g, for 16 groups of eight
// bytes, to byte 8g + i of 128 bytes in order.
template <unsigned N>
inline void PairRounds(Bytes16 (&v)[N], unsigned rounds)
{
    for (unsigned r = 0; r < rounds; ++r) {
        Bytes16 out[N];
        for (unsigned j = 0; j < N / 2; ++j) {
            out[2 * j] = QUILMO_SHUFFLE(v[j], v[j + N / 2], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
            out[2 * j + 1] =
                QUILMO_SHUFFLE(v[j], v[j + N / 2], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        }
        for (unsigned j = 0; j < N; ++j)
            v[j] = out[j];
    }
}

// Sixteen 8 x 8 bit matrices side by side: byte g of vector r is row r of
// matrix g. Afterwards byte g of vector c is its column c (bit r of it row
// r). Blocks of 4, 2 and 1 bits change places across the diagonal; whole
// 64-bit lanes shift, as the masks keep every bit in its byte.
inline void TurnBitMatrices(Bytes16 (&s)[8])
{
    const auto swap = [&](unsigned a, unsigned b, unsigned d, std::uint64_t mask) {
        Words2 x = (Words2)s[a], y = (Words2)s[b];
        const Words2 t = ((x >> d) ^ y) & mask;
        y ^= t;
        x ^= t << d;
        s[a] = (Bytes16)x;
        s[b] = (Bytes16)y;
    };
    for (unsigned j = 0; j < 4; ++j)
        swap(j, j + 4, 4, 0x0F0F0F0F0F0F0F0Full);
    for (unsigned j : {0u, 1u, 4u, 5u})
        swap(j, j + 2, 2, 0x3333333333333333ull);
    for (unsigned j : {0u, 2u, 4u, 6u})
        swap(j, j + 1, 1, 0x5555555555555555ull);
}

// Sixteen bytes of each of eight planes (plane k in planes[k]) as the 128
// pixel bytes they make, in order, 16 at a time in pixels[0..7]: bit k of a
// pixel byte from plane k, the leftmost pixel in a plane byte's top bit.
inline void PixelsOfPlanes(const Bytes16 (&planes)[8], Bytes16 (&pixels)[8])
{
    Bytes16 s[8];
    for (unsigned k = 0; k < 8; ++k)
        s[k] = planes[k];
    TurnBitMatrices(s);
    for (unsigned i = 0; i < 8; ++i)
        pixels[i] = s[7 - i];
    PairRounds(pixels, 3);
}
#else
#define QUILMO_VECTORS 0
#endif

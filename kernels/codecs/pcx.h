// The PCX run-length line, shared by the PCX decoders and encoders (and by
// the DEEP decoder, whose rows use the same coding).
//
// A byte 0xC0 to 0xFF is a run byte: its low six bits count how often the
// byte after it repeats. Any other byte stands for itself. A scan line is one
// coded line per plane, each decoding to exactly `length` bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "kernels/common/buffers.h"
#include "kernels/common/simd.h"

#if KERNEL_SIMD
// Which of 32 source bytes are the values of runs. Bit j of `high` is set
// for a byte 0xC0 or above at j; `skip` is 1 when byte 0 is the value of a
// run byte before them. A run byte takes the byte after it, whatever that
// is, so in a stretch of high bytes that begins with a code, the bytes at
// even places from its start are run bytes and those at odd places their
// values, and so is the byte after the stretch when it is long by an odd
// count. Every stretch begins with a code but one at byte 0 after a run
// byte, which then begins at byte 1. Adding 1 at the first byte of each
// stretch that begins at an even place carries through it and sets the byte
// after it: XOR-ed with `high`, the stretch and that byte, whose odd places
// are the values; the same for the stretches that begin at odd places. Bit
// 32 is set when byte 31 is a run byte.
inline uint64_t pcx_run_values(uint64_t high, uint64_t skip)
{
    high &= ~skip;
    const uint64_t first = high & ~(high << 1);
    const uint64_t after_even = ((high + (first & 0x55555555u)) ^ high) & 0xAAAAAAAAu;
    const uint64_t after_odd = ((high + (first & 0xAAAAAAAAu)) ^ high) & 0x155555555u;
    return after_even | after_odd | skip;
}

// Taking marked bytes out of eight held in a 64-bit word (byte k in bits
// 8k up, as little-endian machines load them): which bytes stay, and which
// move down by 1, 2 and 4 places in turn. A byte goes down by the number of
// marked bytes before it, one power of two at a time, the low ones first, so
// that no byte ever lands where another still is.
struct PcxSqueeze {
    uint64_t live;
    uint64_t move[3];
    uint32_t kept;
};

constexpr std::array<PcxSqueeze, 256> pcx_squeeze_table()
{
    std::array<PcxSqueeze, 256> table{};
    for (uint32_t marked = 0; marked < 256; ++marked) {
        PcxSqueeze& squeeze = table[marked];
        uint32_t place[8] = {}, distance[8] = {};
        bool live[8] = {};
        uint32_t gone = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            live[k] = (marked >> k & 1) == 0;
            if (!live[k]) {
                ++gone;
                continue;
            }
            squeeze.live |= 0xFFull << 8 * k;
            place[k] = k;
            distance[k] = gone;
        }
        squeeze.kept = 8 - gone;
        for (uint32_t step = 0; step < 3; ++step)
            for (uint32_t k = 0; k < 8; ++k)
                if (live[k] && (distance[k] >> step & 1) != 0) {
                    squeeze.move[step] |= 0xFFull << 8 * place[k];
                    place[k] -= 1u << step;
                }
    }
    return table;
}

inline constexpr std::array<PcxSqueeze, 256> kPcxSqueeze = pcx_squeeze_table();

// The longest run the fast part below stages with the stretches around it
// (one store of 16 bytes), and the code that stands for it.
constexpr uint32_t kPcxStagedCount = 16;
constexpr uint8_t kPcxStagedRun = 0xC0 + kPcxStagedCount;

// The fast part of a line: 32 source bytes at a time, while 64 are left.
// Knowing where every run byte of a window is before decoding it, the
// decoder no longer waits for one code to learn where the next begins. The
// bytes between run bytes stand for themselves and go out as one stretch; a
// run of one byte (most of them, in a photograph) only leaves its run byte
// out of the stretches, its value going with the next; a short run joins
// them as its copies, and a longer one goes out by itself. Stretches and
// short runs are put together in `staged`, 16 bytes a store, each store
// overwriting what the one before wrote past its end, and go out exactly, as
// long runs do: a line that then ends early (the source running out)
// holds nothing the plain loop would not have stored. The window that fills
// the kept line ends the fast part, and `at` is left at a code.
inline void pcx_decode_fast(std::span<const uint8_t> source, uint64_t& at_in_source, uint8_t* out, uint32_t stride,
                            uint32_t& m_in_line, uint32_t inside)
{
    // Kept in locals: stores through `out` might touch the referenced ones.
    uint64_t at = at_in_source;
    uint32_t m = m_in_line;
    const auto leave = [&] {
        at_in_source = at;
        m_in_line = m;
    };
    const uint8_t* src = source.data();
    // A window's stretches and short runs, and what the last store writes
    // past them: at most 16 runs of 16 bytes, each from two source bytes.
    uint8_t staged[16 * 16 + 32];
    uint32_t n = 0;
    const auto flush = [&] {
        if (stride == 1) {
            copy_exactly(out + m, staged, n);
        } else {
            uint8_t* to = out + uint64_t(m) * stride;
            for (uint32_t k = 0; k < n; ++k, to += stride) *to = staged[k];
        }
        m += n;
        n = 0;
    };
    const auto fill = [&](uint8_t value, uint32_t count) {
        if (stride == 1) {
            fill_exactly(out + m, value, count);
        } else {
            uint8_t* to = out + uint64_t(m) * stride;
            for (uint32_t k = 0; k < count; ++k, to += stride) *to = value;
        }
        m += count;
    };
    // 1 when byte 0 of the window is the value of a run of one byte at the
    // end of the one before, to be stored with its first stretch.
    uint64_t pending = 0;
    while (source.size() - at >= 64) {
        const uint8_t* window = src + at;
        // Runs past 16 bytes (the most, in a flat picture) and the code
        // before one go alone: their bytes are what costs, not where the
        // codes begin. Whether the code before is a run byte is a coin toss
        // in a photograph, so its size is worked out without a branch: bits
        // 7 and 6 both set make a run byte.
        const uint8_t code = window[0];
        if ((pending == 0) & (code > kPcxStagedRun)) {
            const uint32_t count = code & 0x3Fu;
            if (m + count > inside) break;
            fill(window[1], count);
            at += 2;
            continue;
        }
        const uint32_t size = 1u + ((code & code << 1) >> 7 & 1u);
        if ((pending == 0) & (window[size] > kPcxStagedRun)) {
            const uint32_t count = size == 2 ? code & 0x3Fu : 1;
            if (m + count > inside) break;
            fill(window[size - 1], count);
            at += size;
            continue;
        }
        const u8x16 front = load16(window), back = load16(window + 16);
        const uint64_t high =
            byte_mask(at_or_above(front, 0xC0)) | uint64_t(byte_mask(at_or_above(back, 0xC0))) << 16;
        const uint64_t values = pcx_run_values(high, pending);
        const uint64_t runs = high & ~values;
        // Runs of other than one byte: run bytes but 0xC1.
        const auto one = [](u8x16 v) { return byte_mask((u8x16)(v == splat16(0xC1))); };
        const uint64_t longer = runs & ~(one(front) | uint64_t(one(back)) << 16);
        uint32_t next = 0;
        if (longer == 0 && m + 32 <= inside) {
            // Runs of one byte only, and room for all: the window without
            // its run bytes, eight bytes at a time where words are
            // little-endian and there are more than four of them; else
            // stretch after stretch, the window's end standing for a run
            // byte at 32 (few stretches are cheaper so).
            uint64_t fifth = runs;
            for (uint32_t k = 0; k < 4; ++k) fifth &= fifth - 1;
            if (std::endian::native == std::endian::little && fifth != 0) {
                // Each group is staged as a word of eight, the next group's
                // word covering what the one before put past its kept bytes.
                for (uint32_t k = 0; k < 32; k += 8) {
                    const PcxSqueeze& squeeze = kPcxSqueeze[runs >> k & 0xFF];
                    uint64_t word;
                    std::memcpy(&word, window + k, 8);
                    word &= squeeze.live;
                    for (uint32_t step = 0; step < 3; ++step) {
                        const uint64_t move = squeeze.move[step];
                        word = (word & ~move) | (word & move) >> (8u << step);
                    }
                    std::memcpy(staged + n, &word, 8);
                    n += squeeze.kept;
                }
            } else {
                for (uint64_t gaps = runs | 1ull << 32; gaps != 0; gaps &= gaps - 1) {
                    const uint32_t g = uint32_t(__builtin_ctzll(gaps));
                    store16(staged + n, load16(window + next));
                    store16(staged + n + 16, load16(window + next + 16));
                    n += g - next;
                    next = g + 1;
                }
            }
            flush();
            at += 32;
            pending = values >> 32;
            continue;
        }
        // Short runs are staged, long ones stored straight after what was
        // staged before them. A window that fills the kept line stops at the
        // code that does not fit, or within a stretch.
        uint32_t cut = 0;
        bool full = false;
        for (uint64_t gaps = runs; gaps != 0; gaps &= gaps - 1) {
            const uint32_t g = uint32_t(__builtin_ctzll(gaps));
            store16(staged + n, load16(window + next));
            store16(staged + n + 16, load16(window + next + 16));
            if (m + n + (g - next) > inside) {
                cut = next + (inside - m - n);
                n = inside - m;
                full = true;
                break;
            }
            n += g - next;
            next = g + 1;
            if ((longer >> g & 1) == 0) continue;
            const uint32_t count = window[g] & 0x3Fu;
            if (m + n + count > inside) {
                cut = g;
                full = true;
                break;
            }
            if (count <= kPcxStagedCount) {
                store16(staged + n, splat16(window[g + 1]));
                n += count;
            } else {
                flush();
                fill(window[g + 1], count);
            }
            next = g + 2;
        }
        if (!full && next < 32) {
            store16(staged + n, load16(window + next));
            store16(staged + n + 16, load16(window + next + 16));
            if (m + n + (32 - next) > inside) {
                cut = next + (inside - m - n);
                n = inside - m;
                full = true;
            } else {
                n += 32 - next;
                next = 32;
            }
        }
        flush();
        if (full) {
            at += cut - (values >> cut & 1);
            leave();
            return;
        }
        // The window ends past the value of a longer run at its end, or at
        // the value of a run of one, still to be stored.
        at += next;
        pending = next == 32 ? values >> 32 : 0;
    }
    at -= pending;
    leave();
}
#endif

// Decodes one line of `length` bytes from source[at] on. Decoded byte k goes
// to out[k * stride] while k is below `keep`; the rest are dropped. A run
// that passes the end of the line stores only its part inside and becomes
// the run of what is left, where the next line starts. Returns false when the
// source ends before the line is complete; what was decoded stays stored.
// `decoded`, when given, receives how many bytes of the line were decoded
// (stored while below `keep`). A line takes the fast path while far from its
// end, when `source` is all that may be read (`exact`, so that reading ahead
// stays in it) and lies apart from the output.
inline bool pcx_decode_line(std::span<uint8_t> source, uint64_t& at, uint32_t length, uint8_t* out,
                            uint32_t stride, uint32_t keep, bool exact = true, uint32_t* decoded = nullptr)
{
    uint32_t m = 0;
    const auto ends = [&](bool complete) {
        if (decoded != nullptr) *decoded = m;
        return complete;
    };

    // Well inside the kept part of the line, no run can reach its end: decode
    // without branching on what kind of byte comes, a byte of itself being a
    // run of one.
    const uint32_t inside = length < keep ? length : keep;
#if KERNEL_SIMD
    if (exact && buffers_apart(source.data(), source.size(), out, uint64_t(inside) * stride))
        pcx_decode_fast(source, at, out, stride, m, inside);
#endif
    while (uint64_t(m) + 63 <= inside && source.size() - at >= 2) {
        const uint8_t b = source[at];
        const bool run = b >= 0xC0;
        const uint32_t n = run ? b & 0x3Fu : 1u;
        const uint8_t value = run ? source[at + 1] : b;
        at += run ? 2 : 1;
        if (stride == 1 && n > 1) {
            std::memset(out + m, value, n);
        } else {
            for (uint32_t k = 0; k < n; ++k) out[uint64_t(m + k) * stride] = value;
        }
        m += n;
    }

    while (m < length) {
        if (at >= source.size()) return ends(false);
        const uint8_t b = source[at];
        if (b < 0xC0) {
            if (m < keep) out[uint64_t(m) * stride] = b;
            ++m;
            ++at;
            continue;
        }
        if (source.size() - at < 2) return ends(false);
        const uint8_t value = source[at + 1];
        uint32_t n = b & 0x3F;
        const uint32_t excess = n > length - m ? n - (length - m) : 0;
        n -= excess;
        for (uint32_t k = m; k < m + n && k < keep; ++k) out[uint64_t(k) * stride] = value;
        m += n;
        if (excess != 0) {
            source[at] = uint8_t(0xC0 | excess);  // the next line begins with the rest
        } else {
            at += 2;
        }
    }
    return ends(true);
}

// Byte k of three lines as pixel k of three bytes, at `out`. Sixteen pixels
// at a time: the bytes of the first two lines paired, the pairs and the
// third line's bytes made units of four bytes (the fourth 0), and each two
// units squeezed into six bytes of a 64-bit word, whose last two bytes the
// next word overwrites; plainly for the rest.
inline void pcx_interleave_three(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint32_t count,
                                 uint8_t* out)
{
    uint32_t k = 0;
#if KERNEL_SIMD
    const u8x16 zero = {};
    const auto pairs_low = [](u8x16 a, u8x16 b) {
        return SIMD_SHUFFLE(a, b, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
    };
    const auto pairs_high = [](u8x16 a, u8x16 b) {
        return SIMD_SHUFFLE(a, b, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
    };
    const bool little = std::endian::native == std::endian::little;
    const uint64_t keep = little ? 0x0000000000FFFFFFull : 0xFFFFFF0000000000ull;
    const uint64_t moved = little ? 0x0000FFFFFF000000ull : 0x000000FFFFFF0000ull;
    for (; count - k > 16; k += 16) {
        const u8x16 a = load16(first + k), b = load16(second + k), c = load16(third + k);
        const u8x16 ab_low = interleave_low(a, b), ab_high = interleave_high(a, b);
        const u8x16 c_low = interleave_low(c, zero), c_high = interleave_high(c, zero);
        const u8x16 units[4] = {pairs_low(ab_low, c_low), pairs_high(ab_low, c_low), pairs_low(ab_high, c_high),
                                pairs_high(ab_high, c_high)};
        uint8_t* to = out + 3 * uint64_t(k);
        for (const u8x16 unit : units) {
            const u64x2 x = (u64x2)unit;
            const u64x2 squeezed = (x & keep) | ((little ? x >> 8 : x << 8) & moved);
            for (unsigned half = 0; half < 2; ++half, to += 6) {
                const uint64_t word = squeezed[half];
                std::memcpy(to, &word, 8);
            }
        }
    }
#endif
    for (; k < count; ++k) {
        out[3 * uint64_t(k)] = first[k];
        out[3 * uint64_t(k) + 1] = second[k];
        out[3 * uint64_t(k) + 2] = third[k];
    }
}

// Pixel k of three bytes at `pixels` as byte k of three lines, the way back.
// Sixteen pixels at a time, while the row holds 17 more (the last word read
// ends two bytes past the sixteenth): each two pixels taken as a 64-bit word
// and made two units of four bytes (the fourth left over), four vectors of
// units, and four rounds of interleaving their halves bring each byte of a
// unit into a vector of its own; plainly for the rest, and for all when the
// pixels and the lines may share bytes (`apart` false): then pixel after
// pixel, in order.
inline void pcx_split_three(const uint8_t* pixels, uint32_t count, uint8_t* first, uint8_t* second, uint8_t* third,
                            bool apart)
{
    uint32_t k = 0;
#if KERNEL_SIMD
    if (std::endian::native == std::endian::little && apart) {
        const uint64_t low = 0x0000000000FFFFFFull, high = 0x00FFFFFF00000000ull;
        for (; count - k >= 17; k += 16) {
            u8x16 units[4];
            for (uint32_t q = 0; q < 4; ++q) {
                const uint8_t* at = pixels + 3 * uint64_t(k + 4 * q);
                uint64_t two, next_two;
                std::memcpy(&two, at, 8);
                std::memcpy(&next_two, at + 6, 8);
                const u64x2 words = {two, next_two};
                units[q] = (u8x16)((words & low) | ((words << 8) & high));
            }
            interleave_rounds(units, 4);
            store16(first + k, units[0]);
            store16(second + k, units[1]);
            store16(third + k, units[2]);
        }
    }
#endif
    for (; k < count; ++k) {
        first[k] = pixels[3 * uint64_t(k)];
        second[k] = pixels[3 * uint64_t(k) + 1];
        third[k] = pixels[3 * uint64_t(k) + 2];
    }
}

// Encodes one line of `length` bytes into out and returns the bytes written,
// at most 2 x length. A byte followed by equal bytes starts a run of at most
// 63 that leaves the last of the equal bytes to be looked at again; a lone
// byte of 0xC0 or more can only be written as a run of one.
inline uint32_t pcx_encode_line(const uint8_t* line, uint32_t length, uint8_t* out)
{
    uint32_t w = 0;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t v = line[i];
        uint32_t k = 0;
        while (k < 63 && i + k + 1 < length && line[i + k + 1] == v) ++k;
        if (k > 0) {
            out[w++] = uint8_t(0xC0 | k);
            out[w++] = v;
            i += k;
        } else {
            out[w] = 0xC1;  // kept only before a byte of 0xC0 or more
            w += v >= 0xC0;
            out[w++] = v;
            ++i;
        }
    }
    return w;
}

// pcx_encode_line, the same bytes, faster where runs are long: while 65
// bytes of the line are left, the bytes equal to a byte that starts a run
// are counted 16 at a time. A byte that starts none goes out as the plain
// loop puts it (in a photograph, most do, and at no cost more). It reads the
// line ahead of what it writes, so its callers give it only an output apart
// from the line.
inline uint32_t pcx_encode_line_fast(const uint8_t* line, uint32_t length, uint8_t* out)
{
    uint32_t w = 0;
    uint32_t i = 0;
#if KERNEL_SIMD
    while (length - i >= 65) {
        const uint8_t v = line[i];
        if (line[i + 1] == v) {
            const u8x16 same = splat16(v);
            uint32_t k = 0;
            for (; k < 63; k += 16) {
                const uint32_t other = byte_mask((u8x16)(load16(line + i + 1 + k) != same));
                if (other != 0) {
                    k += uint32_t(__builtin_ctz(other));
                    break;
                }
            }
            k = k < 63 ? k : 63;
            out[w++] = uint8_t(0xC0 | k);
            out[w++] = v;
            i += k;
            continue;
        }
        out[w] = 0xC1;
        w += v >= 0xC0;
        out[w++] = v;
        ++i;
    }
#endif
    return w + pcx_encode_line(line + i, length - i, out + w);
}

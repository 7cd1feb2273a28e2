// The BMP pixel array, shared by the BMP kernels: rows of packed pixels, each
// padded with bytes at its end to a multiple of 4; and the RLE8 and RLE4
// codes bmprunload decodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "kernels/common/buffers.h"
#include "kernels/common/simd.h"

// The padded length of one row at 1, 4, 8 or 24 bits per pixel; 0 at any
// other depth, which has no pixel array.
inline uint64_t bmp_row_length(uint32_t width, uint32_t depth)
{
    uint64_t packed;
    switch (depth) {
    case 1: packed = (uint64_t(width) + 7) / 8; break;
    case 4: packed = (uint64_t(width) + 1) / 2; break;
    case 8: packed = width; break;
    case 24: packed = 3 * uint64_t(width); break;
    default: return 0;
    }
    return (packed + 3) & ~uint64_t(3);
}

// A 24-bit BMP pixel is blue, green, red; the host's is red, green, blue.
// Copies `count` pixels from one order into the other.
inline void bmp_swap_red_blue(const uint8_t* from, uint32_t count, uint8_t* to)
{
    for (uint32_t x = 0; x < count; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

// The same, 16 pixels (48 bytes, three vectors) at a time: every byte comes
// from two places on, two places back or its own place, picked by masks that
// repeat every 48 bytes; plainly for the rest. It reads 48 bytes before it
// writes them: its callers give it only buffers apart.
inline void bmp_swap_red_blue_fast(const uint8_t* from, uint32_t count, uint8_t* to)
{
    uint32_t x = 0;
#if KERNEL_SIMD
    static constexpr auto masks = [] {
        struct {
            uint8_t ahead[48], own[48], behind[48];
        } m{};
        for (unsigned p = 0; p < 48; ++p) {
            m.ahead[p] = p % 3 == 0 ? 0xFF : 0;
            m.own[p] = p % 3 == 1 ? 0xFF : 0;
            m.behind[p] = p % 3 == 2 ? 0xFF : 0;
        }
        return m;
    }();
    const u8x16 zero = {};
    for (; count - x >= 16; x += 16) {
        const uint8_t* in = from + 3 * uint64_t(x);
        const u8x16 v[5] = {zero, load16(in), load16(in + 16), load16(in + 32), zero};
        for (unsigned k = 0; k < 3; ++k) {
            const u8x16 ahead = shift_down<2>(v[k + 1]) | shift_up<14>(v[k + 2]);
            const u8x16 behind = shift_up<2>(v[k + 1]) | shift_down<14>(v[k]);
            store16(to + 3 * uint64_t(x) + 16 * k, (v[k + 1] & load16(masks.own + 16 * k)) |
                                                       (ahead & load16(masks.ahead + 16 * k)) |
                                                       (behind & load16(masks.behind + 16 * k)));
        }
    }
#endif
    bmp_swap_red_blue(from + 3 * uint64_t(x), count - x, to + 3 * uint64_t(x));
}

// --- RLE8 and RLE4 ---------------------------------------------------------

// Where the decoder stands: pixel (x, y) is byte y * width + x. A row ends
// when a code takes x to the width, or at an end-of-line code. Pixels past the
// end of a row go on into the next one in memory, where that row's own codes
// overwrite them; nothing goes past the last row.
//
// Writers that end every row with an end-of-line code put it right after the
// code that filled the row; some first code the row's padding pixels (the
// width rounded up to a whole 32-bit word) in a code of their own. Such an
// end-of-line code is absorbed: decoding goes on at the row that began when
// the full row ended, so those files decode row for row.
struct bmp_rle_state {
    uint8_t* out;
    uint64_t size;
    uint32_t width;
    uint64_t padding;        // pixels from the width to the next 32-bit word
    uint64_t x, y;
    bool after_full_row;     // the codes since the last full row may be its padding
    uint64_t full_row_next;  // the row that began when that row ended
    uint64_t since_full_row; // pixels coded since
};

inline uint64_t bmp_rle_position(const bmp_rle_state& s) { return s.y * s.width + s.x; }

// How many of n pixels from the current position fit in the destination.
inline uint64_t bmp_rle_room_for(const bmp_rle_state& s, uint64_t n)
{
    const uint64_t at = bmp_rle_position(s);
    return at >= s.size ? 0 : (s.size - at < n ? s.size - at : n);
}

// n pixels taken two by two from bytes, the high nibble first.
inline void bmp_rle_put_nibbles(const bmp_rle_state& s, const uint8_t* bytes, uint64_t n)
{
    uint8_t* at = s.out + bmp_rle_position(s);
    for (uint64_t i = 0; i < n; ++i) at[i] = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0x0F;
}

// After a code of n pixels: the row ends once x reaches the width.
inline void bmp_rle_advance(bmp_rle_state& s, uint64_t n)
{
    const bool maybe_padding = s.after_full_row && s.since_full_row + n <= s.padding;
    s.x += n;
    if (s.x >= s.width) {
        s.x = 0;
        ++s.y;
        if (!maybe_padding) {
            s.after_full_row = true;
            s.full_row_next = s.y;
            s.since_full_row = 0;
            return;
        }
    }
    if (maybe_padding)
        s.since_full_row += n;
    else
        s.after_full_row = false;
}

// An end-of-line code ends the current row, unless it only closes a row that
// has ended already (right after it, or after its padding).
inline void bmp_rle_end_of_line(bmp_rle_state& s)
{
    const bool absorbed = s.after_full_row && (s.since_full_row == 0 || s.since_full_row == s.padding);
    s.y = absorbed ? s.full_row_next : s.y + 1;
    s.x = 0;
    s.after_full_row = false;
}

// Rows are still to come, or what looked like the last row may turn out to
// have been padding.
inline bool bmp_rle_more_rows(const bmp_rle_state& s, uint32_t height)
{
    return s.y < height || (s.after_full_row && s.since_full_row != 0 && s.full_row_next < height);
}

// Returns false when the source ends before the picture does.
#if KERNEL_SIMD
// RLE8 codes that end inside the row, when no full row's padding may follow:
// runs and absolute runs then only move x on, so they go straight in, 16
// bytes a store, each store overwriting what the one before wrote past its
// end. What the row held is kept aside ahead of the stores, and the 16 bytes
// past the last code are put back from it, so nothing past a code changes
// (merging each code's last bytes with the row instead would read bytes the
// store before has just written, and wait for it). 16 bytes of the row and
// of the source past a code must be there. Other codes, and codes that reach
// the row's end or pass the 2 KiB kept aside, stop it.
inline void bmp_rle_decode_inside_rows(std::span<const uint8_t> source, uint64_t& at, bmp_rle_state& s,
                                       uint32_t height)
{
    uint8_t kept[2048];
    const uint64_t start = std::min<uint64_t>(s.width - s.x, sizeof kept);
    if (s.after_full_row || s.y >= height || start <= 17 || source.size() < 2 + 255 + 1 + 16) return;
    // While codes only move x on within the row: a pointer into it, the room
    // left in it, the last place a code may start in the source, and how much
    // of the row is kept aside.
    const uint8_t* src = source.data();
    const uint64_t last = source.size() - (2 + 255 + 1 + 16);
    uint8_t* const row = s.out + bmp_rle_position(s);
    uint8_t* to = row;
    uint64_t room = start, held = 0;
    while (at <= last) {
        const uint8_t first = src[at], second = src[at + 1];
        const uint32_t n = first != 0 ? first : second;
        if ((first == 0 && second < 3) || room <= n + 16) break;
        const uint64_t reach = start - room + n + 16;
        if (reach > held) {
            const uint64_t more = std::min<uint64_t>(std::max<uint64_t>(reach, held + 256), start) - held;
            std::memcpy(kept + held, row + held, more);
            held += more;
        }
        if (first != 0) {
            const u8x16 value = splat16(second);
            for (uint32_t k = 0; k < n; k += 16) store16(to + k, value);
            at += 2;
        } else {
            for (uint32_t k = 0; k < n; k += 16) store16(to + k, load16(src + at + 2 + k));
            at += 2 + n + (n & 1);
        }
        to += n;
        room -= n;
    }
    // The 16 bytes past the last code, as they were (kept aside, when any
    // code was stored).
    if (held > 0) store16(to, load16(kept + (start - room)));
    s.x += start - room;
}
#endif

// Decodes RLE8 (or, with four_bits, RLE4) codes from `source` into the
// picture of `s`. Returns false when the source ends before the picture does.
// RLE8 codes take the fast way (bmp_rle_decode_inside_rows) when `fast` is
// set and the source lies apart from the picture, as it reads ahead.
inline bool bmp_rle_decode(std::span<const uint8_t> source, bmp_rle_state& s, uint32_t height, bool four_bits,
                           bool fast = true)
{
    uint64_t at = 0;
#if KERNEL_SIMD
    fast = fast && !four_bits && buffers_apart(source.data(), source.size(), s.out, s.size);
#else
    fast = false;
#endif
    while (bmp_rle_more_rows(s, height)) {
#if KERNEL_SIMD
        if (fast) {
            bmp_rle_decode_inside_rows(source, at, s, height);
            if (!bmp_rle_more_rows(s, height)) break;
        }
#endif
        if (source.size() - at < 2) return s.y >= height;
        const uint8_t first = source[at];
        const uint8_t second = source[at + 1];
        at += 2;
        if (first != 0) {
            // Encoded run: n pixels of one value, or of two alternating nibbles.
            const uint64_t n = bmp_rle_room_for(s, first);
            if (four_bits) {
                uint8_t* out = s.out + bmp_rle_position(s);
                for (uint64_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? second >> 4 : second & 0x0F;
            } else {
                std::memset(s.out + bmp_rle_position(s), second, n);
            }
            bmp_rle_advance(s, first);
        } else if (second == 0) {
            bmp_rle_end_of_line(s);
        } else if (second == 1) {
            return true;  // end of bitmap
        } else if (second == 2) {
            // Delta: moves right and down; past the width the row ends.
            if (source.size() - at < 2) return false;
            s.x += source[at];
            s.y += source[at + 1];
            at += 2;
            s.after_full_row = false;
            if (s.x >= s.width) {
                s.x = 0;
                ++s.y;
            }
        } else {
            // Absolute run: n pixels as they stand, the data padded to a
            // whole number of 16-bit words.
            const uint32_t n = second;
            const uint64_t data = four_bits ? (uint64_t(n) + 1) / 2 : n;
            const uint64_t present = source.size() - at < data ? source.size() - at : data;
            const uint64_t pixels = four_bits ? present * 2 : present;
            const uint64_t stored = bmp_rle_room_for(s, pixels < n ? pixels : n);
            if (four_bits) {
                bmp_rle_put_nibbles(s, source.data() + at, stored);
            } else {
                std::memmove(s.out + bmp_rle_position(s), source.data() + at, stored);
            }
            if (present < data) return false;
            at += data + data % 2;
            if (at > source.size()) at = source.size();
            bmp_rle_advance(s, n);
        }
    }
    return true;
}


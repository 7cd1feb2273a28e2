// The PCX kernels: pcxload4, pcxload8, pcxload24, pcxstore4, pcxstore8,
// pcxstore24.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test.h"
#include "kernels/codecs/pcx.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Destinations and spare room are filled with this byte before a module runs, so any byte still
// equal to it afterwards was never written; expected images use it where nothing may land.
constexpr uint8_t E = 0xEE;             // a byte the kernel must leave alone
// The error word is set to this before each call: finding it unchanged means the module reported
// nothing, while 14 means it reported a failure.
constexpr uint32_t kHostError = 0xABCD;  // what the host put in the error word

// Runs a module on a block of `size` bytes with argument words from word 2
// on; returns the block.
uint8_t* run_pcx(const char* name, uint32_t size, SharedArena& arena, std::vector<uint32_t> words)
{
    // The block's last word is the error word and the words after the arguments hold results. For
    // a 40-byte block, the arguments of pcxload8 fill words 2 to 7, the tests read a count from
    // word 8, and word 9 is the error.
    uint8_t* block = arena.block(size);
    for (size_t i = 0; i < words.size(); ++i) host_set_word(block, uint32_t(2 + i), words[i]);
    // Seeded before the call, so error_of can tell an untouched word from one the module wrote.
    host_set_word(block, size / 4 - 1, kHostError);
    host_call(load_module(name), block, 1);
    return block;
}

// The error word is the last 32-bit word of a block of `size` bytes, e.g. word 9 of 40 bytes or
// word 7 of 32.
uint32_t error_of(const uint8_t* block, uint32_t size) { return host_word(block, size / 4 - 1); }

// Shorthand so expected streams read as sums, e.g. repeat(5, 70) + repeat(6, 70).
Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }
// Takes the left side by value and appends to that copy, so neither operand changes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- decoding ----------------------------------------------------------------

// Coded sources for the fast decoder: noise (many run bytes, many values of
// 0xC0 and above), a photograph's lines and flat lines as pcx_encode_line
// codes them, long stretches of high bytes (so that which are run bytes
// turns on their count), runs of nothing (0xC0) and of one, short runs back
// to back (runs of 16 fill the most a window gathers), and literals only.
std::vector<Bytes> coded_samples(std::mt19937& random)
{
    std::vector<Bytes> out;
    // Each buffer becomes one sample; the 3000-byte ones are filled in place, and the line samples
    // grow as lines are coded.
    Bytes noise(3000), photo_lines, flat_lines, high(3000), empty_runs, short_runs, literals(3000);
    for (auto& b : noise) b = uint8_t(random());
    // Sized at twice the line length, so each of the 700 bytes has room to code as two.
    Bytes line(700), flat_line(700), coded(1400);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 700; ++x) {
            line[x] = uint8_t((x + y) / 3 + (random() & 7));
            // The values step through 0xB0, 0xB7, 0xBE, 0xC5 and 0xCC every 150 bytes, so the flat
            // lines hold long runs both below and at or above 0xC0.
            flat_line[x] = uint8_t(0xB0 + (x / 150) * 7);
        }
        const auto add = [&](Bytes& to, const Bytes& from) {
            // pcx_encode_line returns how many coded bytes it wrote; only those are appended.
            to.insert(to.end(), coded.begin(), coded.begin() + pcx_encode_line(from.data(), 700, coded.data()));
        };
        add(photo_lines, line);
        add(flat_lines, flat_line);
    }
    // One byte in three carries a random count from 0 to 63; the rest are 0xC1, so long stretches
    // of run bytes appear.
    for (auto& b : high) b = uint8_t(0xC0 | (random() % 3 == 0 ? random() & 0x3F : 1));
    for (uint32_t i = 0; i < 1500; ++i)
        empty_runs.insert(empty_runs.end(), {uint8_t(random() % 2 ? 0xC0 : 0xC1), uint8_t(random())});
    for (uint32_t i = 0; i < 1500; ++i) {
        const uint32_t kind = random() % 8;
        // Five in eight are runs of 16, two in eight are runs of 2 to 16, and one in eight is a
        // run of 17 (0xD1), just past that amount.
        const uint8_t count = uint8_t(kind < 5 ? 16 : kind < 7 ? 2 + random() % 15 : 17);
        short_runs.insert(short_runs.end(), {uint8_t(0xC0 | count), uint8_t(random())});
    }
    for (auto& b : literals) b = uint8_t(random() % 0xC0);
    return {noise, photo_lines, flat_lines, high, empty_runs, short_runs, literals};
}

// Decodes `lines` lines of `length` bytes from `source`, the fast way or the
// plain one, into `out` (stride apart, `keep` bytes kept); returns how many
// lines were whole, and leaves the rewritten source and the position.
struct Decoded {
    // The whole outcome of a decode: the written lines, the source as the decoder left it, the
    // read position and the count of whole lines.
    Bytes out, source;
    uint64_t at = 0;
    uint32_t lines = 0;
    // Compares all four fields, so the fast and plain paths must agree on the rewritten source and
    // the position too, not only the pixels.
    bool operator==(const Decoded&) const = default;
};

// The source is taken by value, so both runs start from the same bytes even though decoding
// rewrites them.
Decoded decode_lines(Bytes source, uint32_t lines, uint32_t length, uint32_t stride, uint32_t keep, bool fast,
                     const Bytes& before)
{
    Decoded d;
    // Starting from the same random bytes shows that both paths write exactly the same bytes and
    // leave the same ones alone.
    d.out = before;
    // Line n lands at n x keep x stride in `out`; the loop stops at the first line pcx_decode_line
    // reports as not whole, and that line is not counted.
    for (; d.lines < lines; ++d.lines)
        if (!pcx_decode_line(source, d.at, length, d.out.data() + uint64_t(d.lines) * keep * stride, stride, keep,
                             fast))
            break;
    d.source = source;
    return d;
}

TEST(PcxFastPath, DecodesWhatThePlainLoopDecodes)
{
    std::mt19937 random(3);
    const uint32_t lengths[] = {1, 63, 64, 100, 240, 700, 1920};
    for (const Bytes& coded : coded_samples(random)) {
        for (uint32_t length : lengths) {
            for (uint32_t stride : {1u, 3u}) {
                for (uint32_t keep : {length, length / 2 + 1}) {
                    // Whole sources, and sources cut short mid-line: the line
                    // then keeps what was decoded and nothing else.
                    for (size_t size : {coded.size(), coded.size() / 3, coded.size() / 3 + 1, size_t(100)}) {
                        const Bytes source(coded.begin(), coded.begin() + size);
                        // Asks for more lines as the lines get shorter, e.g. 3000 coded bytes at
                        // length 100 give 3000 / 50 + 1 = 61 lines; length 1 uses a divisor of 1,
                        // not 0.
                        const uint32_t lines = uint32_t(coded.size() / std::max<uint32_t>(1, length / 2) + 1);
                        Bytes before(uint64_t(lines) * keep * stride);
                        for (auto& b : before) b = uint8_t(random());
                        ASSERT_EQ(decode_lines(source, lines, length, stride, keep, true, before),
                                  decode_lines(source, lines, length, stride, keep, false, before))
                            << "length " << length << ", stride " << stride << ", keep " << keep << ", source "
                            << size << " of " << coded.size();
                    }
                }
            }
        }
    }
}

TEST(PcxFastPath, EncodesWhatThePlainLoopEncodes)
{
    // Lines of noise, of a photograph, flat, of runs 62 to 66 long and of
    // pairs, of bytes at and above 0xC0, at lengths around the fast part's.
    std::mt19937 random(12);
    for (uint32_t length : {1u, 2u, 64u, 65u, 66u, 100u, 240u, 1000u}) {
        std::vector<Bytes> lines(7, Bytes(length));
        for (uint32_t i = 0; i < length; ++i) {
            lines[0][i] = uint8_t(random());
            lines[1][i] = uint8_t(i / 3 + (random() & 7));
            lines[2][i] = uint8_t(0xB0 + i / 150 * 7);
            // Runs are 62 long for the first 300 bytes, then 63, 64, 65 and 66 as i / 300 % 5
            // grows, crossing the 63 a single run byte can count.
            lines[3][i] = uint8_t(i / (62 + i / 300 % 5));
            lines[4][i] = uint8_t(i / 2);
            // All bytes are at or above 0xC0, so each run, even a run of one, takes a run byte.
            lines[5][i] = uint8_t(0xC0 + (random() % 3 == 0 ? random() % 64 : i / 5 % 2));
            lines[6][i] = uint8_t(random() % 3 == 0 ? 0xC0 | (random() & 0x3F) : random() % 4);
        }
        for (const Bytes& line : lines) {
            // Both buffers have room past the longest coding and start filled with E, so the
            // comparison also catches a path that writes past its coded length.
            Bytes plain(2 * length + 16, E), fast = plain;
            const uint32_t plain_length = pcx_encode_line(line.data(), length, plain.data());
            const uint32_t fast_length = pcx_encode_line_fast(line.data(), length, fast.data());
            ASSERT_EQ(fast_length, plain_length) << length;
            ASSERT_EQ(fast, plain) << length;
        }
    }
}

TEST(PcxFastPath, ThreeLinesInterleaveAsPixels)
{
    std::mt19937 random(4);
    for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 33u, 100u, 1920u}) {
        // `plain` has 5 spare random bytes past the 3 x count pixel bytes; copying them into
        // `fast` makes any write past the pixels show as a mismatch.
        Bytes lines[3], plain(3 * count + 5), fast;
        for (auto& line : lines) {
            line.resize(count);
            for (auto& b : line) b = uint8_t(random());
        }
        for (auto& b : plain) b = uint8_t(random());
        fast = plain;
        // The reference: pixel k takes byte k of each of the three lines in turn.
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t c = 0; c < 3; ++c) plain[3 * k + c] = lines[c][k];
        pcx_interleave_three(lines[0].data(), lines[1].data(), lines[2].data(), count, fast.data());
        ASSERT_EQ(fast, plain) << count << " pixels";
    }
}

TEST(PcxFastPath, PixelsSplitIntoThreeLines)
{
    // Sixteen pixels at a time while 17 are left in the row, then one by
    // one: every width around those bounds, the lines' ends untouched.
    std::mt19937 random(6);
    for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 18u, 32u, 33u, 34u, 100u, 1920u}) {
        Bytes pixels(3 * count);
        for (auto& b : pixels) b = uint8_t(random());
        // Each line gets one byte of gap after it, holding E, so a write past any line's end shows
        // as a mismatch.
        Bytes plain(3 * count + 3, E), fast(3 * count + 3, E);
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t c = 0; c < 3; ++c) plain[c * (count + 1) + k] = pixels[3 * k + c];
        pcx_split_three(pixels.data(), count, fast.data(), fast.data() + count + 1, fast.data() + 2 * (count + 1),
                        true);
        ASSERT_EQ(fast, plain) << count << " pixels";
    }
}

#if KERNEL_SIMD
TEST(PcxFastPath, ByteMaskTellsTheMarkedBytesEitherWay)
{
    // The run bytes of a window are found by a byte mask, taken from the
    // processor's own instruction where it has one: it must answer as the
    // portable way does, for every place and for mixed patterns.
    std::mt19937 random(5);
    for (uint32_t n = 0; n < 2000; ++n) {
        // The first 16 patterns set a single bit, e.g. n = 3 gives 0x0008. The next 16 clear a
        // single bit, e.g. n = 18 gives 0xFFFB. The rest are random.
        const uint32_t pattern = n < 16 ? 1u << n : n < 32 ? ~(1u << (n - 16)) & 0xFFFF : random() & 0xFFFF;
        uint8_t bytes[16];
        // Byte j is 0xFF exactly where bit j of the pattern is set, so the mask must return the
        // pattern.
        for (uint32_t j = 0; j < 16; ++j) bytes[j] = (pattern >> j & 1) != 0 ? 0xFF : 0;
        const u8x16 marks = load16(bytes);
        ASSERT_EQ(byte_mask(marks), pattern);
        ASSERT_EQ(byte_mask_portable(marks), pattern);
    }
}
#endif

TEST(PcxFastPath, Load24DecodesWhatThePlainLoopDecodes)
{
    // pcxload24 decodes each line of a row apart and puts the three
    // together: the same pixels, the same position, also when the source
    // ends in a row's second line.
    std::mt19937 random(9);
    const uint32_t width = 300, height = 5;
    Bytes coded;
    Bytes line(width), room(2 * width);
    for (uint32_t l = 0; l < 3 * height; ++l) {
        // Even lines hold only 0xC0 and 0xC1, which always take run bytes; odd lines are noise.
        for (auto& b : line) b = uint8_t(l % 2 ? random() : 0xC0 + (random() % 2));
        coded.insert(coded.end(), room.begin(), room.begin() + pcx_encode_line(line.data(), width, room.data()));
    }
    // The source is either whole or cut to three quarters, which ends it partway through the rows.
    for (size_t size : {coded.size(), coded.size() * 3 / 4}) {
        const Bytes source(coded.begin(), coded.begin() + size);
        Bytes expected(3 * width * height, E);
        Bytes plain_source = source;
        uint64_t at = 0;
        bool complete = true;
        // The reference decodes each line with stride 3 starting at byte p of the row, so line p
        // fills every third byte. It stops at the first line that is not whole, the way the module
        // is expected to stop.
        for (uint32_t y = 0; y < height && complete; ++y)
            for (uint32_t p = 0; p < 3 && complete; ++p)
                complete =
                    pcx_decode_line(plain_source, at, width, expected.data() + 3 * width * y + p, 3, width, false);
        SharedArena arena;
        uint8_t* src = arena.copy(source);
        uint8_t* destination = arena.fill(3 * width * height, E);
        const uint8_t* block =
            run_pcx("pcxload24", 40, arena, {host_address(src), host_address(destination), width, height, 24, width});
        EXPECT_EQ(bytes_of(destination, 3 * width * height), expected) << size << " bytes of source";
        EXPECT_EQ(bytes_of(src, uint32_t(size)), plain_source);
        // A cut source has to be reported as error 14; a whole one leaves the error word alone.
        EXPECT_EQ(error_of(block, 40), complete ? kHostError : 14u);
    }
}

struct Load8Case {
    const char* name;
    uint32_t row_length, height, bytes_per_line;
    Bytes source;
    // Holds E wherever the module must not write.
    Bytes expected;       // row_length x height, E where nothing lands
    Bytes source_after;   // the source with its rewritten run bytes
    // Left at kHostError unless the case expects the module to report a failure.
    uint32_t error = kHostError;
};

TEST(PcxLoad8, DecodesLinesIntoRows)
{
    // As a trace of the first case: 0xC5 0x07 is a run of five 7s; the first row of 3 takes three,
    // and the byte is rewritten to 0xC2 so the second row starts with the two that are left. In
    // the last case, 0xFF is a run of 63 and becomes 0xC1 after the first line takes 62.
    const std::vector<Load8Case> cases = {
        {"a run across the line end is left in the source for the next line", 3, 2, 3, {0xC5, 0x07, 0x01},
         {7, 7, 7, 7, 7, 1}, {0xC2, 0x07, 0x01}},
        {"0xBF stands for itself; 0xC0 stores nothing", 3, 1, 3, {0xBF, 0xC0, 0x55, 0xC2, 0x03},
         {0xBF, 3, 3}, {0xBF, 0xC0, 0x55, 0xC2, 0x03}},
        {"lines longer than the row are cut", 2, 2, 3, {1, 2, 3, 4, 5, 6}, {1, 2, 4, 5}, {1, 2, 3, 4, 5, 6}},
        {"a run past the row is cut but counts in its line", 2, 2, 3, {0xC3, 9, 4, 5, 6}, {9, 9, 4, 5},
         {0xC3, 9, 4, 5, 6}},
        {"lines shorter than the row leave the rest", 4, 2, 2, {1, 2, 0xC2, 3}, {1, 2, E, E, 3, 3, E, E},
         {1, 2, 0xC2, 3}},
        {"the source ends before the last line", 3, 2, 3, {0xC5, 0x07}, {7, 7, 7, 7, 7, E}, {0xC2, 0x07}, 14},
        {"a run byte without its value", 2, 1, 2, {1, 0xC3}, {1, E}, {1, 0xC3}, 14},
        {"a run across the end of a line of 63 bytes", 63, 2, 63, {0x01, 0xFF, 0x07, 0xFE, 0x09},
         Bytes{1} + repeat(7, 62) + Bytes{7} + repeat(9, 62), {0x01, 0xC1, 0x07, 0xFE, 0x09}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedArena arena;
        uint8_t* source = arena.copy(c.source);
        const uint32_t size = c.row_length * c.height;
        uint8_t* destination = arena.fill(size, E);
        const uint8_t* block =
            run_pcx("pcxload8", 40, arena,
                    {host_address(source), host_address(destination), c.row_length, c.height, 0, c.bytes_per_line});
        EXPECT_EQ(bytes_of(destination, size), c.expected);
        EXPECT_EQ(bytes_of(source, uint32_t(c.source.size())), c.source_after);
        // Word 8 must hold row_length x height, e.g. 3 x 2 = 6 for the first case.
        EXPECT_EQ(host_word(block, 8), size);
        EXPECT_EQ(error_of(block, 40), c.error);
    }
}

TEST(PcxLoad8, DestinationOneByteShortGivesError14AndNoWrite)
{
    SharedArena arena;
    const Bytes runs = {0xC5, 0x07, 0x01};
    uint8_t* source = arena.copy(runs);
    // Five bytes where 3 x 2 rows need 6.
    uint8_t* destination = arena.fill(5, E);
    const uint8_t* block = run_pcx("pcxload8", 40, arena, {host_address(source), host_address(destination), 3, 2, 0, 3});
    EXPECT_EQ(error_of(block, 40), 14u);
    EXPECT_EQ(bytes_of(destination, 5), Bytes(5, E));
    EXPECT_EQ(bytes_of(source, 3), runs) << "the source is not rewritten either";
}

TEST(PcxLoad24, InterleavesPlanesIntoPixels)
{
    struct Case {
        const char* name;
        uint32_t width, depth, bytes_per_line;
        Bytes source, expected;
    };
    const std::vector<Case> cases = {
        {"depth 24, width 2", 2, 24, 2, {10, 20, 30, 40, 50, 60}, {10, 30, 50, 20, 40, 60}},
        {"a run carried from red into green; bytes past the width dropped", 2, 24, 3,
         {10, 20, 0xC2, 99, 30, 40, 50, 60, 7}, {10, 99, 50, 20, 30, 60}},
        {"depth 32: four bytes per pixel", 1, 32, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedArena arena;
        uint8_t* destination = arena.fill(uint32_t(c.expected.size()), E);
        const uint8_t* block = run_pcx("pcxload24", 40, arena,
                                       {host_address(arena.copy(c.source)), host_address(destination), c.width, 1,
                                        c.depth, c.bytes_per_line});
        EXPECT_EQ(bytes_of(destination, uint32_t(c.expected.size())), c.expected);
        EXPECT_EQ(host_word(block, 8), c.expected.size());
        EXPECT_EQ(error_of(block, 40), kHostError);
    }
}

// The lines are plane 0 and plane 1 of row 0, then of row 1. In row 1, the run 0xC4 0x32 gives two
// bytes to plane 0's line and two to the start of plane 1's line. The destination holds each
// plane's rows together: plane 0's two rows, then plane 1's.
TEST(PcxLoad4, CopiesTheFirstRowBytesOfEachLineIntoItsPlane)
{
    // Width 12: plane rows of 2 bytes from lines of 3; two planes, two rows.
    SharedArena arena;
    const Bytes lines = {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0xC4, 0x32, 0x42, 0x43};
    uint8_t* destination = arena.fill(8, E);
    uint8_t* line_buffer = arena.alloc(3);
    const uint8_t* block = run_pcx("pcxload4", 44, arena,
                                   {host_address(arena.copy(lines)), host_address(destination),
                                    host_address(line_buffer), 12, 2, 2, 3});
    EXPECT_EQ(bytes_of(destination, 8), (Bytes{0x11, 0x12, 0x31, 0x32, 0x21, 0x22, 0x32, 0x32}));
    // Word 9 counts the bytes written: 2 planes x 2 rows x 2 bytes.
    EXPECT_EQ(host_word(block, 9), 8u);
    EXPECT_EQ(error_of(block, 44), kHostError);
}

TEST(PcxLoad4, LinesShorterThanAPlaneRowGiveError14)
{
    SharedArena arena;
    uint8_t* destination = arena.fill(4, E);
    const uint8_t* block = run_pcx("pcxload4", 44, arena,
                                   {host_address(arena.fill(8, 1)), host_address(destination),
                                    host_address(arena.alloc(1)), 12, 2, 1, 1});
    EXPECT_EQ(error_of(block, 44), 14u);
    EXPECT_EQ(bytes_of(destination, 4), Bytes(4, E));
}

// --- encoding ----------------------------------------------------------------

struct Store8Case {
    const char* name;
    uint32_t bytes_per_line, height;
    Bytes source, expected;
};


TEST(PcxStore8, CodesRowsOrStoresThemPlainly)
{
    const std::vector<Store8Case> cases = {
        {"runs leave the last equal byte single; 0xC0 and up as runs of one", 6, 3,
         {1, 1, 1, 1, 1, 2, 0xC8, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4},
         {0xC4, 1, 1, 2, 0xC1, 0xC8, 0xC4, 3, 3, 0xC5, 4, 4}},
        {"70 equal bytes", 70, 2, repeat(5, 70) + repeat(6, 70), {0xFF, 5, 0xC6, 5, 5, 0xFF, 6, 0xC6, 6, 6}},
        {"height 1 is always plain", 4, 1, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"a lone 0xC0 takes a run-of-one prefix", 8, 2, Bytes{0xC0} + repeat(5, 7) + repeat(6, 8),
         {0xC1, 0xC0, 0xC6, 5, 5, 0xC7, 6, 6}},
        {"passing the limit on the first row gives plain rows", 4, 2, {0xC0, 0xC1, 0xC2, 0xC3, 5, 5, 5, 5},
         {0xC0, 0xC1, 0xC2, 0xC3, 5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedArena arena;
        // Room for one row more than the plain image.
        const uint32_t room = (c.height + 1) * c.bytes_per_line;
        uint8_t* destination = arena.fill(room, E);
        const uint8_t* block = run_pcx("pcxstore8", 32, arena,
                                       {host_address(arena.copy(c.source)), host_address(destination),
                                        c.bytes_per_line, c.height});
        // Word 6 holds how many coded bytes were written.
        EXPECT_EQ(host_word(block, 6), c.expected.size());
        EXPECT_EQ(bytes_of(destination, uint32_t(c.expected.size())), c.expected);
        EXPECT_EQ(error_of(block, 32), kHostError);
    }
}

TEST(PcxStore8, DestinationOneByteShortGivesError14AndNoWrite)
{
    SharedArena arena;
    // One byte short of the (2 + 1) x 4 = 12 bytes that the cases above give for 4 x 2.
    uint8_t* destination = arena.fill(11, E);
    const uint8_t* block =
        run_pcx("pcxstore8", 32, arena, {host_address(arena.fill(8, 1)), host_address(destination), 4, 2});
    EXPECT_EQ(error_of(block, 32), 14u);
    EXPECT_EQ(bytes_of(destination, 11), Bytes(11, E));
}

TEST(PcxStore8, CodedRowsDecodeBackWithPcxload8)
{
    // Stretches of up to 70 equal bytes, across line ends, and bytes of 0xC0
    // and up among them.
    for (uint32_t bytes_per_line : {5u, 63u, 64u, 65u, 130u}) {
        SCOPED_TRACE(bytes_per_line);
        const uint32_t height = 8;
        Bytes rows(bytes_per_line * height);
        // Values change every 70 bytes, so runs cross line ends; every 37th byte from the sixth is
        // set to 0xC0 or above.
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % 37 == 5 ? uint8_t(0xC0 + i % 64) : uint8_t(i / 70 * 3);
        SharedArena arena;
        uint8_t* coded = arena.alloc((height + 1) * bytes_per_line);
        const uint8_t* block = run_pcx("pcxstore8", 32, arena,
                                       {host_address(arena.copy(rows)), host_address(coded), bytes_per_line, height});
        const uint32_t length = host_word(block, 6);
        // A coded length at or above the plain size would mean the rows were stored plainly, which
        // would not test decoding.
        ASSERT_LT(length, bytes_per_line * height) << "coded";
        uint8_t* back = arena.alloc(bytes_per_line * height);
        run_pcx("pcxload8", 40, arena,
                {host_address(arena.copy({coded, length})), host_address(back), bytes_per_line, height, 0,
                 bytes_per_line});
        EXPECT_EQ(bytes_of(back, bytes_per_line * height), rows);
    }
}

TEST(PcxStore4, FillerLineStandsForMissingPlanes)
{
    // Two planes of two rows of 64 equal bytes each: coded well under the limit.
    SharedArena arena;
    const Bytes planar = repeat(1, 64) + repeat(2, 64) + repeat(3, 64) + repeat(4, 64);
    uint8_t* destination = arena.fill(4 * 64 * 2, E);
    const uint8_t* block = run_pcx("pcxstore4", 40, arena,
                                   {host_address(arena.copy(planar)), host_address(destination),
                                    host_address(arena.fill(64, 9)), 64, 2, 2});
    // Row 0 gives plane 0's first row, plane 1's first row and then the filler twice; row 1 gives
    // the same with the second rows. Each 64-byte line codes as a run of 63 (0xFF) and one single
    // byte.
    const Bytes expected = {0xFF, 1, 1, 0xFF, 3, 3, 0xFF, 9, 9, 0xFF, 9, 9,
                            0xFF, 2, 2, 0xFF, 4, 4, 0xFF, 9, 9, 0xFF, 9, 9};
    // Word 8 holds the coded length, 24 here.
    EXPECT_EQ(host_word(block, 8), expected.size());
    EXPECT_EQ(bytes_of(destination, uint32_t(expected.size())), expected);
    EXPECT_EQ(error_of(block, 40), kHostError);
}

TEST(PcxStore4, PassingTheLimitGivesPlainScanLines)
{
    // Every line codes to 3 of its 8 bytes, yet four lines a row pass
    // (height - 1) x bytes per line.
    constexpr uint32_t kLine = 8, kHeight = 4;
    Bytes planar;
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t y = 0; y < kHeight; ++y) planar = planar + repeat(uint8_t(16 * p + y), kLine);
    SharedArena arena;
    uint8_t* destination = arena.alloc(4 * kLine * kHeight);
    const uint8_t* block = run_pcx("pcxstore4", 40, arena,
                                   {host_address(arena.copy(planar)), host_address(destination),
                                    host_address(arena.alloc(kLine)), kLine, kHeight, 4});
    Bytes expected;
    // A plain scan line is the row's lines of planes 0 to 3 back to back.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t p = 0; p < 4; ++p) expected = expected + repeat(uint8_t(16 * p + y), kLine);
    EXPECT_EQ(host_word(block, 8), 4 * kLine * kHeight);
    EXPECT_EQ(bytes_of(destination, 4 * kLine * kHeight), expected);
}

TEST(PcxStore4, CodedScanLinesDecodeBackWithPcxload4)
{
    // One source plane and a filler; lines long enough to code well.
    constexpr uint32_t kLine = 40, kHeight = 6;
    Bytes plane(kLine * kHeight);
    // Values change every 13 bytes, so each 40-byte line holds a few runs.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i / 13 * 0x31);
    SharedArena arena;
    uint8_t* coded = arena.alloc(4 * kLine * kHeight);
    const uint8_t* block = run_pcx("pcxstore4", 40, arena,
                                   {host_address(arena.copy(plane)), host_address(coded),
                                    host_address(arena.fill(kLine, 0xF0)), kLine, kHeight, 1});
    const uint32_t length = host_word(block, 8);
    ASSERT_LT(length, 4 * kLine * kHeight) << "coded";
    uint8_t* back = arena.alloc(4 * kLine * kHeight);
    run_pcx("pcxload4", 44, arena,
            {host_address(arena.copy({coded, length})), host_address(back), host_address(arena.alloc(kLine)),
             8 * kLine, kHeight, 4, kLine});
    EXPECT_EQ(bytes_of(back, kLine * kHeight), plane);
    EXPECT_EQ(bytes_of(back + kLine * kHeight, 3 * kLine * kHeight), Bytes(3 * kLine * kHeight, 0xF0)) << "filler";
}

TEST(PcxStore4, MoreThan65535RowsEnd)
{
    SharedArena arena;
    const uint8_t* block = run_pcx("pcxstore4", 40, arena,
                                   {host_address(arena.alloc(1)), host_address(arena.alloc(1)),
                                    host_address(arena.alloc(1)), 0, 70000, 4});
    // With no bytes per line, the test expects no output bytes and no error.
    EXPECT_EQ(host_word(block, 8), 0u);
    EXPECT_EQ(error_of(block, 40), kHostError);
}

TEST(PcxStore4, MissingFillerGivesError14AndNoWrite)
{
    SharedArena arena;
    uint8_t* destination = arena.fill(16, E);
    const uint8_t* block = run_pcx("pcxstore4", 40, arena,
                                   {host_address(arena.fill(4, 1)), host_address(destination), 0, 4, 1, 1});
    EXPECT_EQ(error_of(block, 40), 14u);
    EXPECT_EQ(bytes_of(destination, 16), Bytes(16, E));
}

TEST(PcxStore24, SplitsPixelsIntoRedGreenAndBlueLines)
{
    SharedArena arena;
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t* destination = arena.alloc(12);
    const uint8_t* block =
        run_pcx("pcxstore24", 32, arena, {host_address(arena.copy(rgb)), host_address(destination), 2, 2});
    // Row 0's pixels (1,2,3) and (4,5,6) become red 1,4, green 2,5 and blue 3,6. All bytes are
    // below 0xC0 and lines are 2 long, so the 12 bytes come out plain.
    EXPECT_EQ(bytes_of(destination, 12), (Bytes{1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12}));
    EXPECT_EQ(host_word(block, 6), 12u);
    EXPECT_EQ(error_of(block, 32), kHostError);

    // Plain lines of bytes below 0xC0 read back with pcxload24.
    uint8_t* back = arena.alloc(12);
    // The arguments are the destination written above as the source, width 2, height 2, depth 24
    // and 2 bytes per line.
    run_pcx("pcxload24", 40, arena, {host_address(destination), host_address(back), 2, 2, 24, 2});
    EXPECT_EQ(bytes_of(back, 12), rgb);
}

} // namespace

// Counts that leave nothing to do per line end the walk at once, however many
// lines they name (a careless host must not make a module spin).
TEST(Pcx, FourBillionEmptyLinesEndAtOnce)
{
    SharedArena arena;
    // Each call allocates a fresh 16-byte block for an address argument.
    const auto some = [&] { return host_address(arena.alloc(16)); };
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<uint32_t> words;
    };
    // Each case names 0xFFFFFFFF lines while its per-line amount (noted on the right) is zero.
    const Case cases[] = {
        {"pcxload8", 40, {some(), some(), 0, 0xFFFFFFFFu, 0, 0}},           // no bytes per line
        {"pcxload24", 40, {some(), some(), 0, 0xFFFFFFFFu, 0, 5}},          // no planes
        {"pcxstore8", 32, {some(), some(), 0, 0xFFFFFFFFu}},                // no bytes per line
        {"pcxstore24", 32, {some(), some(), 0, 0xFFFFFFFFu}},               // no pixels
        {"pcxstore4", 40, {some(), some(), some(), 0, 0xFFFFFFFFu, 4}},     // no bytes per line
    };
    for (const auto& c : cases) {
        const uint8_t* block = run_pcx(c.name, c.size, arena, c.words);
        // Each module must return with the error word untouched.
        EXPECT_EQ(error_of(block, c.size), kHostError) << c.name;
    }
}

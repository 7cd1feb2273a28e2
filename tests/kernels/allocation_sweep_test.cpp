// Every memory request of a run failing in turn: the first, then the
// second, ... until a run makes fewer requests than the one that was to
// fail. Each time the module reports out of memory (3), leaves what its
// contract says it leaves untouched, and keeps nothing: the live blocks of
// both allocators are as before the run (once the host has freed what
// pictrender handed it). The runs take the paths that request differently:
// each diffusion mode, the median cut, interlaced and plain LZW, PICT pixel
// images with colour tables, and pictrender's picture record and pixel
// buffer from exec's AllocVec.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kernel_test.h"
#include "pict_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set in every error word before a run: it is neither 0 nor 3, so a module that never writes its
// error word fails both outcomes that expect_outcome allows.
constexpr uint32_t kHostError = 0xC0FFEE00;
// Every destination is filled with this byte first; after a refused request every byte must still
// equal it.
constexpr uint8_t kUntouched = 0xEE;

// Gives reproducible bytes from a linear congruential step. Every fifth byte is i / 5 truncated to
// eight bits, so i = 0 gives 0 and i = 5 gives 1. The rest come from bits 16 to 23 of the seed, so
// the data mixes counting patterns with noise.
Bytes noise(size_t n, uint32_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = uint8_t(i % 5 == 0 ? i / 5 : seed >> 16);
    }
    return out;
}

// Keeps an allocator's request count from before one call, so made() counts only that call's
// requests. The n-th request was reached, and refused, exactly when made() >= n.
struct Armed {
    uint32_t allocator;
    uint32_t n;
    uint32_t requests_before;
    uint32_t made() const { return platform_requests(allocator) - requests_before; }
};

// Calls `function(block)` with the n-th request of `allocator` failing.
Armed call_failing(uint32_t allocator, uint32_t n, const host_module* module, uint8_t* block)
{
    // The count is read before arming, so requests made by the arena or other helpers are not
    // included.
    Armed armed{allocator, n, platform_requests(allocator)};
    host_set_word(block, 1, 1);
    platform_fail_nth_alloc(allocator, n);
    module->function(block);
    // Disarming with 0 right after the call limits the refusal to the module's own requests. Later
    // allocations by the test or the next sweep step are then granted.
    platform_fail_nth_alloc(allocator, 0);
    return armed;
}

// After a run: error 3 in the error word and the `size` bytes at `buffer`
// untouched when its request failed; error 0 when none did.
void expect_outcome(const Armed& armed, const uint8_t* block, uint32_t error_word, const uint8_t* buffer, uint32_t size)
{
    // Example: with n = 3, a run that made 5 requests had its third refused and must report 3. A
    // run that made 2 ended before request 3 and must report success.
    if (armed.made() >= armed.n) {
        EXPECT_EQ(host_word(block, error_word), 3u);
        EXPECT_EQ(bytes_of(buffer, size), Bytes(size, kUntouched)) << "the destination is untouched";
    } else {
        EXPECT_EQ(host_word(block, error_word), 0u);
    }
}

// Runs `one(n)` for n = 1, 2, ... while the run reached its n-th request;
// `one` returns how many requests its run made. Returns the requests of the
// run that failed none.
uint32_t sweep(const std::function<uint32_t(uint32_t n)>& one)
{
    // The bound of 1000 makes a module that never stops requesting fail the test instead of
    // looping forever.
    for (uint32_t n = 1; n < 1000; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        // Both allocators are counted before each run. Anything the run leaves live in either one
        // shows up as a difference once `one` returns and its arena is gone.
        const uint32_t ppc = platform_live_blocks(ALLOCATOR_PPC), host = platform_live_blocks(ALLOCATOR_HOST);
        const uint32_t made = one(n);
        EXPECT_EQ(platform_live_blocks(ALLOCATOR_PPC), ppc) << "working memory left live";
        EXPECT_EQ(platform_live_blocks(ALLOCATOR_HOST), host) << "host memory left live";
        // The sweep stops at the first n beyond the run's requests, so the returned count is that
        // of a run that refused nothing. It also stops at the first failed expectation, so one
        // fault is not repeated for every later n.
        if (made < n || ::testing::Test::HasFailure()) return made;
    }
    ADD_FAILURE() << "a run that never ends asking for memory";
    return 0;
}

// --- LZW -------------------------------------------------------------------------

TEST(AllocationSweep, LzwpackWritesOnlyTheCodeSizeAndTheTerminator)
{
    const host_module* module = load_module("lzwpack");
    ASSERT_NE(module, nullptr);
    // Each code size is run plain and interlaced; the block's word 7 takes 64 for an interlaced
    // run.
    for (uint32_t code_size : {2u, 8u})
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE("code size " + std::to_string(code_size) + (interlaced ? ", interlaced" : ""));
            const uint32_t width = 20, height = 11;
            Bytes pixels = noise(width * height, code_size);
            // Masking keeps each pixel within the code size; with code size 2 only values 0 to 3
            // remain.
            for (uint8_t& p : pixels) p &= uint8_t((1u << code_size) - 1);
            const uint32_t requests = sweep([&](uint32_t n) -> uint32_t {
                SharedArena arena;
                // The buffer holds 2 * width * height + 16 bytes, which leaves room for the whole
                // stream. After a refused request only its first two bytes may differ from
                // kUntouched.
                uint8_t* out = arena.fill(2 * width * height + 16, kUntouched);
                uint8_t* position = arena.alloc(4);
                // The module reads its write position from this word and advances it past what it
                // wrote.
                host_set_word(position, 0, host_address(out));
                uint8_t* block = arena.block(36, {{2, host_address(position)},
                                                  {3, host_address(arena.copy(pixels))},
                                                  {4, width},
                                                  {5, height},
                                                  {6, code_size},
                                                  {7, interlaced ? 64u : 0u},
                                                  {8, kHostError}});
                const Armed armed = call_failing(ALLOCATOR_PPC, n, module, block);
                // A refused request leaves a two-byte stream: the code size, then 0. The remaining
                // 2 * width * height + 14 bytes stay untouched.
                if (armed.made() >= n) {
                    EXPECT_EQ(host_word(block, 8), 3u);
                    EXPECT_EQ(host_word(position, 0), host_address(out) + 2) << "the stream is two bytes";
                    EXPECT_EQ(out[0], code_size);
                    EXPECT_EQ(out[1], 0);
                    EXPECT_EQ(bytes_of(out + 2, 2 * width * height + 14), Bytes(2 * width * height + 14, kUntouched));
                } else {
                    EXPECT_EQ(host_word(block, 8), 0u);
                }
                return armed.made();
            });
            // Two requests in all, so the sweep refuses request 1, then request 2, then runs n = 3
            // with nothing refused.
            EXPECT_EQ(requests, 2u) << "the hash table and the code table";
        }
}

TEST(AllocationSweep, LzwunpackLeavesTheDestinationUntouched)
{
    const host_module* lzwpack = load_module("lzwpack");
    const host_module* module = load_module("lzwunpack");
    ASSERT_NE(lzwpack, nullptr);
    ASSERT_NE(module, nullptr);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const uint32_t width = 17, height = 9;
        Bytes pixels = noise(width * height, 3);
        for (uint8_t& p : pixels) p &= 15;
        // The stream, from lzwpack.
        Bytes stream;
        {
            SharedArena arena;
            uint8_t* out = arena.alloc(2 * width * height + 16);
            uint8_t* position = arena.alloc(4);
            host_set_word(position, 0, host_address(out));
            // The pixels were masked to 15, so the stream is packed with code size 4 (word 6) and
            // no memory is refused here.
            uint8_t* block = arena.block(36, {{2, host_address(position)}, {3, host_address(arena.copy(pixels))},
                                              {4, width}, {5, height}, {6, 4}, {7, interlaced ? 64u : 0u}});
            host_call(lzwpack, block, 1);
            ASSERT_EQ(host_word(block, 8), 0u);
            // The stream's length is how far lzwpack moved the position word.
            stream.assign(out, out + (host_word(position, 0) - host_address(out)));
        }
        const uint32_t requests = sweep([&](uint32_t n) -> uint32_t {
            SharedArena arena;
            uint8_t* source = arena.copy(stream);
            uint8_t* destination = arena.fill(width * height, kUntouched);
            // The block carries the start and end of the source and of the destination, the
            // interlace flag and the error word 9.
            uint8_t* block = arena.block(40, {{2, host_address(source)},
                                              {3, host_address(source) + uint32_t(stream.size())},
                                              {4, width},
                                              {5, height},
                                              {6, host_address(destination)},
                                              {7, host_address(destination) + width * height},
                                              {8, interlaced},
                                              {9, kHostError}});
            const Armed armed = call_failing(ALLOCATOR_PPC, n, module, block);
            expect_outcome(armed, block, 9, destination, width * height);
            // When nothing was refused, decoding must give back exactly the packed pixels.
            if (armed.made() < n) {
                EXPECT_EQ(bytes_of(destination, width * height), pixels);
            }
            return armed.made();
        });
        // The five requests are listed in the message. The sweep refuses each one in turn, then
        // runs once with none refused.
        EXPECT_EQ(requests, 5u) << "the prefix, suffix, both initial tables and the stack";
    }
}

// --- colour reduction ----------------------------------------------------------------

uint8_t* dither_record(SharedArena& arena, uint32_t width, uint32_t height, uint32_t depth)
{
    // The record is 820 bytes. Words 2 to 4 hold width, height and depth, and 768 palette bytes
    // start at offset 24, ending at 792.
    uint8_t* record = arena.alloc(820);
    host_set_word(record, 2, width);
    host_set_word(record, 3, height);
    host_set_word(record, 4, depth);
    const Bytes palette = noise(768, 7);
    std::memcpy(record + 24, palette.data(), palette.size());
    return record;
}

// diffusedither and mapdither: every request is made before the first
// destination byte (and, for diffusedither, palette entry) is written.
void sweep_palette_dither(const char* name, uint32_t mode, uint32_t depth)
{
    SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode) + " depth " + std::to_string(depth));
    const host_module* module = load_module(name);
    ASSERT_NE(module, nullptr);
    const uint32_t width = 23, height = 7;
    const Bytes rgb = noise(3 * width * height, 11);
    sweep([&](uint32_t n) -> uint32_t {
        SharedArena arena;
        uint8_t* indices = arena.fill(width * height, kUntouched);
        uint8_t* record = dither_record(arena, width, height, depth);
        // The whole record is kept, so a refused run is checked for changes to any of its words,
        // not only the palette.
        const Bytes record_before = bytes_of(record, 820);
        uint8_t* block = arena.block(28, {{2, host_address(arena.copy(rgb))},
                                          {3, host_address(indices)},
                                          {4, host_address(record)},
                                          {5, mode},
                                          {6, kHostError}});
        const Armed armed = call_failing(ALLOCATOR_PPC, n, module, block);
        expect_outcome(armed, block, 6, indices, width * height);
        if (armed.made() >= n) {
            EXPECT_EQ(bytes_of(record, 820), record_before) << "the palette is left as it was";
        }
        return armed.made();
    });
}

TEST(AllocationSweep, PaletteDithersLeaveDestinationAndPaletteUntouched)
{
    // diffusedither is swept in modes 0 to 2 at depths 1 and 4, and mapdither in modes 0 and 1 at
    // depth 4.
    for (uint32_t mode : {0u, 1u, 2u})
        for (uint32_t depth : {1u, 4u}) sweep_palette_dither("diffusedither", mode, depth);
    for (uint32_t mode : {0u, 1u}) sweep_palette_dither("mapdither", mode, 4);
}

TEST(AllocationSweep, CurveditherLeavesTheDestinationUntouched)
{
    const host_module* module = load_module("curvedither");
    ASSERT_NE(module, nullptr);
    // 32 is the smallest power of two that covers both 21 and 18. All 32 * 32 = 1024 destination
    // bytes must stay untouched, not just the 378 of the picture.
    const uint32_t width = 21, height = 18, padded = 32 * 32;
    const Bytes indices = noise(width * height, 5);
    const uint32_t requests = sweep([&](uint32_t n) -> uint32_t {
        SharedArena arena;
        uint8_t* destination = arena.fill(padded, kUntouched);
        uint8_t* block = arena.block(24, {{2, host_address(arena.copy(indices))},
                                          {3, host_address(destination)},
                                          {4, host_address(dither_record(arena, width, height, 8))},
                                          {5, kHostError}});
        const Armed armed = call_failing(ALLOCATOR_PPC, n, module, block);
        expect_outcome(armed, block, 5, destination, padded);
        return armed.made();
    });
    // The three requests are named in the message; the fourth sweep step refuses nothing.
    EXPECT_EQ(requests, 3u) << "the string, the tile and the rewriting scratch";
}

// --- PICT ----------------------------------------------------------------------------

// Two pixel images with colour tables and a direct one: planes, colour
// tables, image and line buffers, all through the memory list.
Bytes pict_with_images()
{
    using namespace pict;
    // The frame {0, 0, 6, 10} makes the rendered picture 10 wide and 6 high, the size checked
    // below.
    Picture p = begin(2, {0, 0, 6, 10});
    indexed(p, 0x98, {0, 0, 4, 10}, 8, noise(40, 2), {{0, 0, 0}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}}, {0, 0, 4, 10},
            {0, 0, 4, 10}, 0);
    // 24 bytes alternating 0 and 1, one index into each of the two colours of the 4-bit image's
    // table.
    Bytes four(24);
    for (size_t i = 0; i < four.size(); ++i) four[i] = uint8_t(i % 2);
    indexed(p, 0x90, {0, 0, 2, 12}, 4, four, {{0, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0}}, {0, 0, 2, 10}, {4, 0, 6, 10}, 0);
    direct32(p, {0, 0, 2, 3}, noise(18, 4), {0, 0, 2, 3}, {1, 1, 3, 4}, 0);
    return end(p);
}

TEST(AllocationSweep, PictrenderReportsOutOfMemoryAndFreesItsList)
{
    const Bytes file = pict_with_images();
    // A render with nothing refused, whose RGB output each unrefused run of the sweep must equal.
    const pict::Rendered whole = pict::render(file);
    ASSERT_EQ(whole.error, 0u);
    ASSERT_TRUE(whole.has_pixels);
    const uint32_t requests = sweep([&](uint32_t n) -> uint32_t {
        uint32_t made = 0;
        // render hands each module call to this callback, so the failure is armed only around the
        // module itself.
        const pict::Rendered r = pict::render(file, [&](const host_module* module, uint8_t* block) {
            made = call_failing(ALLOCATOR_PPC, n, module, block).made();
        });
        // Refusing any of requests 1 to 4 ends the run before the first opcode, so no record is
        // delivered; from request 5 on the picture still arrives.
        const uint32_t first_planes = 4;  // the memory list, then the three planes
        if (made >= n) {
            EXPECT_EQ(r.error, 3u);
            EXPECT_EQ(r.memlist_word, 0u);
            EXPECT_EQ(r.stream_word, 0u);
            // Without its list or a plane the run ends before the first
            // opcode; later it still delivers the picture.
            EXPECT_EQ(r.has_record, n > first_planes);
            if (n > first_planes) {
                EXPECT_TRUE(r.has_pixels);
                EXPECT_EQ(r.width, 10u);
                EXPECT_EQ(r.height, 6u);
            }
        } else {
            EXPECT_EQ(r.error, 0u);
            EXPECT_EQ(r.rgb, whole.rgb);
        }
        return made;
    });
    // More than four requests means the sweep also refused requests beyond the list and the
    // planes, such as those for the colour tables and buffers of the images.
    EXPECT_GT(requests, 4u);
}

TEST(AllocationSweep, PictrenderWithoutRecordOrPixelBufferFromExec)
{
    const Bytes file = pict_with_images();
    const uint32_t requests = sweep([&](uint32_t n) -> uint32_t {
        uint32_t made = 0;
        const pict::Rendered r = pict::render(file, [&](const host_module* module, uint8_t* block) {
            made = call_failing(ALLOCATOR_HOST, n, module, block).made();
        });
        // Request 1 is the picture record, so refusing it leaves no record at all.
        if (n == 1) {
            EXPECT_EQ(r.error, 3u);
            EXPECT_FALSE(r.has_record) << "word 2 holds the 0 that AllocVec gave";
        } else if (n == 2) {
            EXPECT_EQ(r.error, 3u);
            EXPECT_TRUE(r.has_record);
            EXPECT_FALSE(r.has_pixels) << "record word 200 stays 0";
            if (r.has_record) {
                EXPECT_EQ(r.record[2], 10u);
                EXPECT_EQ(r.record[3], 6u);
                // The record keeps its size words even without pixels: word 201 is 3 bytes per
                // pixel times 10 * 6, that is 180.
                EXPECT_EQ(r.record[201], 3u * 10 * 6);
            }
        } else {
            EXPECT_EQ(r.error, 0u);
            EXPECT_TRUE(r.has_pixels);
        }
        return made;
    });
    // Two requests, so n = 3 is the first run with nothing refused and must succeed with pixels.
    EXPECT_EQ(requests, 2u) << "the picture record and its pixel buffer";
}

} // namespace

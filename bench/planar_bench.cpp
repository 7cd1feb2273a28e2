// Planar and chunky conversions on a 1920 x 1080 picture, photo-like and
// flat, in bytes per second of chunky (or true-colour) data, beside memcpy of
// the same bytes.
#include "bench/bench_support.h"

namespace {

// The bytes-per-second figure counts the chunky or true-colour side of each conversion, so it
// matches the memcpy benchmarks below, which copy that same number of bytes.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
// Bytes in one row of one plane, at one bit per pixel, rounded up to whole bytes: (1920 + 7) / 8 =
// 240.
constexpr uint32_t kRowBytes = (kWidth + 7) / 8;

// The source is copied into host memory once, before timing starts. Block words 2 to 5 then hold
// the source address, the destination address, the width and the height, and these stay fixed for
// every iteration. Each iteration times only the module call.
void run_conversion(benchmark::State& state, const char* name, uint32_t block_size, uint32_t planes,
                    uint32_t source_size, uint32_t destination_size, uint32_t chunky_bytes, const uint8_t* source_bytes)
{
    const host_module* module = host_load_module(name);
    if (module == nullptr) {
        state.SkipWithError("module not found");
        return;
    }
    uint8_t* source = host_alloc(source_size);
    uint8_t* destination = host_alloc(destination_size);
    uint8_t* block = host_new_block(block_size);
    std::memcpy(source, source_bytes, source_size);
    host_set_word(block, 2, host_address(source));
    host_set_word(block, 3, host_address(destination));
    host_set_word(block, 4, kWidth);
    host_set_word(block, 5, kHeight);
    // Only the 8-plane runs set word 6, to the plane count; 24-plane runs use the smaller 28-byte
    // block and leave it unset.
    if (planes != 24) host_set_word(block, 6, planes);
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(destination, 0, destination_size);  // the host clears the output
        state.ResumeTiming();
        host_call(module, block, 1);
        // Stops the compiler from treating the module's writes to memory as dead across
        // iterations.
        benchmark::ClobberMemory();
    }
    // The count is chunky_bytes per iteration, not source_size or destination_size. So, for
    // example, ChunkyToPlanes8 reports 2,073,600 bytes per call, the same as BM_MemcpyChunky8.
    state.SetBytesProcessed(int64_t(state.iterations()) * chunky_bytes);
    host_free(block);
    host_free(destination);
    host_free(source);
}

// Photo-like or flat pixels; a planar source is the same bytes taken as planes.
std::vector<uint8_t> bytes(bool photo, uint32_t width, uint32_t height, uint32_t channels)
{
    return photo ? photo_like(width, height, channels) : flat(width, height, channels);
}

void BM_ChunkyToPlanes8(benchmark::State& state, bool photo)
{
    // One byte per pixel: 1920 × 1080 = 2,073,600 bytes. The 8-plane destination is 8 × 240 ×
    // 1080, which is also 2,073,600 bytes.
    const auto chunky = bytes(photo, kWidth, kHeight, 1);
    run_conversion(state, "chunkytoplanes", 32, 8, kWidth * kHeight, 8 * kRowBytes * kHeight, kWidth * kHeight,
                   chunky.data());
}

void BM_PlanesToChunky8(benchmark::State& state, bool photo)
{
    // Generated as a picture 240 bytes wide and 8640 rows tall, giving exactly 8 × 240 × 1080
    // bytes.
    const auto planar = bytes(photo, kRowBytes, kHeight * 8, 1);
    run_conversion(state, "planestochunky", 32, 8, 8 * kRowBytes * kHeight, kWidth * kHeight, kWidth * kHeight,
                   planar.data());
}

void BM_TrueToPlanes24(benchmark::State& state, bool photo)
{
    // Three bytes per pixel, 6,220,800 bytes, which equals the 24 × 240 × 1080 bytes of the planar
    // output.
    const auto rgb = bytes(photo, kWidth, kHeight, 3);
    run_conversion(state, "truetoplanes", 28, 24, kWidth * kHeight * 3, 24 * kRowBytes * kHeight,
                   kWidth * kHeight * 3, rgb.data());
}

void BM_PlanesToTrue24(benchmark::State& state, bool photo)
{
    // Generated as a picture 240 bytes wide and 25,920 rows tall, the size of 24 planes.
    const auto planar = bytes(photo, kRowBytes, kHeight * 24, 1);
    run_conversion(state, "planestotrue", 28, 24, 24 * kRowBytes * kHeight, kWidth * kHeight * 3,
                   kWidth * kHeight * 3, planar.data());
}

// These yardsticks copy the chunky byte counts that the conversions report, so report.cpp can
// divide one throughput by the other.
void BM_MemcpyChunky8(benchmark::State& state) { bench_memcpy(state, kWidth * kHeight); }
void BM_MemcpyTrue24(benchmark::State& state) { bench_memcpy(state, kWidth * kHeight * 3); }

// Registered with these names because report.cpp's table names them, including the photo and flat
// capture suffixes.
BENCHMARK(BM_MemcpyChunky8);
BENCHMARK_CAPTURE(BM_ChunkyToPlanes8, photo, true);
BENCHMARK_CAPTURE(BM_ChunkyToPlanes8, flat, false);
BENCHMARK_CAPTURE(BM_PlanesToChunky8, photo, true);
BENCHMARK_CAPTURE(BM_PlanesToChunky8, flat, false);
BENCHMARK(BM_MemcpyTrue24);
BENCHMARK_CAPTURE(BM_TrueToPlanes24, photo, true);
BENCHMARK_CAPTURE(BM_TrueToPlanes24, flat, false);
BENCHMARK_CAPTURE(BM_PlanesToTrue24, photo, true);
BENCHMARK_CAPTURE(BM_PlanesToTrue24, flat, false);

} // namespace

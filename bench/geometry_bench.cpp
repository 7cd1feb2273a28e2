// Geometry and filter kernels on a 1920 x 1080 picture, photo-like and flat,
// in source pixels per second, and in bytes per second of the larger of the
// two pictures, beside memcpy of those bytes: the picture's own for the most,
// the four times larger destination for doublesize.
#include "bench/bench_support.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;

// Pixels count the source picture, kPixels a call, as a rate over the run's time; bytes is
// whatever the caller passes, the larger of the two pictures.
void report(benchmark::State& state, uint64_t bytes)
{
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

std::vector<uint8_t> picture(bool photo, uint32_t pixel_bytes)
{
    return photo ? photo_like(kWidth, kHeight, pixel_bytes) : flat(kWidth, kHeight, pixel_bytes);
}

// An 820-byte record: words 2 and 3 the size, 200 the shared address of the pixels and 201 their
// length in bytes; the rest stays as host_alloc leaves it.
uint8_t* new_record(uint32_t width, uint32_t height, uint8_t* pixels, uint32_t length)
{
    uint8_t* record = host_alloc(820);
    host_set_word(record, 2, width);
    host_set_word(record, 3, height);
    host_set_word(record, 200, host_address(pixels));
    host_set_word(record, 201, length);
    return record;
}

// A module that takes a source and a destination picture record of the same
// size: the rotations and the filters. `angle` is stored for the rotations.
void run_records(benchmark::State& state, bool photo, const char* name, uint32_t block_size, uint32_t pixel_bytes,
                 int32_t angle = 0)
{
    const host_module* module = host_load_module(name);
    if (module == nullptr) {
        state.SkipWithError("module not found");
        return;
    }
    // Source and destination share one size, kPixels × pixel_bytes: 6,220,800 bytes at three bytes
    // a pixel, which is also what report counts.
    const uint32_t size = kPixels * pixel_bytes;
    uint8_t* source = shared_copy(picture(photo, pixel_bytes));
    uint8_t* destination = host_alloc(size);
    uint8_t* from = new_record(kWidth, kHeight, source, size);
    uint8_t* to = new_record(kWidth, kHeight, destination, size);
    uint8_t* block = host_new_block(block_size);
    host_set_word(block, 2, host_address(from));
    host_set_word(block, 3, host_address(to));
    // A 32-byte block means a rotation: word 4 the angle, words 5 and 6 the centre, 960 and 540;
    // the 20-byte filter blocks carry only the two record addresses.
    if (block_size == 32) {
        host_set_word(block, 4, uint32_t(angle));
        host_set_word(block, 5, kWidth / 2);
        host_set_word(block, 6, kHeight / 2);
    }
    for (auto _ : state) {
        host_call(module, block, 1);
        benchmark::ClobberMemory();
    }
    report(state, size);
    host_free(block);
    host_free(to);
    host_free(from);
    host_free(destination);
    host_free(source);
}

void run_scaling(benchmark::State& state, bool photo, const char* name, uint32_t depth, bool doubling)
{
    const host_module* module = host_load_module(name);
    if (module == nullptr) {
        state.SkipWithError("module not found");
        return;
    }
    const uint32_t pixel_bytes = depth == 24 ? 3 : 1;
    uint8_t* source = shared_copy(picture(photo, pixel_bytes));
    // Doubling writes four times the source, 24,883,200 bytes at 24 bits; halving writes a
    // quarter, 518,400 pixels or 1,555,200 bytes at 24 bits.
    uint8_t* destination = host_alloc(doubling ? 4 * kPixels * pixel_bytes : kPixels / 4 * pixel_bytes);
    // Raw buffers instead of records: words 2 to 6 hold source, destination, width, height and
    // depth 8 or 24.
    uint8_t* block = host_new_block(32);
    host_set_word(block, 2, host_address(source));
    host_set_word(block, 3, host_address(destination));
    host_set_word(block, 4, kWidth);
    host_set_word(block, 5, kHeight);
    host_set_word(block, 6, depth);
    for (auto _ : state) {
        host_call(module, block, 1);
        benchmark::ClobberMemory();
    }
    // The larger picture: the destination when doubling, the source when halving.
    report(state, (doubling ? 4 : 1) * uint64_t(kPixels) * pixel_bytes);
    host_free(block);
    host_free(destination);
    host_free(source);
}

void BM_GeometryMemcpy(benchmark::State& state)
{
    bench_memcpy(state, uint32_t(state.range(0)));
    // Same pixel counter as report, so memcpy reads per pixel too.
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}

void BM_TurnTrue30(benchmark::State& state, bool photo) { run_records(state, photo, "turntrue", 32, 3, 30000); }
void BM_TurnIndexed30(benchmark::State& state, bool photo) { run_records(state, photo, "turnindexed", 32, 1, 30000); }
void BM_DoubleSize8(benchmark::State& state, bool photo) { run_scaling(state, photo, "doublesize", 8, true); }
void BM_DoubleSize24(benchmark::State& state, bool photo) { run_scaling(state, photo, "doublesize", 24, true); }
void BM_HalfSize8(benchmark::State& state, bool photo) { run_scaling(state, photo, "halfsize", 8, false); }
void BM_HalfSize24(benchmark::State& state, bool photo) { run_scaling(state, photo, "halfsize", 24, false); }
void BM_Crispen(benchmark::State& state, bool photo) { run_records(state, photo, "crispen", 20, 3); }
void BM_Soften(benchmark::State& state, bool photo) { run_records(state, photo, "soften", 20, 3); }

// The picture at one and three bytes a pixel, and four times each.
BENCHMARK(BM_GeometryMemcpy)->Arg(kPixels)->Arg(3 * kPixels)->Arg(4 * kPixels)->Arg(12 * kPixels)
    ->Unit(benchmark::kMillisecond);
// Registers photo and flat for a function; the second line has no semicolon, so the use's own ends
// it.
#define GEOMETRY_BENCHMARK(function)                                              \
    BENCHMARK_CAPTURE(function, photo, true)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(function, flat, false)->Unit(benchmark::kMillisecond)
GEOMETRY_BENCHMARK(BM_TurnTrue30);
GEOMETRY_BENCHMARK(BM_TurnIndexed30);
GEOMETRY_BENCHMARK(BM_DoubleSize8);
GEOMETRY_BENCHMARK(BM_DoubleSize24);
GEOMETRY_BENCHMARK(BM_HalfSize8);
GEOMETRY_BENCHMARK(BM_HalfSize24);
GEOMETRY_BENCHMARK(BM_Crispen);
GEOMETRY_BENCHMARK(BM_Soften);

} // namespace

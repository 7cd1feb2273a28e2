// Colour-reduction kernels on a 1920 x 1080 picture, photo-like and flat, in
// pixels per second and in bytes per second of their input (true colour, or
// one palette index a pixel for curvedither and palettetune), beside memcpy
// of those bytes. diffusedither's Floyd-Steinberg run stands beside
// ImageMagick's `convert-im6.q16 in.png -colors 256 -dither FloydSteinberg
// out.png`, timed as a whole process (PNG reading and writing and its start
// included) in the process's CPU time, its wall clock beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

// Every benchmark here works on the full picture, so one call covers kPixels = 1920 × 1080 =
// 2,073,600 pixels.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;

// Both figures come from the iteration count: pixels/s is kPixels times iterations over the time,
// and bytes are iterations × pixel_bytes × kPixels, so one call counts 6,220,800 bytes at the
// default of 3 and 2,073,600 at 1.
void report(benchmark::State& state, uint32_t pixel_bytes = 3)
{
    state.counters["pixels/s"] = benchmark::Counter(double(kPixels), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * pixel_bytes * kPixels);
}

// Builds a 28-byte block of seven words, filling words 2 to 5 with the true-colour source, the
// index destination, the picture record and the mode; diffusedither and mapdither both take this
// layout, and the caller frees it with host_free.
uint8_t* palette_dither_block(const uint8_t* rgb, uint8_t* indices, uint8_t* record, uint32_t mode)
{
    uint8_t* block = host_new_block(28);
    host_set_word(block, 2, host_address(rgb));
    host_set_word(block, 3, host_address(indices));
    host_set_word(block, 4, host_address(record));
    host_set_word(block, 5, mode);
    return block;
}

// One true-colour picture and what diffusedither makes of it at depth 8: the
// indices and the palette (in the record), reused by the palette modules.
struct ColourPictures {
    // Three bytes a pixel; indices takes one byte a pixel and record 820 bytes.
    uint8_t* rgb;
    uint8_t* indices;
    uint8_t* record;
};

// Runs diffusedither once in mode 1, outside any timing. When the module cannot be loaded the call
// is skipped, and the indices and record keep whatever host_alloc left in them. No path here frees
// the buffers.
ColourPictures make_pictures(bool photo)
{
    ColourPictures p{shared_copy(photo ? photo_like(kWidth, kHeight, 3) : flat(kWidth, kHeight, 3)),
                     host_alloc(kPixels), host_alloc(820)};
    host_set_word(p.record, 2, kWidth);
    host_set_word(p.record, 3, kHeight);
    host_set_word(p.record, 4, 8);
    if (const host_module* module = host_load_module("diffusedither")) {
        uint8_t* block = palette_dither_block(p.rgb, p.indices, p.record, 1);
        host_call(module, block, 1);
        host_free(block);
    }
    return p;
}

// The two statics share one declaration, so the first call builds both, and every later call
// returns the same buffers; each caller asks before its timed loop, so building them is never
// timed.
const ColourPictures& pictures(bool photo)
{
    static const ColourPictures photo_pictures = make_pictures(true), flat_pictures = make_pictures(false);
    return photo ? photo_pictures : flat_pictures;
}

// Adds report's pixels/s counter, so memcpy of 3 × kPixels or kPixels bytes reads per pixel beside
// the kernels.
void BM_ColourMemcpy(benchmark::State& state)
{
    bench_memcpy(state, uint32_t(state.range(0)));
    state.counters["pixels/s"] = benchmark::Counter(double(kPixels), benchmark::Counter::kIsIterationInvariantRate);
}

// The module, or null with the benchmark skipped.
const host_module* module_or_skip(benchmark::State& state, const char* name)
{
    const host_module* module = host_load_module(name);
    if (module == nullptr) state.SkipWithError("module not found");
    return module;
}

// Times only host_call on a block set up beforehand; pixel_bytes is the input counted a pixel, 3
// for true colour and 1 for indices.
void run_module(benchmark::State& state, const host_module* module, uint8_t* block, uint32_t pixel_bytes = 3)
{
    for (auto _ : state) {
        host_call(module, block, 1);
        benchmark::ClobberMemory();
    }
    report(state, pixel_bytes);
}

// Each run gets its own indices and record, set like make_pictures, so the timed calls never
// overwrite the shared palette that mapdither, curvedither and palettetune read.
void BM_DiffuseDither(benchmark::State& state, uint32_t mode, bool photo)
{
    const host_module* module = module_or_skip(state, "diffusedither");
    if (module == nullptr) return;
    uint8_t* indices = host_alloc(kPixels);
    uint8_t* record = host_alloc(820);
    host_set_word(record, 2, kWidth);
    host_set_word(record, 3, kHeight);
    host_set_word(record, 4, 8);
    uint8_t* block = palette_dither_block(pictures(photo).rgb, indices, record, mode);
    run_module(state, module, block);
    host_free(block);
    host_free(record);
    host_free(indices);
}

void BM_MapDither(benchmark::State& state, uint32_t mode, bool photo)
{
    const host_module* module = module_or_skip(state, "mapdither");
    if (module == nullptr) return;
    uint8_t* indices = host_alloc(kPixels);
    // Reads the palette diffusedither stored in the shared record and writes an index buffer of
    // its own.
    uint8_t* block = palette_dither_block(pictures(photo).rgb, indices, pictures(photo).record, mode);
    run_module(state, module, block);
    host_free(block);
    host_free(indices);
}

// An 8 x 8 Bayer matrix and a 6 x 6 x 6 cube: with S = 64 the thresholds
// run over 0 to 64 x 256 in steps of 256, and every level stays below 6.
void BM_OrderDither(benchmark::State& state, bool photo)
{
    const host_module* module = module_or_skip(state, "orderdither");
    if (module == nullptr) return;
    const ColourPictures& p = pictures(photo);
    uint8_t* indices = host_alloc(kPixels);
    // Eight words, each the shared address of one row of eight threshold words.
    uint8_t* matrix = host_alloc(8 * 4);
    uint8_t* rows[8];
    for (uint32_t y = 0; y < 8; ++y) {
        rows[y] = host_alloc(8 * 4);
        for (uint32_t x = 0; x < 8; ++x) {
            uint32_t bayer = 0;
            for (uint32_t bit = 0; bit < 3; ++bit) {
                const uint32_t xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                // Interleaves bits of x XOR y and of y, bit 0 landing highest: x = 1, y = 0 gives
                // 32; x = 0, y = 1 gives 48; x = y = 1 gives 16. The 64 cells take each value 0 to
                // 63 once.
                bayer |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
            }
            host_set_word(rows[y], x, bayer * 256);
        }
        host_set_word(matrix, y, host_address(rows[y]));
    }
    // Word 2 source, 3 indices, 4 and 5 the size, 6 to 8 six levels a channel, 9 S = 64, 10 the
    // matrix side 8, 11 the row table.
    uint8_t* block = host_new_block(52);
    host_set_word(block, 2, host_address(p.rgb));
    host_set_word(block, 3, host_address(indices));
    host_set_word(block, 4, kWidth);
    host_set_word(block, 5, kHeight);
    for (uint32_t w = 6; w <= 8; ++w) host_set_word(block, w, 6);
    host_set_word(block, 9, 64);
    host_set_word(block, 10, 8);
    host_set_word(block, 11, host_address(matrix));
    run_module(state, module, block);
    host_free(block);
    for (uint8_t* row : rows) host_free(row);
    host_free(matrix);
    host_free(indices);
}

void BM_CurveDither(benchmark::State& state, bool photo)
{
    const host_module* module = module_or_skip(state, "curvedither");
    if (module == nullptr) return;
    const ColourPictures& p = pictures(photo);
    // Rows are rounded up to a multiple of 16: 1080 becomes 1088, so 1920 × 1088 = 2,088,960
    // bytes.
    uint8_t* levels = host_alloc(kWidth * ((kHeight + 15) / 16 * 16));
    uint8_t* block = host_new_block(24);
    host_set_word(block, 2, host_address(p.indices));
    host_set_word(block, 3, host_address(levels));
    host_set_word(block, 4, host_address(p.record));
    run_module(state, module, block, 1);
    host_free(block);
    host_free(levels);
}

// Packs diffusedither's 256-colour picture; after the first run the picture
// is already packed, and every run does the same counting and renumbering.
void BM_PaletteTune(benchmark::State& state, bool photo)
{
    const host_module* module = module_or_skip(state, "palettetune");
    if (module == nullptr) return;
    const ColourPictures& p = pictures(photo);
    // Copies of the shared indices and record keep the renumbering away from what the other
    // benchmarks read; words 200 and 201 point the module at the copied pixels and their length.
    uint8_t* pixels = host_alloc(kPixels);
    std::memcpy(pixels, p.indices, kPixels);
    uint8_t* record = host_alloc(820);
    std::memcpy(record, p.record, 820);
    host_set_word(record, 200, host_address(pixels));
    host_set_word(record, 201, kPixels);
    uint8_t* block = host_new_block(16);
    host_set_word(block, 2, host_address(record));
    run_module(state, module, block, 1);
    host_free(block);
    host_free(record);
    host_free(pixels);
}

// ImageMagick as a process on the same picture, written once as a PNG.
void BM_ImageMagickColors256FloydSteinberg(benchmark::State& state)
{
    const std::string convert = "convert-im6.q16";
    if (std::system((convert + " -version >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("convert-im6.q16 not found");
        return;
    }
    // The process id keeps simultaneous runs apart; each exit after this point removes the
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("colour_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path ppm = dir / "in.ppm", in = dir / "in.png", out = dir / "out.png";
    {
        const std::vector<uint8_t> rgb = photo_like(kWidth, kHeight, 3);
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        if (f) {
            std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
            std::fwrite(rgb.data(), 1, rgb.size(), f);
            std::fclose(f);
        }
    }
    if (std::system((convert + " '" + ppm.string() + "' '" + in.string() + "'").c_str()) != 0) {
        state.SkipWithError("ImageMagick could not write the PNG");
        fs::remove_all(dir);
        return;
    }
    const std::string command =
        convert + " '" + in.string() + "' -colors 256 -dither FloydSteinberg '" + out.string() + "'";
    // Counts three bytes a pixel only when every run succeeded; otherwise run_process has already
    // skipped the benchmark.
    if (run_process(state, command)) report(state);
    fs::remove_all(dir);
}

// The true-colour picture, and one byte a pixel.
BENCHMARK(BM_ColourMemcpy)->Arg(3 * kPixels)->Arg(kPixels)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, Mode0/photo, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, Mode0/flat, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, FloydSteinberg/photo, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, FloydSteinberg/flat, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, Burkes/photo, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseDither, Burkes/flat, 2, false)->Unit(benchmark::kMillisecond);
// Three fixed iterations, each timed by run_process as the child's CPU time through
// SetIterationTime.
BENCHMARK(BM_ImageMagickColors256FloydSteinberg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_MapDither, Mode0/photo, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapDither, Mode0/flat, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapDither, FloydSteinberg/photo, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapDither, FloydSteinberg/flat, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OrderDither, photo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OrderDither, flat, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurveDither, photo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurveDither, flat, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaletteTune, photo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaletteTune, flat, false)->Unit(benchmark::kMillisecond);

} // namespace

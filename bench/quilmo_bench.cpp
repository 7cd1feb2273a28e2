// Quilmo as a whole process on 4096 × 4096 pictures: start, read, decode,
// write; beside ffmpeg converting the same pictures to BMP. The inputs are
// generated once into a scratch directory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "tests/converter/ilbm_writer.h"

namespace {

namespace fs = std::filesystem;
// Each input is 4096 × 4096 pixels, 16,777,216 in all, the figure behind the pixels/s counter.
constexpr std::uint32_t kSide = 4096;

// Never destroyed, so the exit handler that removes it can still use it.
const fs::path& ScratchDir()
{
    // Built on the first call only. The directory name carries the process id, so concurrent runs
    // do not share files. The exit handler is registered only after the directory exists.
    static const fs::path* dir = [] {
        auto* d = new fs::path(fs::temp_directory_path() / ("quilmo_bench_" + std::to_string(getpid())));
        fs::create_directories(*d);
        std::atexit([] { fs::remove_all(ScratchDir()); });
        return d;
    }();
    return *dir;
}

// Smooth areas (long ByteRun1 runs) next to noise, as in scanned artwork.
std::uint32_t Texture(std::uint32_t x, std::uint32_t y, std::uint32_t& seed)
{
    // A linear congruential step on the caller's seed. Every call advances the seed, even in
    // smooth tiles, so the picture depends on the row-major order in which TexturePixels visits
    // the pixels.
    seed = seed * 1103515245u + 12345u;
    // The picture is a checkerboard of 512-pixel tiles. Tiles where x / 512 + y / 512 is odd get
    // noise from the seed. The others get a pattern that is constant over each 16 × 16 block, for
    // example x = 32, y = 16 gives (2 ^ 1) × 0x010305 = 0x03090F, and x = 600, y = 0 falls in a
    // noise tile.
    return (x / 512 + y / 512) % 2 ? (seed >> 8) : ((x / 16) ^ (y / 16)) * 0x010305u;
}

// The texture over the whole picture, each pixel cut to `mask`.
std::vector<std::uint32_t> TexturePixels(std::uint32_t seed, std::uint32_t mask)
{
    // Row-major, one 32-bit value per pixel.
    std::vector<std::uint32_t> pixels(std::size_t{kSide} * kSide);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x)
            pixels[std::size_t{y} * kSide + x] = Texture(x, y, seed) & mask;
    return pixels;
}

ilbm::Bytes EightPlanes()
{
    ilbm::Header h{kSide, kSide, 8, 0, 1, 640, 480};
    std::vector<ilbm::Rgb> colours;
    // One colour per 8-bit index. Blue wraps at 256 as a uint8_t, for example i = 100 gives 500,
    // stored as 244.
    for (int i = 0; i < 256; ++i)
        colours.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 5)});
    // Each picture function uses its own seed (1, 2 or 3), so the three pictures differ.
    return ilbm::Picture(h, TexturePixels(1, 0xFF), colours);
}

ilbm::Bytes TrueColour()
{
    ilbm::Header h{kSide, kSide, 24, 0, 1, 640, 480};
    // Passes no palette, unlike the two 8-plane pictures.
    return ilbm::Picture(h, TexturePixels(2, 0xFFFFFF));
}

ilbm::Bytes Ham8()
{
    ilbm::Header h{kSide, kSide, 8, 0, 1, 640, 480};
    std::vector<ilbm::Rgb> colours;
    // A 64-entry palette. Every channel stays within 0 to 255 without wrapping, since i × 4 is at
    // most 252.
    for (int i = 0; i < 64; ++i)
        colours.push_back({std::uint8_t(i * 4), std::uint8_t(i * 2), std::uint8_t(255 - i * 4)});
    // Uses the same header as EightPlanes, plus the extra 0x800 argument.
    return ilbm::Picture(h, TexturePixels(3, 0xFF), colours, 0x800);
}

// Memoised by name, so the Quilmo and ffmpeg benchmarks of one picture read the very same file,
// and each picture is generated and written once per process.
fs::path Input(const std::string& name, const std::function<ilbm::Bytes()>& make)
{
    static std::map<std::string, fs::path> made;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    const fs::path path = ScratchDir() / (name + ".iff");
    const ilbm::Bytes picture = make();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(picture.data(), 1, picture.size(), f);
        std::fclose(f);
    }
    // Stores the path in the map and returns it in one step.
    return made[name] = path;
}

void report(benchmark::State& state, const fs::path& in)
{
    // The library multiplies this by the iteration count and divides by the time, giving pixels
    // per second of one whole conversion.
    state.counters["pixels/s"] =
        benchmark::Counter(double(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
    // The size of the packed input file, in millions of bytes.
    state.counters["input_MB"] = double(fs::file_size(in)) / 1e6;
}

// Converts the input to a BMP in the scratch directory by running the converter as a separate
// process through run_process.
void BM_Quilmo(benchmark::State& state, const char* name, ilbm::Bytes (*make)())
{
#ifndef QUILMO_PATH
    // A build without QUILMO_PATH still registers the benchmarks, but they report a skip; the
    // casts silence the unused parameters.
    state.SkipWithError("built without the Quilmo converter");
    (void)name, (void)make;
    return;
#else
    const fs::path in = Input(name, make);
    const fs::path out = ScratchDir() / (std::string(name) + ".bmp");
    // Every path is wrapped in single quotes for the shell, because the scratch directory comes
    // from the temp path.
    const std::string command = std::string("'") + QUILMO_PATH + "' '" + in.string() + "' '" + out.string() + "'";
    // Figures are reported only when run_process returns true.
    if (run_process(state, command + " >/dev/null")) report(state, in);
#endif
}

// ffmpeg (Debian package ffmpeg) converting the same picture to a BMP file:
// the yardstick of the converter.
void BM_Ffmpeg(benchmark::State& state, const char* name, ilbm::Bytes (*make)())
{
    // Probes for ffmpeg by the exit status of its -version run, before generating any input.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const fs::path in = Input(name, make);
    const fs::path out = ScratchDir() / (std::string(name) + "_ffmpeg.bmp");
    // -y lets each iteration overwrite the previous iteration's BMP. -nostdin keeps ffmpeg from
    // reading the terminal.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + in.string() + "'";
    if (run_process(state, command + " '" + out.string() + "'")) report(state, in);
}

// UseManualTime makes the library append "/manual_time" to each name, and report.cpp spells its
// rows with that suffix.
#define PROCESS_BENCHMARK(function, picture, name, make) \
    BENCHMARK_CAPTURE(function, picture, name, make)->UseManualTime()->Unit(benchmark::kMillisecond)

// The string "planes8" names the input file, while 8Planes_ByteRun1 names the benchmark. Both the
// Quilmo and ffmpeg benchmarks share the same string, so they convert one file.
PROCESS_BENCHMARK(BM_Quilmo, 8Planes_ByteRun1, "planes8", EightPlanes);
PROCESS_BENCHMARK(BM_Ffmpeg, 8Planes_ByteRun1, "planes8", EightPlanes);
PROCESS_BENCHMARK(BM_Quilmo, 24Planes_ByteRun1, "planes24", TrueColour);
PROCESS_BENCHMARK(BM_Ffmpeg, 24Planes_ByteRun1, "planes24", TrueColour);
PROCESS_BENCHMARK(BM_Quilmo, HAM8_ByteRun1, "ham8", Ham8);
PROCESS_BENCHMARK(BM_Ffmpeg, HAM8_ByteRun1, "ham8", Ham8);

} // namespace

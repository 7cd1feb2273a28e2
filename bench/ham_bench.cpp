// HAM kernels on a 1920 x 1080 true-colour picture, photo-like and flat, in
// pixels per second and in bytes per second of true colour (the encoders'
// input, the expander's output), beside memcpy of those bytes. The expander
// works on the HAM8 codes hameight makes of the picture.
#include "bench/bench_support.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;

// Shared buffers for one benchmark: rgb 3 × kPixels bytes, codes one byte a pixel, palette 192
// bytes, table 4096 × 8 = 32,768 bytes.
struct HamBuffers {
    uint8_t* rgb;
    uint8_t* codes;
    uint8_t* palette;  // 64 entries
    uint8_t* table;    // hameight's colour table, hamsix's work buffer
    uint8_t* record;
};

HamBuffers ham_buffers(bool photo)
{
    const auto rgb = photo ? photo_like(kWidth, kHeight, 3) : flat(kWidth, kHeight, 3);
    // Only rgb gets content here; the others hold what host_alloc gives them until a module writes
    // them.
    HamBuffers b{shared_copy(rgb), host_alloc(kPixels), host_alloc(64 * 3), host_alloc(4096 * 8), host_alloc(820)};
    return b;
}

void free_ham_buffers(const HamBuffers& b)
{
    host_free(b.record);
    host_free(b.table);
    host_free(b.palette);
    host_free(b.codes);
    host_free(b.rgb);
}

void fill_encoder_block(uint8_t* block, const HamBuffers& b)
{
    // Words 2 to 5, source, codes, width and height, are the layout that every encoder block here
    // uses.
    host_set_word(block, 2, host_address(b.rgb));
    host_set_word(block, 3, host_address(b.codes));
    host_set_word(block, 4, kWidth);
    host_set_word(block, 5, kHeight);
}

void report(benchmark::State& state)
{
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
    // Bytes always count the true-colour side, 3 × kPixels = 6,220,800 a call, whether the module
    // reads it or, as hamexpand, writes it.
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * kPixels);
}

// `palette_word` and `table_word` are 0 where the module's block has none.
void run_encoder(benchmark::State& state, bool photo, const char* name, uint32_t block_size, uint32_t palette_word,
                 uint32_t table_word, bool host_clears_table)
{
    const host_module* module = host_load_module(name);
    if (module == nullptr) {
        state.SkipWithError("module not found");
        return;
    }
    const HamBuffers b = ham_buffers(photo);
    uint8_t* block = host_new_block(block_size);
    fill_encoder_block(block, b);
    // Zero means no slot; these blocks only set words from 2 up, so word 0 never names a buffer.
    if (palette_word) host_set_word(block, palette_word, host_address(b.palette));
    if (table_word) host_set_word(block, table_word, host_address(b.table));
    for (auto _ : state) {
        // The table is zeroed before every call, outside the timing, so each hameight run starts
        // from the same empty table, not the last run's contents.
        if (host_clears_table) {
            state.PauseTiming();
            std::memset(b.table, 0, 4096 * 8);
            state.ResumeTiming();
        }
        host_call(module, block, 1);
        benchmark::ClobberMemory();
    }
    report(state);
    host_free(block);
    free_ham_buffers(b);
}

void BM_HamExpand8(benchmark::State& state, bool photo)
{
    const host_module* encoder = host_load_module("hameight");
    const host_module* module = host_load_module("hamexpand");
    if (module == nullptr || encoder == nullptr) {
        state.SkipWithError("module not found");
        return;
    }
    const HamBuffers b = ham_buffers(photo);
    uint8_t* encode = host_new_block(36);
    fill_encoder_block(encode, b);
    host_set_word(encode, 6, host_address(b.palette));
    host_set_word(encode, 7, host_address(b.table));
    // One untimed hameight call makes the HAM8 codes and palette every timed expansion reads; its
    // block stays allocated until the end.
    host_call(encoder, encode, 1);

    uint8_t* expanded = host_alloc(kPixels * 3);
    // A 40-byte block: codes, the three-byte-a-pixel destination, the record, width, height, depth
    // 8 and the encoder's palette.
    uint8_t* block = host_new_block(40);
    host_set_word(block, 2, host_address(b.codes));
    host_set_word(block, 3, host_address(expanded));
    host_set_word(block, 4, host_address(b.record));
    host_set_word(block, 5, kWidth);
    host_set_word(block, 6, kHeight);
    host_set_word(block, 7, 8);
    host_set_word(block, 8, host_address(b.palette));
    for (auto _ : state) {
        host_call(module, block, 1);
        benchmark::ClobberMemory();
    }
    report(state);
    host_free(block);
    host_free(expanded);
    host_free(encode);
    free_ham_buffers(b);
}

// hameight takes palette at word 6 and table at 7, cleared each run; hamsix only a table at word
// 6, not cleared; both fast encoders take 28-byte blocks with the four shared words alone.
void BM_HamEight(benchmark::State& state, bool photo) { run_encoder(state, photo, "hameight", 36, 6, 7, true); }
void BM_HamSix(benchmark::State& state, bool photo) { run_encoder(state, photo, "hamsix", 32, 0, 6, false); }
void BM_HamEightFast(benchmark::State& state, bool photo)
{
    run_encoder(state, photo, "hameightfast", 28, 0, 0, false);
}
void BM_HamSixFast(benchmark::State& state, bool photo) { run_encoder(state, photo, "hamsixfast", 28, 0, 0, false); }
void BM_MemcpyHam24(benchmark::State& state) { bench_memcpy(state, 3 * kPixels); }

BENCHMARK(BM_MemcpyHam24)->Unit(benchmark::kMillisecond);
// Same photo and flat pairing as the geometry benchmarks; the use supplies the final semicolon.
#define HAM_BENCHMARK(function)                                                   \
    BENCHMARK_CAPTURE(function, photo, true)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(function, flat, false)->Unit(benchmark::kMillisecond)
HAM_BENCHMARK(BM_HamExpand8);
HAM_BENCHMARK(BM_HamEight);
HAM_BENCHMARK(BM_HamSix);
HAM_BENCHMARK(BM_HamEightFast);
HAM_BENCHMARK(BM_HamSixFast);

} // namespace

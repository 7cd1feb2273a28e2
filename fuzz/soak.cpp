// The soak run (make soak): every kernel module, and the converter, many
// times in one process (10,000 runs each unless a count is given), on inputs
// that are random bytes or seeds of the fuzz corpus with a few bytes
// changed: valid blocks, blocks of wrong sizes and addresses, data of every
// kind, through the same drivers as the fuzz harnesses and with the same
// checks. After each module the live blocks of both allocators (and the
// converter's) must be back where they started, and after the last the
// process's resident memory must not have grown since the first tenth.
//
//     soak [runs per module] [module ...]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/drivers.h"
#include "fuzz/quilmo_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Resident memory now, in KiB, as the kernel counts it.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::vector<Bytes> seeds_of(const std::string& name)
{
    std::vector<Bytes> seeds;
    const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / name;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return seeds;
}

struct Soaked {
    std::string name;
    std::vector<Bytes> seeds;
    void (*drive)(fuzz::Input&);  // null for the converter
};

// Random bytes (a third of the time), or a seed with a few bytes changed,
// inserted or cut off its end.
Bytes next_input(std::mt19937_64& random, const std::vector<Bytes>& seeds)
{
    if (seeds.empty() || random() % 3 == 0) {
        Bytes input(random() % 600);
        for (uint8_t& b : input) b = uint8_t(random());
        return input;
    }
    Bytes input = seeds[random() % seeds.size()];
    for (uint64_t k = random() % 5; k > 0; --k) {
        const uint64_t what = random() % 8;
        if (input.empty() || what == 0) {
            input.insert(input.begin() + long(input.empty() ? 0 : random() % input.size()), uint8_t(random()));
        } else if (what == 1) {
            input.resize(input.size() - std::min<size_t>(input.size(), random() % 16));
        } else {
            input[random() % input.size()] = uint8_t(random());
        }
    }
    return input;
}

void run_once(const Soaked& s, const Bytes& input)
{
    if (s.drive == nullptr) {
        fuzz::drive_quilmo(input);
        return;
    }
    fuzz::Input in(input);
    s.drive(in);
}

} // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 10000;
    std::vector<std::string> only(argv + (argc > 1 ? 2 : 1), argv + argc);

    std::vector<Soaked> soaked;
    for (const fuzz::Target& t : fuzz::targets()) {
        if (!only.empty() && std::find(only.begin(), only.end(), t.name) == only.end()) continue;
        for (const char* module : t.modules)
            if (host_load_module(module) == nullptr) fuzz::fail(module, "cannot be loaded");
        soaked.push_back({t.name, seeds_of(t.name), t.drive});
    }
    if (only.empty() || std::find(only.begin(), only.end(), "quilmo") != only.end())
        soaked.push_back({"quilmo", seeds_of("quilmo"), nullptr});

    // The converter reports on standard output; this program on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz::fail("soak", "cannot silence standard output");

    std::mt19937_64 random(20261211);
    const uint32_t host_blocks = platform_live_blocks(ALLOCATOR_HOST);
    const uint32_t ppc_blocks = platform_live_blocks(ALLOCATOR_PPC);
    long settled = 0;
    const auto started = std::chrono::steady_clock::now();
    // The first tenth of every module's runs, then the rest: memory is
    // measured between the two rounds and after the second.
    for (int round = 0; round < 2; ++round) {
        for (const Soaked& s : soaked) {
            const long count = round == 0 ? runs / 10 : runs - runs / 10;
            const auto module_started = std::chrono::steady_clock::now();
            for (long i = 0; i < count; ++i) run_once(s, next_input(random, s.seeds));
            if (platform_live_blocks(ALLOCATOR_PPC) != ppc_blocks) fuzz::fail(s.name.c_str(), "working memory left live");
            if (platform_live_blocks(ALLOCATOR_HOST) != host_blocks) fuzz::fail(s.name.c_str(), "host memory left live");
            if (MemLiveBlocks() != 0) fuzz::fail(s.name.c_str(), "converter memory left live");
            if (round == 1) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - module_started).count();
                std::fprintf(stderr, "soak: %-15s %6ld runs  %7.2f s  resident %ld KiB\n", s.name.c_str(), runs, seconds,
                             resident_kib());
            }
        }
        if (round == 0) settled = resident_kib();
    }
    const long final_kib = resident_kib();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "soak: %zu harnesses, %ld runs each, %.1f s; resident %ld KiB after the first tenth, %ld KiB at the end\n",
                 soaked.size(), runs, seconds, settled, final_kib);
    // Some slack for the allocator's and the C library's own bookkeeping.
    if (final_kib > settled + 16 * 1024) fuzz::fail("soak", "resident memory grew");
    std::fprintf(stderr, "soak: passed\n");
    return 0;
}

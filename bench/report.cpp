// make bench-report: every kernel beside its yardstick in one run, written
// out as docs/performance.md.
//
//     bench_report <output.md> [benchmark flags]
//
// Runs the benchmarks the table below names (and only those), each several
// times in a random order among the others, so that a stretch of a busy
// shared machine does not fall on a kernel and spare its yardstick. Each
// figure is the median of the repetitions. A ratio is the kernel's throughput
// over its yardstick's, both counted in the same bytes (or, for whole
// processes, the yardstick's time over the kernel's). A section "## Notes"
// already in the output file is kept below the new table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a row asks of its ratio: at least `least` (0 for no goal), at best
// `stretch` as well.
struct Goal {
    // A zero makes the row goal-free: it is left out of the goal count and its Goal column stays
    // empty.
    double least = 0;
    // Counted only for rows that have already met `least`.
    double stretch = 0;
};

// A kernel's benchmark, the benchmark of its yardstick, and the goal.
struct Row {
    // The module name as the table prints it in backticks; several rows may share it.
    std::string module;
    std::string picture;
    // The full benchmark names, as the library reports them, which are used both in the filter and
    // as keys into the collected figures.
    std::string kernel;
    std::string yardstick;
    std::string against;  // the yardstick in words
    Goal goal;
    // When set, the ratio prints as, for example, "1.53×"; when clear, as a percentage such as "25
    // %".
    bool multiple;  // the ratio reads as a multiple of a peer, not a share of memcpy
};

struct Group {
    std::string title;
    std::vector<Row> rows;
};

// The order of this array puts each module's photo row before its flat row.
const char* const kLooks[] = {"photo", "flat"};

// The rows of one module on both looks: its benchmark is `prefix/look` plus
// `suffix`, its yardstick memcpy's `memcpy` benchmark.
void memcpy_rows(Group& g, const std::string& module, const std::string& prefix, const std::string& suffix,
                 const std::string& memcpy, Goal photo_goal, Goal flat_goal, const std::string& picture_suffix = "")
{
    // For example, the prefix BM_RunUnpack with an empty suffix gives BM_RunUnpack/photo and
    // BM_RunUnpack/flat. The picture column is the look followed by picture_suffix, such as
    // "photo, RLE8".
    for (const char* look : kLooks) {
        const bool photo = std::string(look) == "photo";
        g.rows.push_back({module, look + picture_suffix, prefix + "/" + look + suffix, memcpy, "memcpy",
                          photo ? photo_goal : flat_goal, false});
    }
}

// The same with the benchmark named `prefix/look_suffix`, as the BMP, PCX
// and Targa benchmarks of several depths are.
void depth_rows(Group& g, const std::string& module, const std::string& prefix, const std::string& depth,
                const std::string& memcpy, Goal photo_goal, Goal flat_goal)
{
    for (const char* look : kLooks) {
        const bool photo = std::string(look) == "photo";
        // For example, depth "24" gives the picture "flat, 24 bits" and the kernel
        // BM_BmpStore/flat_24. Depth "1" gets the singular "bit".
        g.rows.push_back({module, std::string(look) + ", " + depth + (depth == "1" ? " bit" : " bits"),
                          prefix + "/" + look + "_" + depth,
                          memcpy, "memcpy", photo ? photo_goal : flat_goal, false});
    }
}

std::vector<Group> table()
{
    // Each Goal gives least first, then stretch. Conversions aim for 10 % of memcpy, with 25 % as
    // the stretch goal. Peer rows want a ratio of at least 1.0, meaning the kernel is at least as
    // fast as its peer.
    const Goal none, conversion{0.10, 0.25}, decoder_photo{0.05}, decoder_flat{0.25}, encoder_photo{0.03},
        encoder_flat{0.10}, peer{1.0};
    std::vector<Group> groups;

    Group ilbm{"ByteRun1 and planar kernels", {}};
    memcpy_rows(ilbm, "rununpack", "BM_RunUnpack", "", "BM_MemcpyPicture", decoder_photo, decoder_flat);
    memcpy_rows(ilbm, "runpack", "BM_RunPack", "", "BM_MemcpyPicture", encoder_photo, encoder_flat);
    memcpy_rows(ilbm, "chunkytoplanes", "BM_ChunkyToPlanes8", "", "BM_MemcpyChunky8", conversion, conversion);
    memcpy_rows(ilbm, "planestochunky", "BM_PlanesToChunky8", "", "BM_MemcpyChunky8", conversion, conversion);
    memcpy_rows(ilbm, "truetoplanes", "BM_TrueToPlanes24", "", "BM_MemcpyTrue24", conversion, conversion);
    memcpy_rows(ilbm, "planestotrue", "BM_PlanesToTrue24", "", "BM_MemcpyTrue24", conversion, conversion);
    groups.push_back(ilbm);

    Group ham{"HAM kernels", {}};
    memcpy_rows(ham, "hamexpand", "BM_HamExpand8", "", "BM_MemcpyHam24", conversion, conversion);
    memcpy_rows(ham, "hameight", "BM_HamEight", "", "BM_MemcpyHam24", none, none);
    memcpy_rows(ham, "hamsix", "BM_HamSix", "", "BM_MemcpyHam24", none, none);
    memcpy_rows(ham, "hameightfast", "BM_HamEightFast", "", "BM_MemcpyHam24", none, none);
    memcpy_rows(ham, "hamsixfast", "BM_HamSixFast", "", "BM_MemcpyHam24", none, none);
    groups.push_back(ham);

    Group codecs{"Raster codec kernels", {}};
    // The argument in each memcpy name is its byte count: 2,073,600 is 1920 × 1080 at one byte,
    // 6,220,800 is three bytes per pixel, and 1,036,800 is half a byte per pixel.
    const std::string bmp8 = "BM_MemcpyBmpPcx/2073600", bmp24 = "BM_MemcpyBmpPcx/6220800",
                      planes4 = "BM_MemcpyBmpPcx/1036800";
    depth_rows(codecs, "bmpstore", "BM_BmpStore", "8", bmp8, none, none);
    depth_rows(codecs, "bmpstore", "BM_BmpStore", "24", bmp24, conversion, conversion);
    depth_rows(codecs, "bmpload", "BM_BmpLoad", "8", bmp8, none, none);
    depth_rows(codecs, "bmpload", "BM_BmpLoad", "24", bmp24, conversion, conversion);
    // These rows compare bmpload with stb_image on the same data as a peer, so the ratio reads as
    // a multiple.
    for (const char* depth : {"8", "24"})
        for (const char* look : kLooks)
            codecs.rows.push_back({"bmpload", std::string(look) + ", " + depth + " bits",
                                   std::string("BM_BmpLoad/") + look + "_" + depth,
                                   std::string("BM_StbBmp/") + look + "_" + depth, "stb_image", peer, true});
    memcpy_rows(codecs, "bmprunload", "BM_BmpRunLoad", "", bmp8, decoder_photo, decoder_flat, ", RLE8");
    memcpy_rows(codecs, "pcxload4", "BM_PcxLoad4", "", planes4, decoder_photo, decoder_flat);
    memcpy_rows(codecs, "pcxload8", "BM_PcxLoad8", "", bmp8, decoder_photo, decoder_flat);
    memcpy_rows(codecs, "pcxload24", "BM_PcxLoad24", "", bmp24, decoder_photo, decoder_flat);
    memcpy_rows(codecs, "pcxstore4", "BM_PcxStore4", "", planes4, encoder_photo, encoder_flat);
    memcpy_rows(codecs, "pcxstore8", "BM_PcxStore8", "", bmp8, encoder_photo, encoder_flat);
    memcpy_rows(codecs, "pcxstore24", "BM_PcxStore24", "", bmp24, encoder_photo, encoder_flat);
    const std::pair<const char*, const char*> targa[] = {
        {"1", "259200"}, {"8", "2073600"}, {"16", "4147200"}, {"24", "6220800"}};
    for (const auto& [bits, bytes] : targa)
        depth_rows(codecs, std::string("tgaload") + bits, "BM_TgaLoad", bits, std::string("BM_MemcpyTargaWpg/") + bytes,
                   decoder_photo, decoder_flat);
    for (const auto& [bits, bytes] : targa) {
        if (std::string(bits) == "1") continue;  // stb_image has no pictures of one bit
        for (const char* look : kLooks)
            codecs.rows.push_back({std::string("tgaload") + bits, std::string(look) + ", " + bits + " bits",
                                   std::string("BM_TgaLoad/") + look + "_" + bits,
                                   std::string("BM_StbTga/") + look + "_" + bits, "stb_image", peer, true});
    }
    memcpy_rows(codecs, "wpgload1", "BM_WpgLoad1", "", "BM_MemcpyTargaWpg/1036800", decoder_photo, decoder_flat);
    memcpy_rows(codecs, "wpgload4", "BM_WpgLoad4", "", "BM_MemcpyTargaWpg/2073600", decoder_photo, decoder_flat);
    memcpy_rows(codecs, "wpgload8", "BM_WpgLoad8", "", "BM_MemcpyTargaWpg/2073600", decoder_photo, decoder_flat);
    memcpy_rows(codecs, "pbmload", "BM_PbmLoad", "", "BM_MemcpyPicture", decoder_photo, decoder_flat);
    memcpy_rows(codecs, "pbmstore", "BM_PbmStore", "", "BM_MemcpyPicture", encoder_photo, encoder_flat);
    memcpy_rows(codecs, "rgb8load", "BM_Rgb8Load", "", "BM_MemcpyRgb8YccDeep", decoder_photo, decoder_flat);
    memcpy_rows(codecs, "rgb8store", "BM_Rgb8Store", "", "BM_MemcpyRgb8YccDeep", encoder_photo, encoder_flat);
    memcpy_rows(codecs, "yccconvert", "BM_YccConvert", "", "BM_MemcpyRgb8YccDeep", none, none);
    memcpy_rows(codecs, "deepload", "BM_DeepLoad", "", "BM_MemcpyRgb8YccDeep", decoder_photo, decoder_flat);
    groups.push_back(codecs);

    Group lzw{"LZW kernels", {}};
    for (const char* look : kLooks) {
        // giflib is the yardstick in the same process. The goals are plain multiples: 1.5× for
        // packing and 2.0× for unpacking.
        lzw.rows.push_back({"lzwpack", look, std::string("BM_LzwPack/") + look, std::string("BM_GiflibEncode/") + look,
                            "giflib EGifPutLine", {1.5}, true});
        lzw.rows.push_back({"lzwunpack", look, std::string("BM_LzwUnpack/") + look,
                            std::string("BM_GiflibDecode/") + look, "giflib DGifGetLine", {2.0}, true});
    }
    groups.push_back(lzw);

    Group colour{"Colour-reduction kernels", {}};
    const std::string rgb = "BM_ColourMemcpy/6220800", chunky = "BM_ColourMemcpy/2073600";
    // The mode becomes both part of the module label and the middle part of the benchmark name,
    // for example BM_DiffuseDither/Burkes/photo.
    for (const char* mode : {"Mode0", "FloydSteinberg", "Burkes"})
        memcpy_rows(colour, std::string("diffusedither ") + mode, std::string("BM_DiffuseDither/") + mode, "", rgb,
                    none, none);
    // The yardstick's name includes the library's "iterations:3" and "/manual_time" parts, because
    // that benchmark runs a fixed number of iterations and times itself.
    colour.rows.push_back({"diffusedither FloydSteinberg", "photo", "BM_DiffuseDither/FloydSteinberg/photo",
                           "BM_ImageMagickColors256FloydSteinberg/iterations:3/manual_time",
                           "ImageMagick -colors 256 (process)", none, true});
    for (const char* mode : {"Mode0", "FloydSteinberg"})
        memcpy_rows(colour, std::string("mapdither ") + mode, std::string("BM_MapDither/") + mode, "", rgb, none,
                    none);
    memcpy_rows(colour, "orderdither", "BM_OrderDither", "", rgb, none, none);
    memcpy_rows(colour, "curvedither", "BM_CurveDither", "", chunky, none, none);
    memcpy_rows(colour, "palettetune", "BM_PaletteTune", "", chunky, none, none);
    groups.push_back(colour);

    Group pict{"PICT interpreter", {}};
    // Each map gets two photo and flat pairs. The first compares against memcpy of the 24-bit
    // pixels, and the second against ImageMagick's whole process, matching the names
    // PICT_BENCHMARK registers.
    for (const char* map : {"Direct32", "Indexed8PackBits"}) {
        memcpy_rows(pict, std::string("pictrender ") + map, std::string("BM_pictrender/") + map, "",
                    "BM_MemcpyPictPixels", none, none);
        for (const char* look : kLooks)
            pict.rows.push_back({std::string("pictrender ") + map, look,
                                 std::string("BM_pictrender/") + map + "/" + look,
                                 std::string("BM_imagemagick/") + map + "/" + look + "/manual_time",
                                 "ImageMagick to PPM (process)", none, true});
    }
    // The drawing has no ImageMagick counterpart, so it is set only against memcpy.
    pict.rows.push_back({"pictrender", "drawing", "BM_pictrender/Drawing", "BM_MemcpyPictPixels", "memcpy", none,
                         false});
    groups.push_back(pict);

    Group geometry{"Geometry and filter kernels", {}};
    // The larger side of each operation sets the byte count. For example, doubling an 8-bit
    // picture writes 3840 × 2160 = 8,294,400 bytes, and doubling a 24-bit one writes 24,883,200.
    const std::string one = "BM_GeometryMemcpy/2073600", three = "BM_GeometryMemcpy/6220800",
                      four = "BM_GeometryMemcpy/8294400", twelve = "BM_GeometryMemcpy/24883200";
    memcpy_rows(geometry, "doublesize", "BM_DoubleSize8", "", four, conversion, conversion, ", 8 bits");
    memcpy_rows(geometry, "doublesize", "BM_DoubleSize24", "", twelve, conversion, conversion, ", 24 bits");
    memcpy_rows(geometry, "halfsize", "BM_HalfSize8", "", one, conversion, conversion, ", 8 bits");
    memcpy_rows(geometry, "halfsize", "BM_HalfSize24", "", three, conversion, conversion, ", 24 bits");
    memcpy_rows(geometry, "turntrue", "BM_TurnTrue30", "", three, none, none);
    memcpy_rows(geometry, "turnindexed", "BM_TurnIndexed30", "", one, none, none);
    memcpy_rows(geometry, "crispen", "BM_Crispen", "", three, none, none);
    memcpy_rows(geometry, "soften", "BM_Soften", "", three, none, none);
    groups.push_back(geometry);

    Group converter{"The converter, as a whole process on 4096 x 4096 pictures", {}};
    // These process benchmarks count no bytes, so their ratio is ffmpeg's time over Quilmo's. For
    // example, 0.8 s against 0.2 s gives 4.00×, which just meets the goal.
    for (const char* picture : {"8Planes_ByteRun1", "24Planes_ByteRun1", "HAM8_ByteRun1"})
        converter.rows.push_back({"Quilmo", picture, std::string("BM_Quilmo/") + picture + "/manual_time",
                                  std::string("BM_Ffmpeg/") + picture + "/manual_time", "ffmpeg (process)", {4.0},
                                  true});
    groups.push_back(converter);
    return groups;
}

// A benchmark's median figures.
struct Figure {
    // In seconds per iteration. This stays 0 for a benchmark that never reported, which is how
    // "not run" is told apart.
    double seconds = 0;         // per iteration
    double bytes_per_second = 0;  // 0 when it counts no bytes
    // Set from any run of the benchmark that reported an error, and never cleared by a later run.
    std::string error;
};

// Keeps the median of every benchmark run, besides showing the usual lines.
class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed by the run name, which includes capture names and suffixes such as "/manual_time".
    std::map<std::string, Figure> figures;

    // Mean, standard deviation and any other aggregates are skipped, so only the median, or a
    // single non-aggregate run, reaches the figure.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.error_occurred) {
                figures[name].error = run.error_message;
                continue;
            }
            // The median of the repetitions, or the one run when there is one.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            Figure& f = figures[name];
            // Manual-time and real-time benchmarks are measured by wall time, so their real time
            // is the meaningful figure. All the others use CPU time.
            const bool wall = name.find("/manual_time") != std::string::npos ||
                              name.find("/real_time") != std::string::npos;
            const double time = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            // The adjusted time is in the run's own unit. For example, 12.5 in milliseconds,
            // divided by a multiplier of 1e3, gives 0.0125 s.
            f.seconds = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The bytes_per_second counter exists only for benchmarks that called
            // SetBytesProcessed. For them it already holds a rate, here the median rate.
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) f.bytes_per_second = bytes->second.value;
        }
        // Forwarding the runs keeps the usual console output while the figures are collected.
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string format(const char* pattern, double value)
{
    char text[64];
    // snprintf truncates at 64 characters, which is ample for these short formats.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A throughput in GB/s or MB/s, or a time per call.
std::string throughput(const Figure& f)
{
    // For example, 2.5e9 prints as "2.50 GB/s" and 3.4e8 as "340 MB/s". With no byte count, 0.0125
    // s prints as "12.5 ms".
    if (f.bytes_per_second >= 1e9) return format("%.2f GB/s", f.bytes_per_second / 1e9);
    if (f.bytes_per_second > 0) return format("%.0f MB/s", f.bytes_per_second / 1e6);
    return format("%.1f ms", f.seconds * 1e3);
}

std::string ratio_text(double ratio, bool multiple)
{
    // For example, 1.53 prints as "1.53×" and 12.4 as "12×".
    if (multiple) return format(ratio >= 10 ? "%.0f×" : "%.2f×", ratio);
    // For example, 0.253 prints as "25 %" and 0.05 as "5.0 %". The %% sequence prints a literal
    // percent sign.
    return format(ratio >= 0.1 ? "%.0f %%" : "%.1f %%", ratio * 100);
}

std::string escape_regex(const std::string& name)
{
    std::string out;
    for (char c : name) {
        // A backslash before every regex metacharacter makes each benchmark name match itself
        // literally inside the filter.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string notes_of(const std::string& path)
{
    // When the file does not exist, nothing is read, and the result is an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Searching with the leading newline finds the heading only at the start of a line. substr(at
    // + 1) drops that newline and keeps everything from "## Notes" to the end of the file.
    const auto at = all.find("\n## Notes");
    return at == std::string::npos ? std::string() : all.substr(at + 1);
}

} // namespace

int main(int argc, char** argv)
{
    // A first argument that starts with '-' is refused, so a benchmark flag is never taken as the
    // output path.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <output.md> [benchmark flags]\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const std::vector<Group> groups = table();

    std::string filter;
    std::map<std::string, bool> named;
    // Each distinct name enters the filter once, so the whole filter matches exactly the table's
    // names. For example: ^(BM_RunUnpack/photo|BM_MemcpyPicture|...)$. The named map is used again
    // at the end to list benchmarks that did not run.
    for (const Group& g : groups)
        for (const Row& r : g.rows)
            for (const std::string& name : {r.kernel, r.yardstick})
                if (!named[name]) {
                    named[name] = true;
                    filter += (filter.empty() ? "^(" : "|") + escape_regex(name);
                }
    filter += ")$";

    std::string repetitions = "3";
    for (int i = 2; i < argc; ++i)
        if (const std::string a = argv[i]; a.rfind("--benchmark_repetitions=", 0) == 0) repetitions = a.substr(24);
    // Random interleaving runs each repetition at a random place among all the others. Reporting
    // aggregates only is what provides the "median" rows that the Collector keeps.
    std::vector<std::string> args = {argv[0],
                                     "--benchmark_filter=" + filter,
                                     "--benchmark_repetitions=" + repetitions,
                                     "--benchmark_enable_random_interleaving=true",
                                     "--benchmark_report_aggregates_only=true",
                                     "--benchmark_min_time=0.1"};
    // The user's flags go after the defaults.
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> arg_pointers;
    // The pointers point into the strings held in args, which must stay alive, unmoved, while the
    // library uses them.
    for (std::string& a : args) arg_pointers.push_back(a.data());
    int count = int(arg_pointers.size());
    benchmark::Initialize(&count, arg_pointers.data());
    // Returns 2 if any argument was left unrecognised after the library removed the ones it
    // accepted.
    if (benchmark::ReportUnrecognizedArguments(count, arg_pointers.data())) return 2;

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    // Reads the old notes before the ofstream opens the file, because opening it truncates the
    // file.
    const std::string notes = notes_of(output);
    std::ofstream out(output);
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    const benchmark::CPUInfo& cpu = benchmark::CPUInfo::Get();

    out << "# Performance\n\n"
        << "Written by `make bench-report` (`bench/report.cpp`) from one run on " << date << ": "
        << cpu.num_cpus << " CPUs at " << format("%.0f", cpu.cycles_per_second / 1e6) << " MHz, built with "
#if defined(__clang__)
        << "clang "
#else
        << "g++ "
#endif
        << __VERSION__ << ".\n\n"
        << "Every kernel runs on the same 1920 x 1080 pictures, photo-like (smooth gradients with a little noise) "
           "and flat (large areas of one value), beside its yardstick: `memcpy` of the same bytes, giflib's "
           "`EGifPutLine` and `DGifGetLine` in the same process for the LZW kernels, stb_image decoding the same "
           "data as a whole file for the Targa decoders and `bmpload`, and for `Quilmo` ffmpeg converting the same "
           "4096 x 4096 ILBM picture to BMP. Each benchmark ran "
        << repetitions
        << " times, in a random order among all the others; the figures are medians, in CPU time (whole processes "
           "in the CPU time of the process). Throughput counts the bytes of the picture the kernel reads or writes "
           "(the larger of the two), the same bytes its yardstick copies or decodes. The ratio is the kernel's "
           "throughput over the yardstick's (for whole processes and peers, the yardstick's time over the "
           "kernel's); only ratios compare across machines, whose `memcpy` differs several-fold.\n\n";

    // The goals first.
    std::vector<std::string> missed;
    uint32_t goals = 0, met = 0, stretched = 0;
    // Returns false when either benchmark errored or never ran. When both count bytes, the ratio
    // compares throughputs; otherwise it is the yardstick's time over the kernel's.
    auto ratio_of = [&](const Row& r, double& ratio) {
        const Figure& k = collector.figures[r.kernel];
        const Figure& y = collector.figures[r.yardstick];
        if (!k.error.empty() || !y.error.empty() || k.seconds <= 0 || y.seconds <= 0) return false;
        ratio = k.bytes_per_second > 0 && y.bytes_per_second > 0 ? k.bytes_per_second / y.bytes_per_second
                                                                 : y.seconds / k.seconds;
        return true;
    };
    for (const Group& g : groups)
        for (const Row& r : g.rows) {
            double ratio = 0;
            // Goal-free rows count neither toward the goals nor toward the missed list.
            if (r.goal.least <= 0) continue;
            ++goals;
            // A row with no figure counts as missed, and its message reads "no figure" because the
            // ratio stays 0.
            if (!ratio_of(r, ratio) || ratio < r.goal.least) {
                missed.push_back("`" + r.module + "` " + r.picture + ": " +
                                 (ratio > 0 ? ratio_text(ratio, r.multiple) : std::string("no figure")) + " of " +
                                 r.against + ", goal " + ratio_text(r.goal.least, r.multiple));
                continue;
            }
            ++met;
            // A stretch goal is counted only once the main goal is met.
            if (r.goal.stretch > 0 && ratio >= r.goal.stretch) ++stretched;
        }
    out << "**Goals:** " << met << " of " << goals << " met";
    if (stretched > 0) out << " (" << stretched << " of them at their stretch goal too)";
    out << ".";
    if (!missed.empty()) {
        out << " Missed:\n\n";
        for (const std::string& m : missed) out << "- " << m << "\n";
    }
    out << "\n\n";

    for (const Group& g : groups) {
        out << "## " << g.title << "\n\n"
            << "| Module | Picture | Throughput | Yardstick | Its throughput | Ratio | Goal |\n"
            << "|---|---|--:|---|--:|--:|---|\n";
        for (const Row& r : g.rows) {
            const Figure& k = collector.figures[r.kernel];
            const Figure& y = collector.figures[r.yardstick];
            double ratio = 0;
            const bool have = ratio_of(r, ratio);
            // For example, a conversion row reads "≥ 10 % (stretch 25 %) met". A row with no
            // figure keeps the goal text without a verdict.
            std::string goal = "";
            if (r.goal.least > 0) {
                goal = "≥ " + ratio_text(r.goal.least, r.multiple);
                if (r.goal.stretch > 0) goal += " (stretch " + ratio_text(r.goal.stretch, r.multiple) + ")";
                goal += !have ? "" : ratio >= r.goal.least ? " met" : " **missed**";
            }
            // Each throughput cell shows the error message when the benchmark failed, "not run"
            // when it has no time, and the formatted throughput otherwise.
            out << "| `" << r.module << "` | " << r.picture << " | "
                << (k.error.empty() ? (k.seconds > 0 ? throughput(k) : "not run") : "error: " + k.error) << " | "
                << r.against << " | "
                << (y.error.empty() ? (y.seconds > 0 ? throughput(y) : "not run") : "error: " + y.error) << " | "
                << (have ? ratio_text(ratio, r.multiple) : "") << " | " << goal << " |\n";
        }
        out << "\n";
    }
    // The kept notes, heading included, follow the tables unchanged.
    if (!notes.empty()) out << notes;
    // Names the table asked for that reported neither a time nor an error; these may be misspelt
    // or unregistered benchmarks.
    for (const auto& [name, used] : named)
        if (collector.figures[name].seconds <= 0 && collector.figures[name].error.empty())
            std::fprintf(stderr, "not run: %s\n", name.c_str());
    std::printf("wrote %s\n", output.c_str());
    // The exit status becomes 1 when the stream reports a write failure.
    return out ? 0 : 1;
}

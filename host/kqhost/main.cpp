// kqhost: the command line. `convert` (one file, or many into a folder with
// parallel jobs), `info`, `modules` and the manual page of --help.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/kqhost/kqhost.h"

namespace {

// Exit status when a file could not be read, converted or written; the whole run ends with it if
// any single file failed.
constexpr int kFailed = 1;
// Exit status for a wrong command line, returned through usage.
constexpr int kUsage = 2;

// Printed unchanged by --help; the options and dither modes it lists are the ones command_convert
// parses, so a change to one needs the same change in the other.
const char* const kManual = R"(NAME
    kqhost - convert picture files with the kernel modules

SYNOPSIS
    kqhost convert IN OUT [OPTIONS] [OPERATIONS]
    kqhost convert IN... --to FORMAT --out DIR [-j N] [OPTIONS] [OPERATIONS]
    kqhost info FILE...
    kqhost modules
    kqhost --help

DESCRIPTION
    kqhost reads a picture, applies the operations in the order they are
    given, and writes it in another format. The input format is told by the
    file's content, not its name: IFF ILBM (1 to 8 planes, EHB, HAM6, HAM8,
    24 planes, masks), IFF PBM, IFF RGB8, IFF DEEP, PCX (1, 4, 8, 24 bits),
    BMP (plain and RLE4/RLE8), Targa (plain and run-length, 8/16/24 bits),
    WPG bitmaps, PICT, Photo-CD (base image), GIF (first image) and PNG.
    Every pixel operation runs in the kernel module that does it; the files'
    headers, palettes and chunks are kqhost's own.

    The output format comes from OUT's extension or from --to: png, bmp,
    pcx, gif, ilbm (.iff, .ilbm), pbm (IFF PBM, .lbm). A true-colour picture
    written as GIF or PBM is first reduced to 256 colours (no dithering; use
    --colors to choose). ILBM keeps true colour as 24 planes, or HAM after
    --ham6/--ham8.

    Output is written to a temporary file in the same folder and renamed, so
    a failed conversion never leaves a partial file.

COMMANDS
    convert IN OUT
        Convert one file.
    convert IN... --to FORMAT --out DIR
        Convert each IN into DIR/<name>.<ext>. One bad file does not stop
        the others; a summary line ends the run.
    info FILE...
        Format, size, depth, palette size, compression and chunks.
    modules
        Each kernel module with its version string.

OPTIONS
    --to FORMAT     output format: png, bmp, pcx, gif, ilbm, pbm
    --out DIR       folder for a batch (created when missing)
    -j N            N conversions at a time in a batch (default 1)
    -q              no progress bar and no summary line
    --module-dir DIR
                    where the kernel modules are (default: the build's)

OPERATIONS (applied in the order given)
    --rotate DEG    turn clockwise by DEG degrees (thousandths count) about
                    the centre; the picture grows to hold the turned one,
                    the corners are black (palette entry 0)
    --half          half size (every second pixel and row)
    --double        double size (each pixel becomes 2 x 2)
    --sharpen       3 x 3 sharpening (true colour)
    --blur          3 x 3 mean (true colour)
    --colors N      reduce to N colours, N a power of two from 2 to 256,
                    with a palette chosen by median cut
    --dither none|fs|burkes
                    after --colors: no diffusion, Floyd-Steinberg (the
                    default) or Burkes
    --dither ordered
                    ordered dither to the 6 x 6 x 6 colour cube (levels 0,
                    51, ..., 255) with the 8 x 8 Bayer matrix
    --dither curve  two levels (black and white) along Hilbert curves in
                    16 x 16 blocks
    --tune          drop unused and repeated palette entries (palette
                    pictures)
    --ham6, --ham8  HAM codes with a chosen base palette (16 or 64 colours);
                    written as HAM by ILBM, shown as true colour by the rest
    --fast          with --ham6/--ham8: the quick encoders (no base palette)

EXIT STATUS
    0 every file converted; 1 a file could not be read, converted or
    written; 2 the command line is wrong.

EXAMPLES
    kqhost convert paint.lbm paint.png
    kqhost convert photo.png photo.iff --half --ham8
    kqhost convert scan.pcx small.gif --rotate 90 --half --colors 16 --dither burkes
    kqhost convert *.iff *.pcx --to png --out converted -j 2
    kqhost info picture.gif
)";

// Declared apart from the definition so that the printf-format attribute lets the compiler check
// each call's arguments against its format string.
int usage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints "kqhost: " and the message, then a hint line, all on standard error, and answers kUsage
// so a command can end with `return usage(...)`.
int usage(const char* format, ...)
{
    std::fputs("kqhost: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\nkqhost: try 'kqhost --help'\n", stderr);
    return kUsage;
}

// Stats the path first so that a folder is refused with its own message before the stream opens
// it. Each failure message carries errno's text. An empty file gives empty bytes and true.
bool read_whole_file(const std::string& path, Bytes& bytes, Status& st)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return fail(st, "cannot read: %s", std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail(st, "is a folder, not a picture");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(st, "cannot read: %s", std::strerror(errno));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(st, "cannot read: %s", std::strerror(errno));
    return true;
}

// Writes through a temporary file beside the target, renamed at the end.
bool write_whole_file(const std::string& path, const Bytes& bytes, Status& st)
{
    // Splits at the last slash: "out/a.png" gives folder "out" and name "a.png", so the temporary
    // is "out/.a.png.kqhost-XXXXXX"; a bare name uses ".". The temporary sits in the target's
    // folder so that the rename stays within one file system.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + base + ".kqhost-XXXXXX";
    // mkstemp fills in the XXXXXX of `temp` in place and creates the file readable and writable by
    // its owner only, which is why the mode is set below.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return fail(st, "cannot write in %s: %s", dir.c_str(), std::strerror(errno));
    // The umask can only be read by setting it, so it is set to 0 and put straight back; the file
    // then gets 0666 less the mask, as a plain create would: a mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    // write may take fewer bytes than offered, so it loops until all are written. An interrupted
    // call is retried; a return of 0 counts as failure so the loop cannot spin. errno is saved
    // before close and unlink can change it.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            close(fd);
            unlink(temp.c_str());
            return fail(st, "cannot write: %s", std::strerror(e));
        }
        done += size_t(n);
    }
    // close is checked because a write error can first show there. Only after every byte is
    // written does the rename replace the target; on any failure the temporary is removed, so no
    // partial file is left.
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(temp.c_str());
        return fail(st, "cannot write: %s", std::strerror(e));
    }
    return true;
}

// --- progress --------------------------------------------------------------

// The bar on standard error: drawn once the work has taken more than a
// second, by a ticker that redraws it four times a second, so that a long
// step of a single conversion shows too. Drawing happens under the mutex,
// and a batch forks under it, so that no job starts while the ticker holds
// standard error's lock.
struct Progress {
    // Set once by progress_start; when false every progress call returns at once and no ticker
    // thread exists.
    bool enabled = false;  // standard error is a terminal and -q is not given
    // Guards done, total, what, shown and stop, and every write of the bar to standard error.
    std::mutex lock;
    uint32_t done = 0, total = 0;
    std::string what;
    // `shown` says a bar stands on the line, so clearing writes nothing when none was drawn;
    // `stop` ends the ticker's loop.
    bool shown = false, stop = false;
    // Lets progress_end wake the ticker before its 250 ms wait runs out.
    std::condition_variable wake;
    std::thread ticker;
    // When the struct was made; progress_draw draws nothing until a second after this.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The filled length is 30 * done / total in 64 bits and the percentage 100 * done / total: done 1
// of 3 gives 10 '#' and 33%. The label is padded or cut to 40 characters so that a short label
// fully covers a longer one before it, and "\r" redraws over the same line.
void progress_draw(Progress& p)  // with the lock held
{
    if (p.total == 0 || std::chrono::steady_clock::now() - p.start < std::chrono::seconds(1)) return;
    constexpr uint32_t kWidth = 30;
    const uint32_t filled = uint32_t(uint64_t(kWidth) * p.done / p.total);
    char bar[kWidth + 1];
    for (uint32_t i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\r[%s] %3u%% %-40.40s", bar, 100 * p.done / p.total, p.what.c_str());
    std::fflush(stderr);
    p.shown = true;
}

// The ticker holds the lock except while waiting, since wait_for releases it. It checks stop again
// after each wake so that it never draws after progress_end has cleared the line. It captures `p`
// by reference, so `p` must outlive it, which progress_end's join ensures.
void progress_start(Progress& p, bool enabled)
{
    p.enabled = enabled;
    if (!enabled) return;
    p.ticker = std::thread([&p] {
        std::unique_lock<std::mutex> held(p.lock);
        while (!p.stop) {
            p.wake.wait_for(held, std::chrono::milliseconds(250));
            if (!p.stop) progress_draw(p);
        }
    });
}

// Records the new state and draws at once; the ticker redraws the same state later.
void progress_show(Progress& p, uint32_t done, uint32_t total, const char* what)
{
    if (!p.enabled) return;
    std::lock_guard<std::mutex> held(p.lock);
    p.done = done;
    p.total = total;
    p.what = what;
    progress_draw(p);
}

// Clears the bar (before a message, and at the end).
void progress_clear(Progress& p)
{
    // Called with the lock held. The bar line is at most 78 characters ("[", 30, "] ", "100%", "
    // ", 40), so 80 spaces between two carriage returns blank it whole.
    if (!p.shown) return;
    std::fprintf(stderr, "\r%80s\r", "");
    std::fflush(stderr);
    p.shown = false;
}

// Clears the bar for a message; the ticker draws it again.
void progress_pause(Progress& p)
{
    if (!p.enabled) return;
    std::lock_guard<std::mutex> held(p.lock);
    progress_clear(p);
}

// Sets stop and clears under the lock, then wakes and joins the ticker. It returns early when
// disabled because no ticker was started, and joining a thread that never ran would throw.
void progress_end(Progress& p)
{
    if (!p.enabled) return;
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.stop = true;
        progress_clear(p);
    }
    p.wake.notify_all();
    p.ticker.join();
}

// --- convert ---------------------------------------------------------------

struct Options {
    // The file names in the order given: in a single conversion the first is IN and the second
    // OUT.
    std::vector<std::string> inputs;
    // When not empty, the convert command runs as a batch into this folder.
    std::string out_dir;
    // none means the format comes from OUT's extension; a batch requires it.
    OutFormat to = OutFormat::none;
    // Checked by the parser to be a whole number from 1 to 256.
    uint32_t jobs = 1;
    bool quiet = false;
    std::vector<Operation> operations;
};

// One conversion; prints its own message on failure, at the start of the
// line when a bar may stand there (`progress`, or a batch's on a terminal).
bool convert_one(const std::string& in, const std::string& out, OutFormat format, const Options& o,
                 Progress* progress, bool bar_elsewhere)
{
    // Steps are reading, one for each operation, then writing: three operations give 5 steps,
    // shown as 0/5 reading, 1/5 to 3/5 working, 4/5 writing.
    Status st;
    Bytes file;
    const uint32_t steps = uint32_t(o.operations.size()) + 2;
    // In a batch child, "\r\033[K" returns to the line's start and erases it, so the message
    // covers the parent's bar. It answers false so a step can `return report(...)`.
    auto report = [&](const std::string& name) {
        if (progress) progress_pause(*progress);
        std::fprintf(stderr, "%s%s: %s\n", bar_elsewhere ? "\r\033[K" : "", name.c_str(), st.message.c_str());
        return false;
    };
    if (progress) progress_show(*progress, 0, steps, "reading");
    if (!read_whole_file(in, file, st)) return report(in);
    FileInfo info;
    PictureHold picture(read_picture(file, info, st));
    if (picture.p == nullptr) return report(in);
    // Releases the file's bytes before the operations and the writer run.
    file = Bytes();
    for (size_t i = 0; i < o.operations.size(); ++i) {
        if (progress) progress_show(*progress, uint32_t(i + 1), steps, "working");
        if (!apply_operation(picture, o.operations[i], st)) return report(in);
    }
    if (progress) progress_show(*progress, steps - 1, steps, "writing");
    Bytes bytes;
    if (!write_picture(picture.p, format, bytes, st)) return report(in);
    // A write failure is reported under the output path; every other failure is reported under the
    // input's.
    if (!write_whole_file(out, bytes, st)) return report(out);
    return true;
}

// Keeps the name after the last slash and drops its last extension, except when the dot is its
// first character. "pics/cat.iff" to png gives "DIR/cat.png"; ".hidden" gives "DIR/.hidden.png".
std::string output_path(const std::string& dir, const std::string& input, OutFormat format)
{
    const size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return dir + "/" + name + "." + out_extension(format);
}

// Each file in a process of its own, up to `jobs` at a time: a module that
// keeps state through a run is never entered twice, and a file that breaks
// a conversion cannot take the others down.
int convert_batch(const Options& o)
{
    // An existing folder is accepted; 0777 is reduced by the umask.
    if (mkdir(o.out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make the folder: %s\n", o.out_dir.c_str(), std::strerror(errno));
        return kFailed;
    }
    Progress progress;
    progress_start(progress, !o.quiet && isatty(2));
    const uint32_t total = uint32_t(o.inputs.size());
    uint32_t finished = 0, failed = 0;
    // Maps each child process to the index of its input, for the messages and the progress label.
    std::map<pid_t, size_t> running;
    // The output paths already handed out: "a.iff" and "a.pcx" both give "DIR/a.png", and the
    // second is counted as failed instead of overwriting the first.
    std::set<std::string> taken;
    // Flushes first so that text buffered in the parent is not written again by each child.
    std::fflush(stdout);
    std::fflush(stderr);

    // Waits for any child. A child that exits non-zero has printed its own message; the parent
    // prints only for one killed by a signal, which cannot report itself. Each reaped job advances
    // the bar.
    auto reap = [&]() {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid <= 0) return;
        const auto job = running.find(pid);
        if (job == running.end()) return;
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok && WIFSIGNALED(status)) {
            progress_pause(progress);
            std::fprintf(stderr, "%s: the conversion stopped on signal %d\n", o.inputs[job->second].c_str(),
                         WTERMSIG(status));
        }
        const size_t input = job->second;
        failed += ok ? 0 : 1;
        ++finished;
        running.erase(job);
        progress_show(progress, finished, total, o.inputs[input].c_str());
    };

    for (size_t i = 0; i < o.inputs.size(); ++i) {
        const std::string out = output_path(o.out_dir, o.inputs[i], o.to);
        if (!taken.insert(out).second) {
            progress_pause(progress);
            std::fprintf(stderr, "%s: another input of this batch is written to %s already\n", o.inputs[i].c_str(),
                         out.c_str());
            ++failed;
            ++finished;
            continue;
        }
        while (running.size() >= o.jobs) reap();
        pid_t pid;
        {
            // The lock is taken only when a ticker exists; with it held, the fork cannot copy
            // standard error's lock while the ticker holds it.
            std::unique_lock<std::mutex> held(progress.lock, std::defer_lock);
            if (progress.enabled) held.lock();
            pid = fork();
        }
        if (pid == 0) {
            // The child draws no bar; it clears the parent's line before a message only when that
            // bar is enabled.
            const bool ok = convert_one(o.inputs[i], out, o.to, o, nullptr, progress.enabled);
            std::fflush(stderr);
            // _exit runs no destructors: returning would destroy the child's copy of Progress,
            // whose ticker handle is still joinable and would call std::terminate. Standard error
            // is flushed by hand for the same reason.
            _exit(ok ? 0 : kFailed);
        }
        if (pid < 0) {
            progress_pause(progress);
            std::fprintf(stderr, "%s: cannot start a job: %s\n", o.inputs[i].c_str(), std::strerror(errno));
            ++failed;
            ++finished;
            continue;
        }
        running.emplace(pid, i);
    }
    while (!running.empty()) reap();
    progress_end(progress);
    if (!o.quiet)
        std::fprintf(stderr, "kqhost: %u of %u file(s) converted, %u failed\n", total - failed, total, failed);
    // The summary counts "converted" as total less failed, so duplicates and failed forks count as
    // failures.
    return failed ? kFailed : 0;
}

// The whole text must be a number: "" and "4x" are refused, errno catches values out of range
// ("1e400"), and isfinite refuses the "inf" and "nan" that strtod accepts.
bool parse_number(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == 0 && errno == 0 && std::isfinite(value);
}

// argv here starts after "convert". Options and file names may be mixed; operations are kept in
// the order given.
int command_convert(int argc, char** argv)
{
    Options o;
    bool fast = false;
    std::vector<size_t> ham_ops;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves `i` past it; false when the
        // option is last.
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--to") {
            if (!value(v)) return usage("--to needs a format");
            o.to = out_format_named(v);
            if (o.to == OutFormat::none) return usage("unknown output format '%s'", v);
        } else if (a == "--out") {
            if (!value(v)) return usage("--out needs a folder");
            o.out_dir = v;
        } else if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            // Accepts both "-j 4" and "-j4"; "2.5", "0" and "300" are refused.
            if (a == "-j" && !value(v)) return usage("-j needs a number");
            const char* text = a == "-j" ? v : argv[i] + 2;
            double n = 0;
            if (!parse_number(text, n) || n < 1 || n > 256 || n != std::floor(n))
                return usage("-j needs a number from 1 to 256");
            o.jobs = uint32_t(n);
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--module-dir") {
            if (!value(v)) return usage("--module-dir needs a folder");
            // Takes effect at once, before any module is loaded.
            host_set_module_dir(v);
        } else if (a == "--rotate") {
            double degrees = 0;
            if (!value(v) || !parse_number(v, degrees) || std::fabs(degrees) > 2000000)
                return usage("--rotate needs a number of degrees");
            // The limit keeps thousandths within int32: 2000000 degrees is 2e9. 90 gives 90000.
            o.operations.push_back({Op::rotate, int32_t(std::lround(degrees * 1000)), 0});
        } else if (a == "--half") {
            o.operations.push_back({Op::half});
        } else if (a == "--double") {
            o.operations.push_back({Op::twice});
        } else if (a == "--sharpen") {
            o.operations.push_back({Op::sharpen});
        } else if (a == "--blur") {
            o.operations.push_back({Op::blur});
        } else if (a == "--colors" || a == "--colours") {
            double n = 0;
            // n & (n - 1) is zero only for a power of two: 64 passes, 48 gives 32 and is refused.
            // The mode starts at 1, Floyd-Steinberg.
            if (!value(v) || !parse_number(v, n) || n < 2 || n > 256 || n != std::floor(n) ||
                (uint32_t(n) & (uint32_t(n) - 1)) != 0)
                return usage("--colors needs a power of two from 2 to 256");
            o.operations.push_back({Op::colours, int32_t(n), 1});
        } else if (a == "--dither") {
            if (!value(v)) return usage("--dither needs a mode: none, fs, burkes, ordered or curve");
            const std::string mode = v;
            if (mode == "ordered") {
                o.operations.push_back({Op::ordered});
            } else if (mode == "curve") {
                o.operations.push_back({Op::curve});
            } else if (mode == "none" || mode == "fs" || mode == "burkes") {
                // These three modes change the last operation, so they must follow --colors
                // directly: "--colors 16 --half --dither none" is refused.
                if (o.operations.empty() || o.operations.back().op != Op::colours)
                    return usage("--dither %s goes right after --colors N", v);
                o.operations.back().mode = mode == "none" ? 0 : mode == "fs" ? 1 : 2;
            } else {
                return usage("unknown dither mode '%s' (none, fs, burkes, ordered, curve)", v);
            }
        } else if (a == "--tune") {
            o.operations.push_back({Op::tune});
        } else if (a == "--ham6" || a == "--ham8") {
            // Indices are kept so that --fast, wherever it stands, sets the mode of every HAM
            // operation once parsing ends.
            ham_ops.push_back(o.operations.size());
            o.operations.push_back({a == "--ham6" ? Op::ham6 : Op::ham8});
        } else if (a == "--fast") {
            fast = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '%s'", a.c_str());
        } else {
            o.inputs.push_back(a);
        }
    }
    if (fast && ham_ops.empty()) return usage("--fast goes with --ham6 or --ham8");
    for (size_t k : ham_ops) o.operations[k].mode = fast ? 1 : 0;
    // --out chooses the batch; otherwise there must be exactly IN and OUT, and -j is refused.
    if (!o.out_dir.empty()) {
        if (o.inputs.empty()) return usage("convert: no input files");
        if (o.to == OutFormat::none) return usage("a batch needs --to FORMAT");
        return convert_batch(o);
    }
    if (o.inputs.size() != 2)
        return usage("convert takes IN OUT, or IN... --to FORMAT --out DIR (%zu file name(s) given)", o.inputs.size());
    if (o.jobs != 1) return usage("-j goes with --out DIR");
    // --to wins over OUT's extension.
    OutFormat format = o.to != OutFormat::none ? o.to : out_format_of_path(o.inputs[1]);
    if (format == OutFormat::none)
        return usage("%s: cannot tell the output format from the name; use --to FORMAT", o.inputs[1].c_str());
    Progress progress;
    progress_start(progress, !o.quiet && isatty(2));
    const bool ok = convert_one(o.inputs[0], o.inputs[1], format, o, &progress, false);
    progress_end(progress);
    return ok ? 0 : kFailed;
}

// --- info and modules --------------------------------------------------------

int command_info(int argc, char** argv)
{
    if (argc == 0) return usage("info needs a file");
    int result = 0;
    for (int i = 0; i < argc; ++i) {
        Status st;
        Bytes file;
        FileInfo info;
        if (!read_whole_file(argv[i], file, st)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], st.message.c_str());
            result = kFailed;
            continue;
        }
        // With header_only the reader returns null either way; only a message tells a failure from
        // a good header.
        read_picture(file, info, st, true);
        if (!st.message.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], st.message.c_str());
            result = kFailed;
            continue;
        }
        std::printf("%s: %s\n", argv[i], format_name(info.format));
        std::printf("  size:        %u x %u\n", info.width, info.height);
        std::printf("  depth:       %u bits a pixel\n", info.depth);
        std::printf("  palette:     %u colours\n", info.palette_size);
        std::printf("  compression: %s\n", info.compression.c_str());
        if (!info.chunks.empty()) std::printf("  chunks:      %s\n", info.chunks.c_str());
        while (!info.notes.empty() && info.notes.back() == ' ') info.notes.pop_back();
        if (!info.notes.empty()) std::printf("  notes:       %s\n", info.notes.c_str());
    }
    return result;
}

// The only argument taken is a --module-dir pair, which changes the folder listed and loaded from.
int command_modules(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--module-dir") == 0 && i + 1 < argc) host_set_module_dir(argv[++i]);
        else return usage("modules takes no arguments but --module-dir DIR");
    }
    const char* dir = host_module_dir();
    DIR* d = opendir(dir);
    if (d == nullptr) {
        std::fprintf(stderr, "%s: cannot list the modules: %s\n", dir, std::strerror(errno));
        return kFailed;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Keeps names ending ".so" that are longer than that suffix, without it; the list is
        // sorted so the output order does not depend on readdir.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n.substr(0, n.size() - 3));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Status st;
        Bytes bytes;
        std::string version = "(no version string)";
        if (read_whole_file(std::string(dir) + "/" + name + ".so", bytes, st)) {
            // The version is the text after the first "$VER: " in the file, up to the next zero
            // byte or the file's end.
            const char* tag = "$VER: ";
            const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 6);
            if (at != bytes.end()) {
                auto end = std::find(at, bytes.end(), uint8_t(0));
                version.assign(at + 6, end);
            }
        }
        // Each module is also loaded, so one that is present but does not load is marked.
        const bool loads = host_load_module(name.c_str()) != nullptr;
        std::printf("%-16s %s%s\n", name.c_str(), version.c_str(), loads ? "" : "  (does not load)");
    }
    // No modules found is a failure, after the empty listing.
    if (names.empty()) {
        std::fprintf(stderr, "%s: no modules there\n", dir);
        return kFailed;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage("no command given");
    // The command is argv[1]; each command gets the arguments after it with their count.
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kManual, stdout);
        return 0;
    }
    if (command == "convert") return command_convert(argc - 2, argv + 2);
    if (command == "info") return command_info(argc - 2, argv + 2);
    if (command == "modules") return command_modules(argc - 2, argv + 2);
    return usage("unknown command '%s'", command.c_str());
}

/*
 * Runs kqhost and three independent picture readers (Pillow, ImageMagick and ffmpeg) so that tests
 * can compare what each one decodes. Each outside reader runs in a child shell inside a temporary
 * folder. It writes the pixels of file i as <i>.raw and, except for ffmpeg, writes "width height"
 * as <i>.size. raw_pictures reads these back by index, so each result vector keeps the order of
 * the input files. Rgb's equality and first_difference treat a width of 0 as an unknown size.
 */
#include "kqhost_test.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shell_quoted(const fs::path& p)
{
    std::string q = "'";
    q += p.string();
    q += '\'';
    return q;
}

// Sizes printed by a reader beside its raw pixels: "<width> <height>".
Rgb raw_picture(const fs::path& raw, const fs::path& size)
{
    Rgb r;
    std::ifstream s(size);
    // If the size file is missing or does not start with two numbers, the picture comes back
    // empty.
    if (!(s >> r.width >> r.height)) return {};
    r.pixels = read_file(raw);
    // The raw bytes must be exactly width times height times 3, so a 4x2 picture needs 24 bytes. A
    // short or mismatched dump gives an empty picture, not a partial one.
    if (r.pixels.size() != size_t(r.width) * r.height * 3) return {};
    return r;
}

// The pictures <i>.raw and <i>.size of a folder, i from 0 to count - 1.
std::vector<Rgb> raw_pictures(const fs::path& dir, size_t count)
{
    std::vector<Rgb> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(raw_picture(dir / (std::to_string(i) + ".raw"), dir / (std::to_string(i) + ".size")));
    return out;
}

// Runs the shell commands, four at a time.
bool run_four_at_a_time(const std::vector<std::string>& commands)
{
    // Builds one subshell line. Each command is put in the background with &, and a wait follows
    // every fourth one (i = 3, 7, ...). The final wait covers a last partial batch: six commands
    // give "( c0 & c1 & c2 & c3 & wait; c4 & c5 & wait)".
    std::string all = "(";
    for (size_t i = 0; i < commands.size(); ++i) {
        all += " " + commands[i] + " &";
        if (i % 4 == 3) all += " wait;";
    }
    all += " wait)";
    return std::system(all.c_str()) == 0;
}

} // namespace

Outcome run_kqhost(const std::string& args, const fs::path& dir)
{
    TempFolder logs("kqhost_run");
    // The paths are single-quoted for the shell, but args is pasted in unquoted, so callers can
    // pass shell syntax. Output and errors go to files in a fresh temporary folder and are read
    // back after the run.
    const std::string command = (dir.empty() ? "" : "cd " + shell_quoted(dir) + " && ") + std::string(KQHOST_PATH) + " " +
                                args + " >" + shell_quoted(logs.path / "out") + " 2>" + shell_quoted(logs.path / "err");
    const int status = std::system(command.c_str());
    // A run that did not exit normally, such as one killed by a signal, reports status -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(logs.path / "out"), slurp(logs.path / "err")};
}

Rgb kqhost_reads(const fs::path& file, std::string* error)
{
    const std::vector<uint8_t> bytes = read_file(file);
    FileInfo info;
    Status st;
    PictureHold picture(read_picture(bytes, info, st));
    if (picture.p == nullptr) {
        if (error) *error = st.message;
        return {};
    }
    Picture* rgb = to_true_colour(picture.p, st);
    if (rgb == nullptr) {
        if (error) *error = st.message;
        return {};
    }
    // to_true_colour may return the picture it was given or a new one. Only a new one is handed to
    // the hold.
    if (rgb != picture.p) picture.reset(rgb);
    Rgb r{picture_width(rgb), picture_height(rgb), {}};
    // Copies picture_bytes(rgb) bytes out of the picture while the hold still keeps it.
    r.pixels.assign(picture_data(rgb), picture_data(rgb) + picture_bytes(rgb));
    return r;
}

bool run_python(const std::string& program, const fs::path& dir)
{
    const fs::path script = dir / "script.py";
    // The temporary ofstream is closed at the end of this statement, so the script is complete on
    // disk before Python runs it.
    std::ofstream(script) << program;
    return std::system(("cd " + shell_quoted(dir) + " && " + python_with("PIL, numpy") + " script.py").c_str()) == 0;
}

std::vector<Rgb> pillow_reads(const std::vector<fs::path>& files)
{
    TempFolder work("kqhost_pillow");
    std::string program = "from PIL import Image\nfiles = [\n";
    // Each path becomes a single-quoted Python raw string literal.
    for (const fs::path& f : files) program += "  r'" + f.string() + "',\n";
    // A file Pillow cannot open or convert is skipped and leaves no <i>.size. raw_picture then
    // gives an empty picture at that index.
    program += R"(]
for i, f in enumerate(files):
    try:
        im = Image.open(f).convert('RGB')
    except Exception:
        continue
    open('%d.raw' % i, 'wb').write(im.tobytes())
    open('%d.size' % i, 'w').write('%d %d' % im.size)
)";
    // The exit status is not checked; missing outputs turn into empty pictures.
    run_python(program, work.path);
    return raw_pictures(work.path, files.size());
}

std::vector<Rgb> imagemagick_reads(const std::vector<fs::path>& files)
{
    TempFolder work("kqhost_magick");
    std::vector<std::string> commands;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path base = work.path / std::to_string(i);
        // The first frame of a GIF; a Photo-CD's scene numbers are sizes.
        const bool frames = files[i].extension() != ".pcd";
        // -print sends "width height" to stdout, which is redirected into the .size file. rgb:
        // with -depth 8 writes three bytes per pixel.
        commands.push_back(imagemagick_convert() + " " + shell_quoted(files[i].string() + (frames ? "[0]" : "")) +
                           " -print '%w %h' -depth 8 rgb:" + shell_quoted(base.string() + ".raw") + " >" +
                           shell_quoted(base.string() + ".size") + " 2>/dev/null");
    }
    // If the batch shell fails, every slot is an empty picture.
    if (!run_four_at_a_time(commands)) return std::vector<Rgb>(files.size());
    return raw_pictures(work.path, files.size());
}

std::vector<Rgb> ffmpeg_reads(const std::vector<fs::path>& files)
{
    TempFolder work("kqhost_ffmpeg");
    std::vector<std::string> commands;
    // ffmpeg tells no size here: the pixels alone are compared.
    for (size_t i = 0; i < files.size(); ++i)
        commands.push_back("ffmpeg -v error -i " + shell_quoted(files[i]) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 - >" +
                           shell_quoted((work.path / (std::to_string(i) + ".raw")).string()) + " 2>/dev/null");
    if (!run_four_at_a_time(commands)) return std::vector<Rgb>(files.size());
    std::vector<Rgb> out;
    // Width and height stay 0, which the comparisons treat as an unknown size.
    for (size_t i = 0; i < files.size(); ++i) out.push_back({0, 0, read_file(work.path / (std::to_string(i) + ".raw"))});
    return out;
}

bool Rgb::operator==(const Rgb& o) const
{
    const bool sizes = width == o.width && height == o.height;
    // When either width is 0, only the pixel bytes count. For example, {0, 0, p} equals {4, 2, p}.
    return (sizes || width == 0 || o.width == 0) && pixels == o.pixels;
}

std::string first_difference(const Rgb& a, const Rgb& b)
{
    if (!(a.width == b.width && a.height == b.height) && a.width != 0 && b.width != 0)
        return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    if (a.pixels.size() != b.pixels.size())
        return std::to_string(a.pixels.size()) + " and " + std::to_string(b.pixels.size()) + " bytes";
    // The known width turns a pixel index into a position: index 9 with width 4 is (1, 2).
    const uint32_t width = a.width ? a.width : b.width;
    size_t differing = 0, first = a.pixels.size();
    // Steps one whole pixel at a time, counting each pixel whose red, green or blue byte differs
    // and remembering the first such index.
    for (size_t i = 0; i < a.pixels.size(); i += 3)
        if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) {
            if (differing++ == 0) first = i / 3;
        }
    if (differing == 0) return "same";
    char text[160];
    std::snprintf(text, sizeof text, "%zu pixels differ, first (%zu, %zu): %u %u %u against %u %u %u", differing,
                  first % width, first / width, a.pixels[3 * first], a.pixels[3 * first + 1],
                  a.pixels[3 * first + 2], b.pixels[3 * first], b.pixels[3 * first + 1], b.pixels[3 * first + 2]);
    return text;
}

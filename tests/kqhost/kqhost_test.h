// What the kqhost tests share: running the program, reading a picture the
// way kqhost reads it (in process), and the independent programs' readings
// of many files at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/kqhost/kqhost.h"
#include "interop.h"

namespace fs = std::filesystem;

// The program's exit status and what it wrote.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs kqhost with the arguments (a shell command line after the program's
// name), in `dir` when given.
Outcome run_kqhost(const std::string& args, const fs::path& dir = {});

// A picture as red, green, blue bytes, with its size.
struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Equal pixels; sizes count where both are known (ffmpeg's are not).
    bool operator==(const Rgb&) const;
};

// The file read by kqhost's readers in this process (HAM and palette
// pictures expanded); empty with the message in `error` when it fails.
Rgb kqhost_reads(const fs::path& file, std::string* error = nullptr);

// Readings by the independent programs, each over many files in few
// processes. A file the program cannot read gives an empty picture.
// Pillow: also makes files (`script` runs before the reading, with `dir` as
// the working folder).
std::vector<Rgb> pillow_reads(const std::vector<fs::path>& files);
std::vector<Rgb> imagemagick_reads(const std::vector<fs::path>& files);
std::vector<Rgb> ffmpeg_reads(const std::vector<fs::path>& files);

// Runs a Python program with Pillow and numpy in `dir`; true when it exits 0.
bool run_python(const std::string& program, const fs::path& dir);

// "Files of differing pixels: ..." for EXPECT messages.
std::string first_difference(const Rgb& a, const Rgb& b);

#define REQUIRE_PEERS()                                                                                    \
    if (python_with("PIL, numpy").empty() || imagemagick_convert().empty() || !ffmpeg_found())            \
    GTEST_SKIP() << "Pillow and numpy (python3-pil, python3-numpy), ImageMagick (imagemagick) and ffmpeg " \
                    "(ffmpeg) are needed for the interop tests"

// Writes the seed corpora of the fuzz harnesses: fuzz/corpus/<harness>/.
//
//     fuzz_make_corpus <corpus folder>      (cmake --build build --target fuzz_corpus)
//
// A seed is what a driver reads when it is run in recording mode on chosen
// numbers and data: the selector bytes of those numbers, of buffers of the
// sizes the contract asks for at their own addresses, then the data. The
// data of the decoders comes from the project's own encoders (runpack,
// pbmstore, pcxstore8, pcxstore4, rgb8store, bmpstore, lzwpack, hamsixfast
// and hameightfast, run through the host harness) and from the test writers
// (the PICT and ILBM writers of the tests, small Targa, WPG and BMP-RLE
// writers here). Every seed is run through its driver as it is written, so
// a seed that breaks a check is found here first. kqhost's harness gets
// whole files of every format it reads (kqhost_seeds.cpp).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/drivers.h"
#include "fuzz/quilmo_driver.h"
#include "ilbm_writer.h"
#include "pict_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::filesystem::path corpus;
uint32_t seeds_written = 0;

void write_seed(const std::string& target, const Bytes& bytes)
{
    const std::filesystem::path dir = corpus / target;
    std::filesystem::create_directories(dir);
    uint32_t n = 0;
    while (std::filesystem::exists(dir / ("seed-" + std::to_string(n)))) ++n;
    std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ++seeds_written;
}

// Runs the target's driver on the numbers and data and keeps what it read.
void seed(const char* target, std::vector<uint32_t> numbers, const Bytes& data)
{
    const fuzz::Target* t = fuzz::find_target(target);
    if (t == nullptr) fuzz::fail(target, "has no driver");
    fuzz::Script script{std::move(numbers), data};
    Bytes recorded;
    fuzz::Input in(script, recorded);
    t->drive(in);
    if (script.next_number != script.numbers.size()) fuzz::fail(target, "a seed has numbers its driver did not ask for");
    write_seed(target, recorded);
}

// Whole picture files of the test writers, which kqhost's harness reads too.
std::vector<Bytes> picture_files;

void quilmo_seed(const Bytes& file)
{
    fuzz::drive_quilmo(file);
    write_seed("quilmo", file);
    picture_files.push_back(file);
}

// Bytes with runs (for the run-length coders) and noise.
Bytes pattern(size_t n, uint32_t salt, uint32_t below = 256)
{
    Bytes out(n);
    uint32_t state = salt * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t v = (i / 7) % 3 == 0 ? uint32_t(i / 21 + salt) : state >> 16;
        out[i] = uint8_t(v % below);
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- the project's encoders, through the host harness -------------------------------

struct Encoding {
    const char* module;
    uint32_t words;
    std::vector<std::pair<uint32_t, uint32_t>> numbers;
    std::vector<std::pair<uint32_t, Bytes>> inputs;  // word, bytes
    uint32_t output_word;
    uint32_t output_size;
    uint32_t length_word;  // 0: the whole output
};

Bytes encode(const Encoding& e)
{
    fuzz::Call c(e.module, e.words);
    for (auto [word, value] : e.numbers) c.set(word, value);
    for (const auto& [word, bytes] : e.inputs) c.set(word, host_address(c.memory(uint32_t(std::max<size_t>(bytes.size(), 1)), bytes)));
    const uint8_t* out = c.memory(e.output_size);
    c.set(e.output_word, host_address(out));
    c.run();
    if (!c.succeeded()) fuzz::fail(e.module, "an encoder of the seeds failed");
    const uint32_t length = e.length_word != 0 ? c.word(e.length_word) : e.output_size;
    return Bytes(out, out + length);
}

Bytes runpack(const Bytes& bitmap, uint32_t rows, uint32_t planes, uint32_t row_bytes)
{
    return encode({"runpack", 10, {{5, rows}, {6, planes}, {7, row_bytes}}, {{2, bitmap}, {4, Bytes(254)}}, 3,
                   uint32_t(rows * planes * (row_bytes + 2) * 2 + 16), 8});
}

Bytes pbmstore(const Bytes& pixels, uint32_t height, uint32_t width)
{
    return encode({"pbmstore", 9, {{5, height}, {6, width}}, {{2, pixels}, {4, Bytes(254)}}, 3,
                   uint32_t(height * (width + 2) * 2 + 16), 7});
}

Bytes pcxstore8(const Bytes& rows, uint32_t bytes_per_line, uint32_t height)
{
    return encode({"pcxstore8", 8, {{4, bytes_per_line}, {5, height}}, {{2, rows}}, 3, bytes_per_line * (height + 1), 6});
}

Bytes pcxstore4(const Bytes& planar, uint32_t bytes_per_line, uint32_t height)
{
    return encode({"pcxstore4", 10, {{5, bytes_per_line}, {6, height}, {7, 4}}, {{2, planar}}, 3, 4 * bytes_per_line * height, 8});
}

Bytes rgb8store(const Bytes& rgb, uint32_t width, uint32_t height)
{
    return encode({"rgb8store", 8, {{4, width}, {5, height}}, {{2, rgb}}, 3, 4 * width * height, 6});
}

Bytes bmpstore(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t depth)
{
    const uint64_t row = bmp_row_length(width, depth);
    return encode({"bmpstore", 9, {{5, width}, {6, height}, {7, depth}}, {{2, pixels}, {4, Bytes(depth == 24 ? 3 * width : width)}},
                   3, uint32_t(row * height), 0});
}

Bytes ham_quick(const char* module, const Bytes& rgb, uint32_t width, uint32_t height)
{
    return encode({module, 7, {{4, width}, {5, height}}, {{2, rgb}}, 3, width * height, 0});
}

Bytes lzwpack(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t code_size, bool interlaced)
{
    fuzz::Call c("lzwpack", 9);
    c.set(4, width);
    c.set(5, height);
    c.set(6, code_size);
    c.set(7, interlaced ? 64 : 0);
    c.set(3, host_address(c.memory(uint32_t(pixels.size()), pixels)));
    const uint32_t room = uint32_t(pixels.size() * 2 + 16);
    uint8_t* out = c.memory(room);
    uint8_t* position = c.memory(4);
    host_set_word(position, 0, host_address(out));
    c.set(2, host_address(position));
    c.run();
    if (c.error() != 0) fuzz::fail("lzwpack", "an encoder of the seeds failed");
    return Bytes(out, out + (host_word(position, 0) - host_address(out)));
}

// --- small writers of the formats without an encoder here ----------------------------

// Targa packets over elements of `size` bytes: runs of two or more, raw
// packets for the rest, at most 128 elements each.
Bytes targa_packets(const Bytes& elements, uint32_t size)
{
    Bytes out;
    const size_t count = elements.size() / size;
    const auto same = [&](size_t a, size_t b) { return std::memcmp(&elements[a * size], &elements[b * size], size) == 0; };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), elements.begin() + long(i * size), elements.begin() + long((i + 1) * size));
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(uint8_t(raw - 1));
        out.insert(out.end(), elements.begin() + long(i * size), elements.begin() + long((i + raw) * size));
        i += raw;
    }
    return out;
}

// WPG records of one row of coded bytes: runs of three or more, data
// records for the rest, a run of 0xFF bytes as its own record.
Bytes wpg_row(const Bytes& row)
{
    Bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            if (row[i] == 0xFF) {
                out.insert(out.end(), {0x80, uint8_t(run)});
            } else {
                out.insert(out.end(), {uint8_t(0x80 | run), row[i]});
            }
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < row.size() && n < 127 && !(i + n + 2 < row.size() && row[i + n] == row[i + n + 1] && row[i + n] == row[i + n + 2]))
            ++n;
        out.push_back(uint8_t(n));
        out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + n));
        i += n;
    }
    return out;
}

// WPG rows, each the records of `length` coded bytes, a row equal to the
// one before it as a repeat record.
Bytes wpg_rows(const Bytes& coded, size_t length, size_t rows)
{
    Bytes out;
    for (size_t r = 0; r < rows; ++r) {
        const Bytes row(coded.begin() + long(r * length), coded.begin() + long((r + 1) * length));
        out = out + wpg_row(row);
        if (r + 1 < rows && std::equal(row.begin(), row.end(), coded.begin() + long((r + 1) * length))) {
            out.insert(out.end(), {0x00, 0x01});
            ++r;
        }
    }
    return out;
}

// BMP RLE8 or RLE4 codes of a picture of indices: encoded runs, an absolute
// run where values change, an end-of-line code per row and the end of the
// bitmap.
Bytes bmp_rle(const Bytes& pixels, uint32_t width, uint32_t height, bool four)
{
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * width;
        uint32_t x = 0;
        while (x < width) {
            uint32_t run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 3 || width - x < 3) {
                out.insert(out.end(), {uint8_t(run), uint8_t(four ? (row[x] << 4 | row[x]) : row[x])});
                x += run;
                continue;
            }
            uint32_t n = 3;
            while (x + n < width && n < 60 && row[x + n] != row[x + n - 1]) ++n;
            out.insert(out.end(), {0, uint8_t(n)});
            Bytes data;
            for (uint32_t k = 0; k < n; ++k) {
                if (!four) {
                    data.push_back(row[x + k]);
                } else if (k % 2 == 0) {
                    data.push_back(uint8_t(row[x + k] << 4));
                } else {
                    data.back() |= row[x + k];
                }
            }
            if (data.size() % 2) data.push_back(0);
            out = out + data;
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// The plane lines of interleaved pixels of `planes` bytes: for each row, the
// first bytes of every pixel, then the second, ...; each line padded to
// `bytes_per_line`.
Bytes plane_lines(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t planes, uint32_t bytes_per_line)
{
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t p = 0; p < planes; ++p) {
            for (uint32_t x = 0; x < bytes_per_line; ++x)
                out.push_back(x < width ? pixels[(size_t(y) * width + x) * planes + p] : 0);
        }
    return out;
}

// The file of a PICT picture after its 512-byte header, which the driver
// writes itself.
Bytes pict_body(const Bytes& file) { return Bytes(file.begin() + 512, file.end()); }

// --- the seeds ---------------------------------------------------------------------

void planar_seeds()
{
    for (auto [w, h, planes] : {std::array<uint32_t, 3>{9, 3, 3}, {16, 2, 8}, {1, 1, 1}, {33, 5, 5}}) {
        const uint32_t rb = (w + 7) / 8;
        seed("chunkytoplanes", {w, h, planes}, pattern(w * h, w, 1u << planes));
        seed("planestochunky", {w, h, planes}, pattern(rb * h * planes, h));
    }
    for (auto [w, h] : {std::array<uint32_t, 2>{9, 2}, {16, 3}, {1, 1}}) {
        seed("truetoplanes", {w, h}, pattern(3 * w * h, w));
        seed("planestotrue", {w, h}, pattern((w + 7) / 8 * h * 24, h));
    }
}

void byterun1_seeds()
{
    for (auto [rows, planes, row_bytes] : {std::array<uint32_t, 3>{2, 2, 3}, {4, 5, 8}, {3, 1, 200}, {1, 24, 1}}) {
        const Bytes bitmap = pattern(rows * planes * row_bytes, row_bytes);
        seed("runpack", {rows, planes, row_bytes}, bitmap);
        seed("rununpack", {planes, rows, 0, row_bytes}, runpack(bitmap, rows, planes, row_bytes));
    }
    // A mask plane after the picture's planes: packed as one more plane.
    seed("rununpack", {2, 3, 1, 4}, runpack(pattern(3 * 3 * 4, 9), 3, 3, 4));
    for (auto [height, width] : {std::array<uint32_t, 2>{3, 3}, {2, 130}, {5, 16}, {1, 1}}) {
        const uint32_t even = width + (width & 1);
        const Bytes pixels = pattern(even * height, width);
        seed("pbmstore", {height, width}, pixels);
        seed("pbmload", {height, even}, pbmstore(pixels, height, width));
    }
}

void ham_seeds()
{
    for (auto [w, h] : {std::array<uint32_t, 2>{5, 2}, {16, 4}, {1, 3}}) {
        const Bytes rgb = pattern(3 * w * h, w * 7);
        seed("hamsix", {w, h}, rgb);
        seed("hameight", {w, h}, rgb);
        seed("hamsixfast", {w, h}, rgb);
        seed("hameightfast", {w, h}, rgb);
        seed("hamexpand", {w, h, 6}, pattern(48, 3) + ham_quick("hamsixfast", rgb, w, h));
        seed("hamexpand", {w, h, 8}, pattern(192, 4) + ham_quick("hameightfast", rgb, w, h));
    }
}

void bmp_pcx_seeds()
{
    for (auto [w, h] : {std::array<uint32_t, 2>{3, 2}, {13, 4}, {32, 3}}) {
        for (uint32_t depth : {1u, 4u, 8u, 24u}) {
            const Bytes pixels = pattern((depth == 24 ? 3 : 1) * w * h, w + depth, depth == 24 ? 256 : 1u << depth);
            seed("bmpstore", {w, h, depth, 1}, pixels);
            seed("bmpload", {w, h, depth}, bmpstore(pixels, w, h, depth));
        }
        const Bytes indices = pattern(w * h, w, 256), nibbles = pattern(w * h, h, 16);
        seed("bmprunload", {w, h, 8}, bmp_rle(indices, w, h, false));
        seed("bmprunload", {w, h, 4}, bmp_rle(nibbles, w, h, true));
    }
    for (auto [bpl, h] : {std::array<uint32_t, 2>{4, 3}, {70, 2}, {2, 5}}) {
        const Bytes rows = pattern(bpl * h, bpl);
        seed("pcxstore8", {bpl, h}, rows);
        seed("pcxload8", {bpl, h}, pcxstore8(rows, bpl, h));
        // Odd row lengths in even lines: the line's last byte is dropped.
        if (bpl % 2 == 0) seed("pcxload8", {bpl - 1, h}, pcxstore8(rows, bpl, h));
        const Bytes planar = pattern(4 * bpl * h, bpl + 1);
        for (uint32_t planes : {1u, 3u, 4u})
            seed("pcxstore4", {bpl, h, planes}, Bytes(planar.begin(), planar.begin() + long(planes * bpl * h)) + pattern(bpl, 9));
        seed("pcxload4", {bpl * 8, h, 4}, pcxstore4(planar, bpl, h));
    }
    for (auto [w, h] : {std::array<uint32_t, 2>{2, 1}, {5, 3}, {64, 2}}) {
        const Bytes rgb = pattern(3 * w * h, w);
        seed("pcxstore24", {w, h}, rgb);
        const uint32_t bpl = w + (w & 1);
        seed("pcxload24", {w, h, 24}, pcxstore8(plane_lines(rgb, w, h, 3, bpl), bpl, 3 * h));
        const Bytes rgba = pattern(4 * w * h, w + 1);
        seed("pcxload24", {w, h, 32}, pcxstore8(plane_lines(rgba, w, h, 4, bpl), bpl, 4 * h));
    }
}

void codec_seeds()
{
    for (auto [w, h] : {std::array<uint32_t, 2>{3, 2}, {17, 3}, {200, 1}}) {
        seed("tgaload1", {w, h}, targa_packets(pattern((w + 7) / 8 * h, w), 1));
        seed("tgaload8", {w, h}, targa_packets(pattern(w * h, w), 1));
        seed("tgaload16", {w, h}, targa_packets(pattern(2 * w * h, w), 2));
        seed("tgaload24", {w, h}, targa_packets(pattern(3 * w * h, w), 3));

        Bytes rows = pattern(w * h, w);
        if (h > 1) std::copy(rows.begin(), rows.begin() + w, rows.begin() + w);  // rows 0 and 1 alike: a repeat
        seed("wpgload8", {w, h}, wpg_rows(rows, w, h));
        seed("wpgload4", {w, h}, wpg_rows(pattern((w + 1) / 2 * h, w), (w + 1) / 2, h));
        const uint32_t rb = (w + 7) / 8;
        seed("wpgload1", {w, h, 2}, wpg_rows(pattern(rb * 2 * h, w), rb * 2, h));

        const Bytes rgb = pattern(3 * w * h, w + 3);
        seed("rgb8store", {w, h}, rgb);
        seed("rgb8load", {w, h}, rgb8store(rgb, w, h));
        for (uint32_t extra : {0u, 1u})
            seed("deepload", {w, h, extra}, pcxstore8(pattern(w * (3 + extra) * h, w + extra), w * (3 + extra), h));
    }
    for (auto [w, h] : {std::array<uint32_t, 2>{4, 2}, {16, 6}, {2, 2}})
        seed("yccconvert", {w, h}, pattern(w * h + w * h / 2, w));
}

void lzw_seeds()
{
    for (auto [w, h, size] : {std::array<uint32_t, 3>{3, 5, 4}, {40, 20, 8}, {1, 1, 2}, {60, 60, 1}}) {
        const Bytes pixels = pattern(w * h, w, 1u << std::max(size, 2u));
        for (bool interlaced : {false, true}) {
            seed("lzwpack", {w, h, size, interlaced ? 64u : 0u, 1}, pixels);
            seed("lzwunpack", {w, h, interlaced}, lzwpack(pixels, w, h, size, interlaced));
        }
    }
}

void colour_seeds()
{
    for (auto [w, h] : {std::array<uint32_t, 2>{5, 3}, {20, 10}, {1, 1}}) {
        const Bytes rgb = pattern(3 * w * h, w * 5);
        for (uint32_t mode : {0u, 1u, 2u}) {
            seed("diffusedither", {w, h, 4, mode}, pattern(768, 1) + rgb);
            if (mode < 2) seed("mapdither", {w, h, 4, mode}, pattern(768, 1) + rgb);
        }
        seed("curvedither", {w + 13, h + 3}, pattern(768, 2) + pattern((w + 13) * (h + 3), w));
        seed("palettetune", {w, h, 8}, pattern(768, 3, 4) + pattern(w * h, w));
        // A 2 x 2 matrix of thresholds, and a 4 x 4 one.
        Bytes matrix2, matrix4;
        for (uint32_t t : {0u, 128u, 192u, 64u}) matrix2 = matrix2 + Bytes{0, 0, 0, uint8_t(t)};
        for (uint32_t i = 0; i < 16; ++i) matrix4 = matrix4 + Bytes{0, 0, 0, uint8_t(i * 16)};
        seed("orderdither", {w, h, 3, 3, 3, 1, 2}, matrix2 + rgb);
        seed("orderdither", {w, h, 6, 6, 6, 1, 4}, matrix4 + rgb);
    }
}

// A picture for pictrender, and with the 512-byte header it skips, a PICT
// file for kqhost.
void pict_seed(const Bytes& body)
{
    seed("pictrender", {0}, body);
    Bytes file(512, 0);
    file.insert(file.end(), body.begin(), body.end());
    picture_files.push_back(file);
}

void pict_seeds()
{
    using namespace pict;
    {
        Picture p = begin(1, {0, 0, 8, 16});
        bitmap(p, 0x90, {0, 0, 8, 16}, pattern(16 * 8, 1, 2), {0, 0, 8, 16}, {0, 0, 8, 16}, 0);
        pict_seed(pict_body(end(p)));
    }
    {
        Picture p = begin(2, {0, 0, 6, 10});
        op(p, 0x1A);
        put_rgb(p.bytes, {0xFFFF, 0, 0});
        indexed(p, 0x98, {0, 0, 4, 10}, 8, pattern(40, 2, 4), {{0, 0, 0}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}},
                {0, 0, 4, 10}, {1, 0, 5, 10}, 0);
        pict_seed(pict_body(end(p)));
    }
    {
        Picture p = begin(2, {10, 20, 14, 26});
        direct32(p, {0, 0, 4, 6}, pattern(72, 3), {0, 0, 4, 6}, {10, 20, 14, 26}, 0);
        direct16(p, {0, 0, 2, 3}, {0x7FFF, 0x1234, 0, 0x4210, 0x001F, 0x03E0}, {0, 0, 2, 3}, {11, 21, 13, 24}, 1);
        pict_seed(pict_body(end(p)));
    }
    {
        // Opcodes of the drawing state, a clip, then a packed indexed map
        // of 4 bits.
        Picture p = begin(2, {0, 0, 16, 16});
        op(p, 0x01);
        put16(p.bytes, 10);
        put_rect(p.bytes, {2, 2, 14, 14});
        for (uint16_t o : {0x02, 0x09, 0x0A}) {
            op(p, o);
            put_bytes(p.bytes, pattern(8, o));
        }
        op(p, 0x07);
        put32(p.bytes, 0x00020002);
        op(p, 0x1B);
        put_rgb(p.bytes, {0, 0x8000, 0xFFFF});
        indexed(p, 0x98, {0, 0, 16, 16}, 4, pattern(256, 5, 16), {{0, 0, 0}, {0xFFFF, 0xFFFF, 0}}, {0, 0, 16, 16},
                {0, 0, 16, 16}, 1);
        op(p, 0xA1);  // a long comment
        put16(p.bytes, 100);
        put16(p.bytes, 4);
        put32(p.bytes, 0);
        pict_seed(pict_body(end(p)));
    }
    seed("pictrender", {1}, {});
}

void geometry_seeds()
{
    for (auto [sw, sh, dw, dh] : {std::array<uint32_t, 4>{4, 3, 5, 4}, {10, 10, 14, 14}, {1, 1, 1, 1}}) {
        seed("turntrue", {sw, sh, dw, dh, 30000, 1, 1}, pattern(3 * sw * sh, sw));
        seed("turnindexed", {sw, sh, dw, dh, 90000, sw / 2, sh / 2}, pattern(sw * sh, sh));
    }
    for (auto [w, h] : {std::array<uint32_t, 2>{3, 2}, {5, 3}, {16, 9}})
        for (uint32_t depth : {8u, 24u}) {
            seed("doublesize", {w, h, depth}, pattern((depth == 24 ? 3 : 1) * w * h, w));
            seed("halfsize", {w, h, depth}, pattern((depth == 24 ? 3 : 1) * w * h, h));
        }
    for (auto [w, h] : {std::array<uint32_t, 2>{5, 5}, {4, 4}, {12, 7}}) {
        seed("crispen", {w, h}, pattern(3 * w * h, w));
        seed("soften", {w, h}, pattern(3 * w * h, h));
    }
}

void quilmo_seeds()
{
    using namespace ilbm;
    const auto picture = [](uint32_t width, uint32_t height, uint32_t planes, uint32_t compression, uint32_t camg,
                            uint32_t masking = 0) {
        Header h;
        h.width = width;
        h.height = height;
        h.planes = planes;
        h.compression = compression;
        h.masking = masking;
        std::vector<std::uint32_t> pixels;
        const Bytes values = pattern(size_t(width) * height * (planes == 24 ? 3 : 1), width + planes);
        for (uint32_t i = 0; i < width * height; ++i)
            pixels.push_back(planes == 24 ? uint32_t(values[3 * i] | values[3 * i + 1] << 8 | values[3 * i + 2] << 16)
                                          : values[i] & ((1u << planes) - 1));
        std::vector<Rgb> colours;
        for (uint32_t i = 0; i < (planes == 24 ? 0u : std::min(1u << planes, 64u)); ++i)
            colours.push_back({uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(255 - i)});
        return Picture(h, pixels, colours, camg);
    };
    quilmo_seed(picture(8, 2, 1, 0, 0));
    quilmo_seed(picture(20, 3, 4, 1, 0));
    quilmo_seed(picture(13, 5, 8, 1, 0));
    quilmo_seed(picture(9, 2, 24, 1, 0));
    quilmo_seed(picture(10, 4, 6, 1, 0x800));   // HAM6
    quilmo_seed(picture(10, 4, 8, 0, 0x800));   // HAM8
    quilmo_seed(picture(12, 3, 6, 1, 0x80));    // extra half-brite
    quilmo_seed(picture(16, 2, 3, 1, 0, 1));    // a mask plane
}

} // namespace

void kqhost_seeds(const std::vector<Bytes>& files, void (*write)(const std::string&, const Bytes&));

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus <corpus folder>\n");
        return 2;
    }
    corpus = argv[1];
    // Old seeds go: the corpus is what this program writes.
    for (const fuzz::Target& t : fuzz::targets()) std::filesystem::remove_all(corpus / t.name);
    std::filesystem::remove_all(corpus / "quilmo");
    std::filesystem::remove_all(corpus / "kqhost");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the converter's report

    planar_seeds();
    byterun1_seeds();
    ham_seeds();
    bmp_pcx_seeds();
    codec_seeds();
    lzw_seeds();
    colour_seeds();
    pict_seeds();
    geometry_seeds();
    quilmo_seeds();
    kqhost_seeds(picture_files, write_seed);

    for (const fuzz::Target& t : fuzz::targets())
        if (!std::filesystem::exists(corpus / t.name)) fuzz::fail(t.name, "has no seeds");
    std::fprintf(stderr, "fuzz_make_corpus: %u seeds in %s\n", seeds_written, corpus.c_str());
    return 0;
}

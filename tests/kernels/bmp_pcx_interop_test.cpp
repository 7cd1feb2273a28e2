// The BMP and PCX kernels against independent programs: files written by
// Pillow and ImageMagick decode to the pixels Pillow reads from them, and
// files made from the encoders' output open in Pillow with the pixels that
// went in. Skipped, with a message, where Pillow or ImageMagick is missing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop.h"
#include "kernel_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// Gives the command that starts a Python able to import PIL. An empty string means none was found,
// and REQUIRE_PILLOW skips on that.
const std::string& pillow_python() { return python_with("PIL"); }

// The if has no braces, so GTEST_SKIP applies only when the command is empty. GTEST_SKIP returns
// from the function it is written in, so the macro belongs in the test body itself, not in a
// helper.
#define REQUIRE_PILLOW()                                                                                   \
    if (pillow_python().empty())                                                                          \
    GTEST_SKIP() << "Pillow not found (Debian package python3-pil): interop with Pillow not tested"
#define REQUIRE_IMAGEMAGICK()                                                                              \
    if (imagemagick_convert().empty())                                                                    \
    GTEST_SKIP() << "ImageMagick's convert not found (Debian package imagemagick): interop not tested"

// Reads two bytes as a little-endian value: bytes 0x34, 0x12 give 0x1234. The caller keeps at + 1
// inside b.
uint32_t le16(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
// Joins two little-endian halves: bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// Stores the low byte first and drops anything above 16 bits.
void put_le16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Splits v into halves so each goes through put_le16 in little-endian order.
void put_le32(Bytes& b, size_t at, uint32_t v)
{
    put_le16(b, at, v & 0xFFFF);
    put_le16(b, at + 2, v >> 16);
}

// Reads every picture with Pillow in one run: beside each file it leaves
// <file>.rgb (its pixels as red, green, blue) and, for one-band pictures,
// <file>.raw (one value per pixel: palette index, or 0/255 at 1 bit). A file
// Pillow cannot read gets neither.
constexpr const char* kPillowDump = R"(import sys
from PIL import Image
for path in sys.argv[1:]:
    try:
        im = Image.open(path)
        im.load()
    except Exception:
        continue
    open(path + '.rgb', 'wb').write(im.convert('RGB').tobytes())
    if len(im.getbands()) == 1:
        open(path + '.raw', 'wb').write(bytes(im.getdata()))
)";

// Pictures written by Pillow: BMP and PCX at 1 bit, 8-bit palette and true
// colour, widths 1 to 9 and one wider, each PCX file with <file>.src, the
// pixels it was written from, as Pillow's reading gives them; and PNG sources
// for ImageMagick with 2, 12 and 40 colours in stretches of three pixels.
constexpr const char* kPillowMake = R"(import sys
from PIL import Image
out = sys.argv[1]
sizes = [(w, 3) for w in range(1, 10)] + [(37, 5)]
palette = [(i * 29 + 7) % 256 for i in range(768)]
for w, h in sizes:
    one = Image.new('1', (w, h))
    one.putdata([255 if (x * 3 + y * 5) % 7 < 3 else 0 for y in range(h) for x in range(w)])
    pal = Image.new('P', (w, h))
    pal.putpalette(palette)
    pal.putdata([(x // 2 * 7 + y * 13) % 256 for y in range(h) for x in range(w)])
    rgb = Image.new('RGB', (w, h))
    rgb.putdata([((x * 40 + y) % 256, (y * 70 + x // 2) % 256, (x * y * 13) % 256) for y in range(h) for x in range(w)])
    for name, im in (('1', one), ('P', pal), ('RGB', rgb)):
        im.save('%s/pil_%s_%dx%d.bmp' % (out, name, w, h))
        im.save('%s/pil_%s_%dx%d.pcx' % (out, name, w, h))
        src = im.tobytes() if name == 'RGB' else bytes(im.getdata())
        open('%s/pil_%s_%dx%d.pcx.src' % (out, name, w, h), 'wb').write(src)
for w, h in [(w, 8) for w in range(1, 10)] + [(300, 6)]:
    for n in (2, 12, 40):
        im = Image.new('RGB', (w, h))
        ks = [((x // 3) + y * 5) % n for y in range(h) for x in range(w)]
        im.putdata([(k * 23 % 256, k * 71 % 256, k * 131 % 256) for k in ks])
        im.save('%s/src_%d_%dx%d.png' % (out, n, w, h))
)";

// Each test gets a fresh temporary folder; every file the scripts and tests write goes into it.
class Interop : public ::testing::Test {
protected:
    TempFolder folder{"bmp_pcx_interop"};
    // A reference to folder's path, so folder must be declared above it to be built first.
    const fs::path& dir = folder.path;

    // An empty path means the temporary folder could not be made; the test stops before writing
    // anywhere.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // Writes the script to dir/script.py, overwriting the previous one, and runs it with Pillow's
    // Python. The ASSERT inside returns only from this helper.
    void python(const char* script, const std::string& arguments)
    {
        const fs::path file = dir / "script.py";
        // The byte count comes from the string length, so the terminating NUL is not written to
        // the file.
        write_file(file, Bytes(script, script + std::string(script).size()));
        ASSERT_TRUE(succeeds(pillow_python() + " " + file.string() + " " + arguments)) << arguments;
    }

    // Pillow's reading of the given files (names inside dir).
    void pillow_reads(const std::vector<std::string>& names)
    {
        // Builds one argument string so a single Python process reads every file; each path is
        // preceded by a space to separate it from the script path.
        std::string arguments;
        for (const auto& name : names) {
            arguments += ' ';
            arguments += (dir / name).string();
        }
        python(kPillowDump, arguments);
    }

    // Names in dir that start with prefix and end with suffix, sorted by the set, so their order
    // does not depend on the directory iteration.
    std::vector<std::string> files_with(const std::string& prefix, const std::string& suffix) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(suffix)) names.insert(name);
        }
        return {names.begin(), names.end()};
    }
};

// --- BMP -----------------------------------------------------------------------

// The pixel array of a BMP file decoded by bmpload or bmprunload, as red,
// green, blue rows from the top down.
Bytes decode_bmp_file(const Bytes& file, uint32_t* bits, uint32_t* compression)
{
    // Offsets of the BMP file header and info header: pixel data offset at 10, info size at 14,
    // width at 18, signed height at 22, bit count at 28, compression at 30 and colours used at 46.
    const uint32_t offset = le32(file, 10);
    const uint32_t info_size = le32(file, 14);
    const uint32_t width = le32(file, 18);
    // A negative height marks a top-down file; only its size is kept here, and the sign decides
    // the row order below.
    const int32_t signed_height = int32_t(le32(file, 22));
    const uint32_t height = uint32_t(signed_height < 0 ? -signed_height : signed_height);
    *bits = le16(file, 28);
    *compression = le32(file, 30);
    // At 8 bits or fewer the palette has the colours-used count, or 2 to the bit count when that
    // field is 0 (for example 16 at 4 bits). At 24 bits there is no palette.
    const uint32_t colours = *bits <= 8 ? (le32(file, 46) ? le32(file, 46) : 1u << *bits) : 0;
    // Always 256 entries, so any 8-bit index from the decoder reads an entry; entries past the
    // file's palette stay black.
    std::vector<Rgb> palette(256);
    for (uint32_t i = 0; i < colours; ++i) {
        // The palette follows the 14-byte file header and the info header. Each entry is blue,
        // green, red and one spare byte, so it is reversed into red, green, blue.
        const size_t at = 14 + info_size + 4 * i;
        palette[i] = {file[at + 2], file[at + 1], file[at]};
    }

    SharedArena arena;
    const Bytes pixel_array(file.begin() + offset, file.end());
    uint8_t* source = arena.copy(pixel_array);
    // Palette pictures decode to one index byte per pixel, and true colour to three bytes per
    // pixel.
    const uint32_t channels = *bits == 24 ? 3 : 1;
    uint8_t* decoded = arena.alloc(width * height * channels);
    if (*compression == 0) {
        call_block(arena, "bmpload", 36, {host_address(source), host_address(decoded), width, height, *bits});
    } else {
        // bmprunload takes the code size in bits, not the compression field: compression 1 (RLE8)
        // passes 8, and compression 2 (RLE4) passes 4.
        call_block(arena, "bmprunload", 36,
                   {host_address(source), host_address(decoded), width, height, *compression == 1 ? 8u : 4u});
    }

    Bytes rgb;
    // The decoded rows follow the file's row order. This loop emits them from the top down, so the
    // result lines up with Pillow's .rgb.
    for (uint32_t r = 0; r < height; ++r) {
        const uint32_t y = signed_height > 0 ? height - 1 - r : r;  // positive height: bottom row first
        const uint8_t* row = decoded + size_t(y) * width * channels;
        for (uint32_t x = 0; x < width; ++x) {
            if (channels == 3) {
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
            } else {
                rgb.insert(rgb.end(), palette[row[x]].begin(), palette[row[x]].end());
            }
        }
    }
    return rgb;
}

// Pillow's BMP files, and ImageMagick's when convert is present, go through the kernels and must
// give the exact bytes Pillow reads from each file.
TEST_F(Interop, BmpFilesOfOtherProgramsDecodeToPillowsPixels)
{
    REQUIRE_PILLOW();
    python(kPillowMake, dir.string());
    // The files written by kPillowMake: 1 bit, palette and true colour at eleven sizes.
    std::vector<std::string> names = files_with("pil_", ".bmp");
    if (!imagemagick_convert().empty()) {
        // One ImageMagick process per picture writes its three BMP files,
        // four processes at a time.
        std::ofstream commands(dir / "commands");
        for (const auto& png : files_with("src_", ".png")) {
            const std::string stem = png.substr(0, png.size() - 4);
            const std::string palette = "im_palette_" + stem + ".bmp", true_colour = "im_true_" + stem + ".bmp",
                              rle = "im_rle_" + stem + ".bmp";
            // One shell line per PNG. Two bracketed clones write the palette and true-colour BMP3
            // files, then the original is written as RLE BMP3. The brackets are escaped for the
            // shell.
            commands << imagemagick_convert() << " " << (dir / png).string() << " \\( +clone -type Palette -write BMP3:"
                     << (dir / palette).string() << " +delete \\) \\( +clone -type TrueColor -write BMP3:"
                     << (dir / true_colour).string() << " +delete \\) -type Palette -compress RLE BMP3:"
                     << (dir / rle).string() << "\n";
            names.insert(names.end(), {palette, true_colour, rle});
        }
        commands.close();
        // xargs passes each line of commands to sh -c as one script and runs four at a time.
        ASSERT_TRUE(succeeds("xargs -d '\\n' -P 4 -n 1 sh -c < " + (dir / "commands").string()));
        // Every expected file must exist before Pillow reads them; otherwise a failed conversion
        // would surface only as a mismatch later.
        for (const auto& name : names) ASSERT_TRUE(fs::exists(dir / name)) << name;
    } else {
        std::printf("ImageMagick's convert not found (Debian package imagemagick): its BMP files not tested\n");
    }
    pillow_reads(names);

    // Records which (bits, compression) kinds were decoded, so the test fails if a writer stops
    // producing one of them.
    std::set<std::pair<uint32_t, uint32_t>> seen;  // (bits, compression)
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        uint32_t bits, compression;
        const Bytes rgb = decode_bmp_file(read_file(dir / name), &bits, &compression);
        seen.insert({bits, compression});
        EXPECT_EQ(rgb, read_file(dir / (name + ".rgb")));
    }
    // Pillow's files must cover 1, 8 and 24 bits, uncompressed.
    for (auto kind : std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {8, 0}, {24, 0}})
        EXPECT_TRUE(seen.count(kind)) << kind.first << " bits, compression " << kind.second;
    // ImageMagick's files must add at least one 4-bit file and one RLE8 file.
    if (!imagemagick_convert().empty()) {
        EXPECT_TRUE(seen.count({4, 0})) << "4 bits";
        EXPECT_TRUE(seen.count({8, 1})) << "RLE8";
    }
}

// bmpstore's output, wrapped in a hand-made 54-byte header and palette, must open in Pillow with
// the pixels it was given, at depths 1, 4, 8 and 24 and widths 1 to 9.
TEST_F(Interop, BmpFilesFromBmpstoreOpenInPillow)
{
    REQUIRE_PILLOW();
    struct Made {
        std::string name;
        Bytes rgb;  // what Pillow should see
    };
    std::vector<Made> made;
    for (uint32_t depth : {1u, 4u, 8u, 24u})
        for (uint32_t width = 1; width <= 9; ++width) {
            const uint32_t height = 3;
            // 24-bit files carry no palette; for example, 4 bits gives 16 entries.
            const uint32_t colours = depth == 24 ? 0 : 1u << depth;
            std::vector<Rgb> palette(colours);
            for (uint32_t i = 0; i < colours; ++i)
                palette[i] = {uint8_t(i * 5 + 3), uint8_t(255 - i), uint8_t(i * 11 + 128)};
            const uint32_t row = depth == 24 ? 3 * width : width;
            Bytes pixels(row * height);
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = uint8_t(depth == 24 ? i * 37 + 5 : (i * 7 + i / row) % colours);

            // Bytes a packed row needs: width 5 gives 1 byte at 1 bit, 3 at 4 bits, 5 at 8 bits
            // and 15 at 24 bits.
            const uint32_t packed = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : row;
            // Rounded up to a multiple of 4 as BMP rows require: 3 becomes 4, and 15 becomes 16.
            const uint32_t padded = (packed + 3) / 4 * 4;
            SharedArena arena;
            uint8_t* array = arena.alloc(padded * height);
            call_block(arena, "bmpstore", 36,
                       {host_address(arena.copy(pixels)), host_address(array), host_address(arena.alloc(row)), width,
                        height, depth});

            // 14-byte file header plus 40-byte info header, then 4 bytes per palette entry.
            Bytes file(54 + 4 * colours);
            file[0] = 'B';
            file[1] = 'M';
            put_le32(file, 2, uint32_t(file.size() + padded * height));
            // The pixel data offset is the header and palette size, since the pixel array is
            // appended right after them.
            put_le32(file, 10, uint32_t(file.size()));
            put_le32(file, 14, 40);
            put_le32(file, 18, width);
            // A positive height declares the rows bottom-up, the order bmpstore packs them in.
            put_le32(file, 22, height);
            put_le16(file, 26, 1);
            put_le16(file, 28, depth);
            put_le32(file, 34, padded * height);
            // Colours used: 0 at 24 bits, where the palette is empty.
            put_le32(file, 46, colours);
            for (uint32_t i = 0; i < colours; ++i) {
                // Palette entries are stored blue, green, red; the fourth byte stays 0.
                file[54 + 4 * i] = palette[i][2];
                file[55 + 4 * i] = palette[i][1];
                file[56 + 4 * i] = palette[i][0];
            }
            file.insert(file.end(), array, array + padded * height);

            Made m{"ours_" + std::to_string(depth) + "_" + std::to_string(width) + ".bmp", {}};
            write_file(dir / m.name, file);
            // The expected picture is the source in its own top-down order, with indexes looked up
            // in the palette.
            for (size_t i = 0; i < pixels.size(); i += depth == 24 ? 3 : 1) {
                if (depth == 24) {
                    m.rgb.insert(m.rgb.end(), pixels.begin() + long(i), pixels.begin() + long(i) + 3);
                } else {
                    m.rgb.insert(m.rgb.end(), palette[pixels[i]].begin(), palette[pixels[i]].end());
                }
            }
            made.push_back(m);
        }
    std::vector<std::string> names;
    for (const auto& m : made) names.push_back(m.name);
    pillow_reads(names);
    for (const auto& m : made) EXPECT_EQ(read_file(dir / (m.name + ".rgb")), m.rgb) << m.name;
}

// --- PCX -----------------------------------------------------------------------

struct PcxHeader {
    // Fields read from a PCX header: bits per pixel per plane, plane count, bytes per plane line,
    // and the picture size.
    uint32_t bits, planes, bytes_per_line, width, height;
};

PcxHeader pcx_header(const Bytes& file)
{
    // Bits per pixel are at byte 3, planes at 65 and bytes per line at 66. The size is the
    // window's maximum minus its minimum plus 1, with x at 4 and 8 and y at 6 and 10.
    return {file[3], file[65], le16(file, 66), le16(file, 8) - le16(file, 4) + 1, le16(file, 10) - le16(file, 6) + 1};
}

// A PCX header for run-length scan lines; a 16-colour palette in it.
Bytes make_pcx_header(uint32_t bits, uint32_t planes, uint32_t bytes_per_line, uint32_t width, uint32_t height,
                      const std::vector<Rgb>& palette16)
{
    // Every byte not set below, including the window minimum, stays 0.
    Bytes h(128);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = uint8_t(bits);
    put_le16(h, 8, width - 1);
    put_le16(h, 10, height - 1);
    put_le16(h, 12, 72);
    put_le16(h, 14, 72);
    // Copies at most 16 entries into the header's 48-byte palette area at byte 16; fewer leave the
    // rest at 0.
    for (size_t i = 0; i < palette16.size() && i < 16; ++i)
        for (int c = 0; c < 3; ++c) h[16 + 3 * i + c] = palette16[i][c];
    h[65] = uint8_t(planes);
    put_le16(h, 66, bytes_per_line);
    put_le16(h, 68, 1);
    return h;
}

// The PCX decoders must give back, for each Pillow PCX file that Pillow can read, the pixels it
// was written from.
TEST_F(Interop, PcxFilesOfPillowDecodeToThePixelsWritten)
{
    REQUIRE_PILLOW();
    python(kPillowMake, dir.string());
    const std::vector<std::string> names = files_with("pil_", ".pcx");
    pillow_reads(names);
    std::set<uint32_t> planes_seen;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Pillow 9 writes 24-bit PCX files of width 1 with fewer bytes than
        // their header calls for, and cannot read them back; and it reads its
        // own 24-bit files of width 3 wrongly. The decoders are held to the
        // pixels each readable file was written from, which are Pillow's
        // reading of it everywhere else.
        if (!fs::exists(dir / (name + ".rgb"))) continue;
        const Bytes file = read_file(dir / name);
        const PcxHeader h = pcx_header(file);
        const Bytes written = read_file(dir / (name + ".src"));
        SharedArena arena;
        // Coded data starts after the 128-byte header.
        uint8_t* source = arena.copy(Bytes(file.begin() + 128, file.end()));
        // One plane at 1 bit goes through pcxload4 with a plane count of 1. It gives packed planar
        // rows of (width + 7) / 8 bytes each, without the line padding.
        if (h.bits == 1 && h.planes == 1) {
            // The scratch line takes bytes_per_line, which can be more than the packed row.
            const uint32_t row = (h.width + 7) / 8;
            uint8_t* planar = arena.alloc(row * h.height);
            call_block(arena, "pcxload4", 44,
                       {host_address(source), host_address(planar), host_address(arena.alloc(h.bytes_per_line)),
                        h.width, h.height, 1, h.bytes_per_line});
            Bytes values;
            for (uint32_t y = 0; y < h.height; ++y)
                for (uint32_t x = 0; x < h.width; ++x)
                    values.push_back(planar[y * row + x / 8] & (0x80 >> (x % 8)) ? 255 : 0);
            EXPECT_EQ(values, written);
        } else if (h.bits == 8 && h.planes == 1) {
            uint8_t* indexes = arena.alloc(h.width * h.height);
            call_block(arena, "pcxload8", 40,
                       {host_address(source), host_address(indexes), h.width, h.height, 0, h.bytes_per_line});
            EXPECT_EQ(bytes_of(indexes, h.width * h.height), written);
        } else {
            ASSERT_EQ(h.planes, 3u);
            uint8_t* rgb = arena.alloc(3 * h.width * h.height);
            call_block(arena, "pcxload24", 40,
                       {host_address(source), host_address(rgb), h.width, h.height, 24, h.bytes_per_line});
            EXPECT_EQ(bytes_of(rgb, 3 * h.width * h.height), written);
        }
        // bits * 10 + planes: 11 for 1 bit, 81 for an 8-bit palette and 83 for three 8-bit planes.
        planes_seen.insert(h.bits * 10 + h.planes);
    }
    // Exactly the three kinds kPillowMake writes must have been decoded.
    EXPECT_EQ(planes_seen, (std::set<uint32_t>{11, 81, 83})) << "1-bit, 8-bit palette and 24-bit files";
}

// Files built from pcxstore8, pcxstore4 and pcxstore24 output must open in Pillow with the indexes
// or colours that went in.
TEST_F(Interop, PcxFilesFromTheEncodersOpenInPillow)
{
    REQUIRE_PILLOW();
    struct Made {
        std::string name;
        Bytes expected;  // Pillow's .raw (one band) or .rgb
        bool one_band;
    };
    std::vector<Made> made;
    std::vector<Rgb> palette(256);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = {uint8_t(i * 3 + 1), uint8_t(i * 7 + 2), uint8_t(255 - i)};

    // pcxstore8: small pictures with bytes below 0xC0 (good coded or plain),
    // and a wide one with long runs and bytes of 0xC0 and up, which codes.
    std::vector<std::pair<uint32_t, uint32_t>> sizes8;
    for (uint32_t w = 1; w <= 9; ++w) sizes8.push_back({w, 3});
    sizes8.push_back({200, 6});
    for (auto [width, height] : sizes8) {
        // Lines are kept even in length; for example, width 5 gives 6, and the extra byte stays 0.
        const uint32_t bytes_per_line = width + width % 2;
        const bool wide = width == 200;
        Bytes rows(bytes_per_line * height, 0), pixels;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Wide rows hold runs of 70 equal bytes, and some values reach 0xC0 or more, for
                // example (2 + 1) * 0x45 = 0xCF. Small rows keep below 0xC0.
                const uint8_t v = wide ? uint8_t((x / 70 + y) * 0x45) : uint8_t((x * 37 + y * 11) % 0xC0);
                rows[y * bytes_per_line + x] = v;
                pixels.push_back(v);
            }
        SharedArena arena;
        // One spare line of room in case the coded data outgrows the plain lines.
        uint8_t* coded = arena.alloc((height + 1) * bytes_per_line);
        const uint8_t* block = call_block(arena, "pcxstore8", 32,
                                          {host_address(arena.copy(rows)), host_address(coded), bytes_per_line, height});
        // Word 6 of the returned block holds the length of the coded data.
        const uint32_t length = host_word(block, 6);
        if (wide) {
            EXPECT_LT(length, bytes_per_line * height) << "coded";
        }
        Bytes file = make_pcx_header(8, 1, bytes_per_line, width, height, {});
        file.insert(file.end(), coded, coded + length);
        // 0x0C followed by 768 bytes is the 256-colour palette that follows the picture data at 8
        // bits.
        file.push_back(0x0C);
        for (const Rgb& c : palette) file.insert(file.end(), c.begin(), c.end());
        made.push_back({"ours8_" + std::to_string(width) + ".pcx", pixels, true});
        write_file(dir / made.back().name, file);
    }

    // pcxstore4: two planes of colour bands and a filler line of set bits,
    // wide enough that four coded lines stay under one plain line.
    {
        // 1024 pixels at 1 bit make lines of 128 bytes per plane.
        const uint32_t width = 1024, height = 4, bytes_per_line = width / 8;
        Bytes planar(2 * bytes_per_line * height, 0), indexes;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // The index changes every 256 pixels, so each plane line is four long runs of 0x00
                // or 0xFF.
                const uint32_t index = (x / 256 + y) % 4;
                for (uint32_t p = 0; p < 2; ++p)
                    if (index >> p & 1) planar[p * bytes_per_line * height + y * bytes_per_line + x / 8] |= 0x80 >> (x % 8);
                // Planes 2 and 3 come from the all-ones filler, so bits 2 and 3 are always set;
                // for example, index 1 reads back as 13.
                indexes.push_back(uint8_t(index | 12));  // planes 2 and 3 from the filler
            }
        SharedArena arena;
        uint8_t* coded = arena.alloc(4 * bytes_per_line * height);
        const uint8_t* block = call_block(arena, "pcxstore4", 40,
                                          {host_address(arena.copy(planar)), host_address(coded),
                                           host_address(arena.fill(bytes_per_line, 0xFF)), bytes_per_line, height, 2});
        const uint32_t length = host_word(block, 8);
        EXPECT_LT(length, 4 * bytes_per_line * height) << "coded";
        // Four planes at 1 bit make 16 colours, taken from the palette in the header.
        Bytes file = make_pcx_header(1, 4, bytes_per_line, width, height, palette);
        file.insert(file.end(), coded, coded + length);
        made.push_back({"ours4.pcx", indexes, true});
        write_file(dir / made.back().name, file);
    }

    // pcxstore24: plain lines read as runs wherever a byte is 0xC0 or more,
    // so these pictures keep below it.
    for (uint32_t width = 1; width <= 9; ++width) {
        const uint32_t height = 3;
        Bytes rgb(3 * width * height);
        // Values stay below 0xC0 so no plain byte is read as a run count.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 37 + i / 3 * 5) % 0xC0);
        SharedArena arena;
        uint8_t* lines = arena.alloc(3 * width * height);
        call_block(arena, "pcxstore24", 32, {host_address(arena.copy(rgb)), host_address(lines), width, height});
        // Three planes of 8 bits, each line width bytes long, even at odd widths.
        Bytes file = make_pcx_header(8, 3, width, width, height, {});
        file.insert(file.end(), lines, lines + 3 * width * height);
        made.push_back({"ours24_" + std::to_string(width) + ".pcx", rgb, false});
        write_file(dir / made.back().name, file);
    }

    std::vector<std::string> names;
    for (const auto& m : made) names.push_back(m.name);
    pillow_reads(names);
    // One-band pictures are checked against the .raw indexes, and true colour against the .rgb
    // bytes.
    for (const auto& m : made) EXPECT_EQ(read_file(dir / (m.name + (m.one_band ? ".raw" : ".rgb"))), m.expected) << m.name;
}

} // namespace

// kqhost against Pillow, ImageMagick and ffmpeg, both ways: files each
// program writes read in kqhost as that program reads them; IFF pictures
// built here read as ffmpeg reads them; and every file kqhost writes opens in
// the programs that read its format, with the pixels kqhost meant.
#include <cstring>
#include <fstream>

#include "ilbm_writer.h"
#include "kqhost_test.h"

namespace {

// The test pictures, and Pillow's files of them. The width is even: Pillow
// reads odd-width 24-bit PCX lines as if they were padded.
constexpr const char* kPillowPictures = R"(
from PIL import Image
import numpy as np
rng = np.random.default_rng(7)
h, w = 23, 38
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([x * 6, y * 11, (x * y) % 256], axis=2).astype('uint8')
rgb[3:9, 4:30] = [250, 200, 10]
rgb[12:20, 20:36] = rng.integers(0, 256, (8, 16, 3))
im = Image.fromarray(rgb, 'RGB')
p16, p256, bw, grey = im.quantize(16), im.quantize(200), im.convert('1'), im.convert('L')
im.save('rgb.png'); p16.save('pal16.png'); p256.save('pal256.png'); bw.save('bw.png')
im.save('pil_rgb.png'); p16.save('pil_p4.png', bits=4); grey.save('pil_l.png'); bw.save('pil_1.png')
im.save('pil_rgb.bmp'); p256.save('pil_p.bmp'); bw.save('pil_1.bmp')
im.save('pil_rgb.pcx'); p256.save('pil_p.pcx'); bw.save('pil_1.pcx')
im.save('pil_rgb.tga'); im.save('pil_rgb_rle.tga', compression='tga_rle')
p256.save('pil_p_rle.tga', compression='tga_rle'); grey.save('pil_l.tga')
p256.save('pil_p.gif'); p16.save('pil_p16_plain.gif', interlace=False)
)";

// ImageMagick's and ffmpeg's files of the same pictures.
constexpr const char* kPeerFiles = R"(set -e
C=CONVERT
$C rgb.png BMP3:im_rgb3.bmp & $C rgb.png im_rgb5.bmp & $C pal256.png -type Palette -compress RLE BMP3:im_p_rle8.bmp &
$C rgb.png im_rgb.pcx & $C pal256.png -type Palette im_p.pcx & wait
$C rgb.png -compress RLE im_rgb_rle.tga & $C pal256.png -type Palette -compress RLE im_p_rle.tga &
$C rgb.png im_rgb.tga & $C pal256.png im_p.gif & $C rgb.png im_rgb.png & wait
F="ffmpeg -v error -y -i"
$F rgb.png ff_rgb.bmp & $F rgb.png -pix_fmt pal8 ff_p.bmp & $F rgb.png ff_rgb.pcx & wait
$F rgb.png -pix_fmt pal8 ff_p.pcx & $F rgb.png ff_rgb.tga & $F rgb.png ff_p.gif & $F rgb.png ff_rgb.png & wait
)";

class KqhostInterop : public ::testing::Test {
protected:
    TempFolder folder{"kqhost_interop"};
    const fs::path& dir = folder.path;

    void make_pictures() { ASSERT_TRUE(run_python(kPillowPictures, dir)); }

    void make_peer_files()
    {
        std::string script = kPeerFiles;
        script.replace(script.find("CONVERT"), 7, imagemagick_convert());
        std::ofstream(dir / "peers.sh") << script;
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && sh peers.sh").c_str()), 0);
    }

    std::vector<fs::path> files_starting(const std::string& prefix)
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ffmpeg widens HAM8's 6-bit modify values to 8 bits by repeating their top
// bits; the HAM8 code gives them two low bits of 0.
Rgb without_low_bits(Rgb r)
{
    for (uint8_t& v : r.pixels) v &= 0xFC;
    return r;
}

bool is_ham8(const fs::path& f) { return f.stem().string().rfind("ham8", 0) == 0; }

void expect_kqhost_reads_as(const std::vector<fs::path>& files, const std::vector<Rgb>& peer, const char* who)
{
    ASSERT_EQ(files.size(), peer.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        Rgb ours = kqhost_reads(files[i], &error);
        Rgb theirs = peer[i];
        ASSERT_FALSE(theirs.pixels.empty()) << who << " cannot read " << files[i].filename();
        if (is_ham8(files[i])) {
            ours = without_low_bits(ours);
            theirs = without_low_bits(theirs);
        }
        EXPECT_TRUE(ours == theirs) << files[i].filename() << " against " << who << ": " << error << " "
                                     << first_difference(ours, theirs);
    }
}

TEST_F(KqhostInterop, FilesThePeersWriteReadAsTheyReadThem)
{
    REQUIRE_PEERS();
    make_pictures();
    make_peer_files();
    const auto pillow = files_starting("pil_"), magick = files_starting("im_"), ffmpeg = files_starting("ff_");
    EXPECT_EQ(pillow.size(), 16u);
    EXPECT_EQ(magick.size(), 10u);
    EXPECT_EQ(ffmpeg.size(), 7u);
    expect_kqhost_reads_as(pillow, pillow_reads(pillow), "Pillow");
    // ImageMagick 6 stores Targa rows top-down under a header that says
    // bottom-up, and reads them back the same way; Pillow reads its Targa
    // files by their header.
    std::vector<fs::path> magick_targa, magick_rest;
    for (const fs::path& f : magick) (f.extension() == ".tga" ? magick_targa : magick_rest).push_back(f);
    expect_kqhost_reads_as(magick_rest, imagemagick_reads(magick_rest), "ImageMagick");
    expect_kqhost_reads_as(magick_targa, pillow_reads(magick_targa), "Pillow");
    expect_kqhost_reads_as(ffmpeg, ffmpeg_reads(ffmpeg), "ffmpeg");
}

// --- IFF pictures, which none of the three writes ------------------------------

using ilbm::Bytes;

std::vector<ilbm::Rgb> colours(uint32_t count, uint32_t seed)
{
    std::vector<ilbm::Rgb> c(count);
    for (uint32_t i = 0; i < count; ++i)
        c[i] = {uint8_t(i * 37 + seed), uint8_t(i * 91 + 3 * seed), uint8_t(255 - i * 53)};
    return c;
}

// Values of `bits` bits in stretches and steps, the same for a seed.
std::vector<uint32_t> values(uint32_t width, uint32_t height, uint32_t bits, uint32_t seed)
{
    std::vector<uint32_t> v(size_t(width) * height);
    uint32_t k = seed;
    for (size_t i = 0; i < v.size(); ++i) {
        k = k * 1103515245u + 12345u;
        v[i] = (i % 7 < 3 ? uint32_t(i / 9) : k >> 8) & ((bits == 32 ? 0 : 1u << bits) - 1);
    }
    return v;
}

Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes pbm_file(uint32_t width, uint32_t height, uint32_t seed)
{
    ilbm::Header h;
    h.width = width;
    h.height = height;
    h.planes = 8;
    h.compression = 1;
    const std::vector<uint32_t> v = values(width, height, 8, seed);
    Bytes body;
    for (uint32_t y = 0; y < height; ++y) {
        Bytes row(width + (width & 1), 0);
        for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t(v[size_t(y) * width + x]);
        ilbm::Append(body, ilbm::PackByteRun1(row));
    }
    return ilbm::Form("PBM ", {ilbm::Bmhd(h), ilbm::Cmap(colours(256, seed)), ilbm::Chunk("BODY", body)});
}

// RGB8 records of red, green, blue and a count of 1 to 127.
Bytes rgb8_file(uint32_t width, uint32_t height)
{
    ilbm::Header h;
    h.width = width;
    h.height = height;
    h.planes = 25;
    h.compression = 4;
    Bytes body;
    const uint32_t total = width * height;
    for (uint32_t done = 0, i = 0; done < total; ++i) {
        const uint32_t count = std::min<uint32_t>(total - done, 1 + (i * 13) % (i % 3 ? 3 : 127));
        body.insert(body.end(), {uint8_t(i * 40), uint8_t(i * 7), uint8_t(200 - i), uint8_t(count)});
        done += count;
    }
    return ilbm::Form("RGB8", {ilbm::Bmhd(h), ilbm::Chunk("BODY", body)});
}

Bytes deep_file(uint32_t width, uint32_t height, uint32_t elements)
{
    Bytes dgbl;
    ilbm::Append(dgbl, be16(width));
    ilbm::Append(dgbl, be16(height));
    ilbm::Append(dgbl, be16(0));
    dgbl.insert(dgbl.end(), {1, 1});
    Bytes dpel;
    ilbm::PutBE32(dpel, elements);
    for (uint32_t type = 1; type <= elements; ++type) {
        ilbm::Append(dpel, be16(type));
        ilbm::Append(dpel, be16(8));
    }
    Bytes body;
    for (uint32_t i = 0; i < width * height * elements; ++i)
        body.push_back(elements == 4 && i % 4 == 3 ? 0xFF : uint8_t(i * 7 + i / 5));
    return ilbm::Form("DEEP", {ilbm::Chunk("DGBL", dgbl), ilbm::Chunk("DPEL", dpel), ilbm::Chunk("BODY", body)});
}

TEST_F(KqhostInterop, IffPicturesReadAsFfmpegReadsThem)
{
    REQUIRE_PEERS();
    struct Ilbm {
        const char* name;
        uint32_t width, height, planes, compression, masking, camg, cmap;
    };
    // Widths that are not a multiple of 16 pad every plane row.
    const Ilbm kIlbm[] = {
        {"ilbm1", 37, 9, 1, 1, 0, 0, 2},      {"ilbm2_plain", 21, 7, 2, 0, 0, 0, 4},
        {"ilbm4", 40, 11, 4, 1, 0, 0, 16},    {"ilbm5", 33, 6, 5, 1, 0, 0, 32},
        {"ilbm8", 64, 5, 8, 1, 0, 0, 256},    {"ilbm4_mask", 19, 8, 4, 1, 1, 0, 16},
        {"ehb", 30, 9, 6, 1, 0, 0x80, 32},    {"ham6", 45, 10, 6, 1, 0, 0x800, 16},
        {"ham8", 50, 6, 8, 1, 0, 0x800, 64},  {"ilbm24", 17, 5, 24, 1, 0, 0, 0},
        {"ilbm24_plain", 8, 3, 24, 0, 0, 0, 0},
    };
    std::vector<fs::path> files;
    for (const Ilbm& t : kIlbm) {
        ilbm::Header h;
        h.width = t.width;
        h.height = t.height;
        h.planes = t.planes;
        h.compression = t.compression;
        h.masking = t.masking;
        files.push_back(dir / (std::string(t.name) + ".iff"));
        write_file(files.back(), ilbm::Picture(h, values(t.width, t.height, t.planes, t.width),
                                               t.cmap ? colours(t.cmap, t.planes) : std::vector<ilbm::Rgb>{}, t.camg));
    }
    // ffmpeg misplaces pixels on some odd-width PBM rows: even widths here.
    files.push_back(dir / "pbm.lbm");
    write_file(files.back(), pbm_file(36, 9, 5));
    files.push_back(dir / "rgb8.iff");
    write_file(files.back(), rgb8_file(29, 7));
    files.push_back(dir / "deep3.iff");
    write_file(files.back(), deep_file(13, 4, 3));
    files.push_back(dir / "deep4.iff");
    write_file(files.back(), deep_file(6, 5, 4));
    expect_kqhost_reads_as(files, ffmpeg_reads(files), "ffmpeg");
}

// --- WPG, PICT and Photo-CD, which ImageMagick reads ------------------------------

// WPG files of 1, 4 and 8 bits with colour maps: rows as data, run and
// repeat records; records of one-byte and of word lengths.
constexpr const char* kWpgFiles = R"(
import struct, random
def record(kind, data):
    n = len(data)
    head = bytes([kind, n]) if n < 0xFF else bytes([kind, 0xFF]) + struct.pack('<H', n)
    return head + data
def coded(rows):
    out, previous = b'', None
    for r in rows:
        if r == previous:
            out += b'\x00\x01'
            continue
        i = 0
        while i < len(r):
            j = i
            while j < len(r) and r[j] == r[i] and j - i < 127: j += 1
            if j - i >= 3:
                out += bytes([0x80 | (j - i), r[i]]); i = j; continue
            k = min(len(r) - i, 127); out += bytes([k]) + bytes(r[i:i + k]); i += k
        previous = r
    return out
random.seed(3)
for width, height, depth in ((29, 11, 1), (31, 9, 4), (300, 7, 8)):
    line = (width * depth + 7) // 8
    rows = []
    for y in range(height):
        rows.append(rows[-1] if y == 5 else [random.randrange(256) if x % 5 else 0x33 for x in range(line)])
    cmap = [(i * 3 % 256, i * 7 % 256, 255 - i) for i in range(1 << depth)]
    data = record(0x0F, bytes([1, 0])) + record(0x0E, struct.pack('<HH', 0, len(cmap)) + bytes(sum(cmap, ())))
    data += record(0x0B, struct.pack('<HHHHH', width, height, depth, 75, 75) + coded(rows)) + record(0x10, b'')
    open('w%d.wpg' % depth, 'wb').write(b'\xffWPC' + struct.pack('<I', 16) + bytes([1, 0x16, 1, 0, 0, 0, 0, 0]) + data)
)";

// A picture that fills Photo-CD's base image, for ImageMagick to write; and
// a Photo-CD made here of known samples (luma different on every row and
// column, chroma in blocks), with the colours the YCC conversion gives them.
constexpr const char* kPhotoCdFiles = R"(
from PIL import Image
import numpy as np
y, x = np.mgrid[0:512, 0:768]
rgb = np.stack([x // 3, y // 2, (x // 32 + y // 32) % 2 * 200 + 20], axis=2).astype('uint8')
Image.fromarray(rgb, 'RGB').save('pcd_source.png')
luma = ((x * 3 + y * 5) % 200).astype(np.int64)
j, i = np.mgrid[0:256, 0:384]
c1 = np.where((i // 8 + j // 8) % 2 == 0, 100, 200).astype(np.int64)
c2 = np.where((i // 5) % 3 == 0, 60, 250).astype(np.int64)
data = bytearray(0x30000)
data[0x800:0x807] = b'PCD_IPI'
for k in range(256):
    data += bytes(luma[2 * k].astype('uint8')) + bytes(luma[2 * k + 1].astype('uint8'))
    data += bytes(c1[k].astype('uint8')) + bytes(c2[k].astype('uint8'))
open('made.pcd', 'wb').write(data)
a = np.repeat(np.repeat(c1 - 156, 2, 0), 2, 1)
b = np.repeat(np.repeat(c2 - 137, 2, 0), 2, 1)
Y = 89024 * luma
def byte(v):
    return np.where(v <= 65535, 0, np.where(v > 16777215, 255, v >> 16)).astype('uint8')
out = np.stack([byte(Y + 119373 * b), byte(Y - 28200 * a - 60758 * b), byte(Y + 145352 * a)], axis=2)
open('made.rgb', 'wb').write(out.tobytes())
)";

TEST_F(KqhostInterop, WpgPictAndPhotoCdReadAsImageMagickReadsThem)
{
    REQUIRE_PEERS();
    make_pictures();
    ASSERT_TRUE(run_python(kWpgFiles, dir));
    ASSERT_TRUE(run_python(kPhotoCdFiles, dir));
    const std::string c = imagemagick_convert();
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + c + " rgb.png rgb.pict & cd '" + dir.string() + "' && " +
                           c + " pal16.png pal16.pict & cd '" + dir.string() + "' && " + c +
                           " pcd_source.png photo.pcd; wait")
                              .c_str()),
              0);
    const std::vector<fs::path> exact = {dir / "w1.wpg", dir / "w4.wpg", dir / "w8.wpg", dir / "rgb.pict",
                                         dir / "pal16.pict"};
    expect_kqhost_reads_as(exact, imagemagick_reads(exact), "ImageMagick");

    // Photo-CD: the samples made here land where they belong. ImageMagick
    // turns YCC into RGB with curves of its own, so its reading of the file
    // it wrote is near, not equal.
    const Rgb made = kqhost_reads(dir / "made.pcd");
    EXPECT_EQ(made.width, 768u);
    EXPECT_TRUE(made.pixels == read_file(dir / "made.rgb")) << first_difference(made, {768, 512, read_file(dir / "made.rgb")});
    const Rgb ours = kqhost_reads(dir / "photo.pcd"), theirs = imagemagick_reads({dir / "photo.pcd"})[0];
    ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
    uint64_t total = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) total += std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
    EXPECT_LT(total / ours.pixels.size(), 32u);

    // Cut short: each says where its data ends.
    for (const char* name : {"w8.wpg", "rgb.pict", "photo.pcd"}) {
        std::vector<uint8_t> bytes = read_file(dir / name);
        bytes.resize(bytes.size() * 2 / 3);
        write_file(dir / (std::string("cut_") + name), bytes);
        std::string error;
        EXPECT_TRUE(kqhost_reads(dir / (std::string("cut_") + name), &error).pixels.empty()) << name;
        EXPECT_TRUE(error.find("data ends in row ") == 0 || error.find("malformed or cut short") != std::string::npos)
            << name << ": " << error;
    }
}

// --- files kqhost writes --------------------------------------------------------

TEST_F(KqhostInterop, FilesKqhostWritesOpenInThePeersWithItsPixels)
{
    REQUIRE_PEERS();
    make_pictures();
    const std::vector<std::string> sources = {"rgb.png", "pal16.png", "pal256.png", "bw.png"};
    std::string inputs;
    for (const std::string& s : sources) inputs += " " + s;
    struct Target {
        const char* format;
        const char* ext;
        bool pillow_and_magick;  // neither reads IFF
    };
    const Target kTargets[] = {{"png", "png", true},  {"bmp", "bmp", true},   {"pcx", "pcx", true},
                               {"gif", "gif", true},  {"ilbm", "iff", false}, {"pbm", "lbm", false}};
    for (const Target& t : kTargets) {
        const Outcome r = run_kqhost("convert" + inputs + " --to " + t.format + " --out " + t.format + " -q", dir);
        ASSERT_EQ(r.status, 0) << t.format << ": " << r.err;
    }
    // HAM pictures, with and without a chosen palette.
    for (const char* ham : {"--ham6", "--ham8", "--ham6 --fast", "--ham8 --fast"}) {
        std::string name = std::string("ilbm/") + (ham + 2) + ".iff";
        for (char& c : name)
            if (c == ' ') c = '_';
        const Outcome r = run_kqhost(std::string("convert rgb.png ") + name + " " + ham, dir);
        ASSERT_EQ(r.status, 0) << ham << ": " << r.err;
    }

    std::vector<fs::path> all, common;
    for (const Target& t : kTargets)
        for (const auto& e : fs::directory_iterator(dir / t.format)) {
            all.push_back(e.path());
            if (t.pillow_and_magick) common.push_back(e.path());
        }
    std::sort(all.begin(), all.end());
    std::sort(common.begin(), common.end());
    ASSERT_EQ(all.size(), 6 * sources.size() + 4);

    // What kqhost meant is what it reads back; that is the source itself
    // wherever the format keeps every colour.
    for (const fs::path& f : all) {
        const std::string source = f.stem().string() + ".png";
        const bool reduced = (f.extension() == ".gif" || f.extension() == ".lbm") && source == "rgb.png";
        if (f.stem().string().rfind("ham", 0) == 0 || reduced) continue;
        EXPECT_TRUE(kqhost_reads(f) == kqhost_reads(dir / source)) << f << " is not its source";
    }
    for (auto [files, readings, who] : {std::tuple{common, pillow_reads(common), "Pillow"},
                                        std::tuple{common, imagemagick_reads(common), "ImageMagick"},
                                        std::tuple{all, ffmpeg_reads(all), "ffmpeg"}}) {
        for (size_t i = 0; i < files.size(); ++i) {
            Rgb ours = kqhost_reads(files[i]), theirs = readings[i];
            ASSERT_FALSE(ours.pixels.empty()) << files[i];
            if (is_ham8(files[i])) {
                ours = without_low_bits(ours);
                theirs = without_low_bits(theirs);
            }
            EXPECT_TRUE(theirs == ours) << who << " reads " << files[i] << ": " << first_difference(theirs, ours);
        }
    }
}

} // namespace

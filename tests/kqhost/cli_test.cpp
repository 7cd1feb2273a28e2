// kqhost as a user meets it: the command line, the manual, `info` and
// `modules`, broken files, batches, and the operations in their order.
#include <cstring>
#include <fstream>
#include <set>

#include "ilbm_writer.h"
#include "kqhost_test.h"

namespace {

// A 40 x 30 picture: gradients, a flat block (runs) and noise.
Picture* test_picture(uint32_t depth, uint32_t width = 40, uint32_t height = 30)
{
    Status st;
    Picture* p = picture_new(width, height, depth, st);
    uint8_t* px = picture_data(p);
    // The generator starts from a fixed seed, so each call with the same arguments gives the same
    // bytes, and the tests below can rebuild a picture and expect the same output.
    uint32_t k = 99;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < picture_pixel_size(p); ++c) {
                k = k * 1103515245u + 12345u;
                // Rows past the middle take the generator's high bits as noise, columns 11 to 29
                // of the upper rows hold a flat 77 so encoders make runs, and the rest is a
                // gradient: x 5, y 2, channel 1 gives 25 + 6 + 40 = 71. The generator advances for
                // every byte, flat ones included.
                const uint32_t v = y > height / 2 ? (k >> 16) : (x > 10 && x < 30) ? 77 : x * 5 + y * 3 + c * 40;
                // Below depth 24 each value keeps only the depth's low bits, so at depth 4 the
                // flat 77 becomes 13 and every byte is a valid palette index.
                px[(uint64_t(y) * width + x) * picture_pixel_size(p) + c] =
                    uint8_t(depth == 24 ? v : v & ((1u << depth) - 1));
            }
    // All 256 entries are set whatever the depth. Green is 255 - i, so no two entries are equal,
    // which the tune test below depends on when it makes a duplicate on purpose.
    for (uint32_t i = 0; i < 256; ++i) {
        p->palette[3 * i] = uint8_t(i * 7);
        p->palette[3 * i + 1] = uint8_t(255 - i);
        p->palette[3 * i + 2] = uint8_t(i * 13);
    }
    return p;
}

Bytes written(Picture* p, OutFormat f)
{
    Bytes out;
    Status st;
    // A failed write fails the test with the writer's message.
    EXPECT_TRUE(write_picture(p, f, out, st)) << st.message;
    return out;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted so folder listings compare equal whatever order the file system returns them in.
    std::sort(names.begin(), names.end());
    return names;
}

// --- the command line ----------------------------------------------------------

TEST(KqhostCommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    // Each case pairs the arguments with a fragment that the error text must contain.
    const std::pair<const char*, const char*> kCases[] = {
        {"", "no command"},
        {"frobnicate", "unknown command"},
        {"convert", "IN OUT"},
        {"convert a.png", "IN OUT"},
        {"convert a.png b.png c.png", "IN OUT"},
        {"convert a.png b.xyz", "cannot tell the output format"},
        {"convert a.png b.pbm", "cannot tell the output format"},
        {"convert a.png b.png --to tiff", "unknown output format"},
        {"convert a.png b.png --colors 3", "power of two"},
        {"convert a.png b.png --colors 512", "power of two"},
        {"convert a.png b.png --dither fs", "after --colors"},
        {"convert a.png b.png --dither wobbly", "unknown dither mode"},
        {"convert a.png b.png --rotate east", "degrees"},
        {"convert a.png b.png --fast", "--ham6 or --ham8"},
        {"convert a.png b.png --bogus", "unknown option"},
        {"convert a.png b.png -j 2", "-j goes with --out"},
        {"convert a.png --out dir", "needs --to"},
        {"convert --to png --out dir", "no input"},
        {"convert a.png --to png --out dir -j 0", "-j needs"},
        {"info", "needs a file"},
        {"modules extra", "takes no arguments"},
    };
    // Every usage error must exit with 2, say what is wrong and point to kqhost --help.
    for (auto [args, says] : kCases) {
        const Outcome r = run_kqhost(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(says), std::string::npos) << args << ": " << r.err;
        EXPECT_NE(r.err.find("kqhost --help"), std::string::npos) << args;
    }
}

TEST(KqhostCommandLine, HelpIsAManualPage)
{
    const Outcome r = run_kqhost("--help");
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 matches only at the start, so the manual must open with its NAME line.
    EXPECT_EQ(r.out.rfind("NAME\n    kqhost - ", 0), 0u);
    // Each heading must start a line, not merely appear in the text.
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "OPERATIONS", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(r.out.find(std::string("\n") + section), std::string::npos) << section;
}

TEST(KqhostCommandLine, ModulesListsEveryModuleWithItsVersionString)
{
    const Outcome r = run_kqhost("modules");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    // Counts newline characters, so the listing must give exactly one line per module.
    for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at) ++lines;
    size_t modules = 0;
    // The module folder is counted separately, so a module that is present but not listed makes
    // the counts differ.
    for (const auto& e : fs::directory_iterator(host_module_dir())) modules += e.path().extension() == ".so";
    EXPECT_EQ(lines, modules);
    EXPECT_EQ(modules, 47u);
    // The name is padded to a column before the module's version string.
    EXPECT_NE(r.out.find("pcxload8         pcxload8 1.0 ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("does not load"), std::string::npos) << r.out;
}

TEST(KqhostCommandLine, InfoTellsFormatSizeDepthPaletteCompressionAndChunks)
{
    TempFolder dir("kqhost_info");
    // A 30 x 9 picture of 6 planes with ByteRun1 compression; its 32 palette entries give the
    // CMAP(96) expected below, 32 x 3 bytes.
    ilbm::Header h;
    h.width = 30;
    h.height = 9;
    h.planes = 6;
    h.compression = 1;
    // 270 is 30 x 9 pixels, all index 5; the last argument is the value the expectations below
    // want reported through a CAMG(4) chunk as EHB.
    write_file(dir.path / "ehb.iff",
               ilbm::Picture(h, std::vector<uint32_t>(270, 5), std::vector<ilbm::Rgb>(32, {1, 2, 3}), 0x80));
    // A 4-bit picture, which the GIF report must show as 16 colours and a single 40 x 30 image.
    PictureHold p(test_picture(4));
    write_file(dir.path / "p.gif", written(p.p, OutFormat::gif));
    const Outcome r = run_kqhost("info ehb.iff p.gif", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* says : {"ehb.iff: IFF ILBM", "30 x 9", "6 bits", "32 colours", "ByteRun1", "BMHD(20) CMAP(96) CAMG(4) BODY(",
                             "EHB", "p.gif: GIF", "40 x 30", "16 colours", "LZW", "image(40x30)"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << " in\n" << r.out;
}

// --- broken files --------------------------------------------------------------

// A Targa of run-length packets, 8-bit grey.
Bytes targa_rle(uint32_t width, uint32_t height)
{
    // An 18-byte header of image type 11, 8 bits a pixel, then one packet per four pixels: 0x83
    // repeats its value four times, so 16 x 8 takes 32 packets of two bytes.
    Bytes t = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
               uint8_t(height >> 8), 8, 0x20};
    for (uint32_t i = 0; i < width * height; i += 4) t.insert(t.end(), {0x83, uint8_t(i)});
    return t;
}

// A BMP of RLE8 rows: a run per row, end of line, end of bitmap.
Bytes bmp_rle8(uint32_t width, uint32_t height)
{
    // A 54-byte header and a zeroed 1024-byte table of 256 four-byte colours come before the rows.
    Bytes b(54 + 1024, 0);
    b[0] = 'B';
    b[1] = 'M';
    auto at32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    at32(10, 54 + 1024);
    at32(14, 40);
    at32(18, width);
    at32(22, height);
    b[26] = 1;
    b[28] = 8;
    // Compression 1 marks the rows as RLE8.
    at32(30, 1);
    // Each row is one run of `width` pixels of value y, followed by the two-byte end of line.
    for (uint32_t y = 0; y < height; ++y) b.insert(b.end(), {uint8_t(width), uint8_t(y), 0, 0});
    b.insert(b.end(), {0, 1});
    return b;
}

Bytes iff_form(const char* type, std::initializer_list<Bytes> chunks) { return ilbm::Form(type, chunks); }

Bytes bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t compression)
{
    ilbm::Header h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    h.compression = compression;
    return ilbm::Bmhd(h);
}

Bytes deep(uint32_t compression, const Bytes& body)
{
    Bytes dgbl = {0, 8, 0, 6, 0, uint8_t(compression), 1, 1};
    Bytes dpel = {0, 0, 0, 3, 0, 1, 0, 8, 0, 2, 0, 8, 0, 3, 0, 8};
    return iff_form("DEEP", {ilbm::Chunk("DGBL", dgbl), ilbm::Chunk("DPEL", dpel), ilbm::Chunk("BODY", body)});
}

struct Broken {
    std::string name;
    Bytes bytes;
    std::string message;
};

std::vector<Broken> broken_files()
{
    PictureHold rgb(test_picture(24)), indexed(test_picture(8)), planar(test_picture(4));
    // Keeps only the first `keep` bytes.
    auto cut = [](Bytes b, size_t keep) {
        b.resize(keep);
        return b;
    };
    // Keeps a fraction of the bytes, rounded down, so the cut point follows the encoder's output
    // size.
    auto cut_at = [](Bytes b, double part) {
        b.resize(size_t(double(b.size()) * part));
        return b;
    };
    // Where the row a cut lands in depends on how big the encoder's output is, only this prefix is
    // checked.
    const std::string rows = "data ends in row ";
    // Worked cuts: the Targa keeps 20 packets, 80 pixels, five full rows of 16, so data ends in
    // row 6 of 8. The 4-bit BMP keeps 7 rows of 20 bytes plus 3, ending in row 8. The RGB8 body
    // holds two records of 9 pixels, 18 of 32, ending in row 3 of 4.
    std::vector<Broken> files = {
        {"cut.png", cut_at(written(rgb.p, OutFormat::png), 0.6), rows},
        {"cut.bmp", cut_at(written(rgb.p, OutFormat::bmp), 0.5), rows + "15 of 30"},
        {"cut4.bmp", cut(written(planar.p, OutFormat::bmp), 54 + 64 + 20 * 7 + 3), rows + "8 of 30"},
        {"cut_rle8.bmp", cut(bmp_rle8(20, 10), 54 + 1024 + 4 * 6 + 2), rows + "8 of 10"},
        {"cut.pcx", cut_at(written(indexed.p, OutFormat::pcx), 0.5), rows},
        {"cut24.pcx", cut_at(written(rgb.p, OutFormat::pcx), 0.5), rows},
        {"cut4.pcx", cut_at(written(planar.p, OutFormat::pcx), 0.5), rows},
        {"cut.gif", cut_at(written(indexed.p, OutFormat::gif), 0.5), rows},
        {"cut.iff", cut_at(written(indexed.p, OutFormat::ilbm), 0.5), rows},
        {"cut24.iff", cut_at(written(rgb.p, OutFormat::ilbm), 0.5), rows},
        {"cut.lbm", cut_at(written(indexed.p, OutFormat::pbm), 0.6), rows},
        {"cut.tga", cut(targa_rle(16, 8), 18 + 2 * 20), rows + "6 of 8"},
        {"cut_rgb8.iff", iff_form("RGB8", {bmhd(8, 4, 25, 4), ilbm::Chunk("BODY", {1, 2, 3, 9, 4, 5, 6, 9})}),
         rows + "3 of 4"},
        {"cut_deep.iff", deep(1, {0xC9, 7, 0xFF, 1}), rows + "4 of 6"},
        {"empty.gif", {}, "the file is empty"},
        {"junk.pcx", Bytes(300, 0x5A), "not a picture this program reads"},
        {"sound.iff", iff_form("8SVX", {ilbm::Chunk("VHDR", Bytes(20, 0))}), "an IFF FORM of type '8SVX'"},
        {"nobody.iff", iff_form("ILBM", {bmhd(8, 8, 1, 1)}), "the BODY chunk is missing"},
        {"planes.iff", iff_form("ILBM", {bmhd(8, 8, 12, 1), ilbm::Chunk("BODY", Bytes(8, 0))}), "12 planes"},
        {"count0.iff", iff_form("RGB8", {bmhd(8, 4, 25, 4), ilbm::Chunk("BODY", {1, 2, 3, 0, 4, 5, 6, 31})}),
         "count 0"},
        {"tvdc.iff", deep(5, Bytes(200, 0)), "DEEP compression 5 (TVDC) is not read"},
        {"code.gif", [&] {
             Bytes g = written(indexed.p, OutFormat::gif);
             // The offset counts a 13-byte header, a 256-entry colour table of 768 bytes and a
             // 10-byte image descriptor.
             g[13 + 768 + 10] = 12;  // the LZW code size
             return g;
         }(), "LZW code size 12"},
        {"huge.bmp", [&] {
             Bytes b = written(indexed.p, OutFormat::bmp);
             // Bytes 19 and 23 are the second bytes of the little-endian width and height.
             b[19] = b[23] = 0xEA;  // 60000 x 60000
             return b;
         }(), "too large"},
        {"bits16.bmp", [&] {
             Bytes b = written(rgb.p, OutFormat::bmp);
             // Byte 28 holds the bits per pixel.
             b[28] = 16;
             return b;
         }(), "16 bits per pixel"},
    };
    return files;
}

TEST(KqhostErrors, BrokenFilesAreRefusedWithAMessageNamingWhatIsWrong)
{
    TempFolder dir("kqhost_broken");
    for (const Broken& b : broken_files()) {
        write_file(dir.path / b.name, b.bytes);
        std::string error;
        // A refused file must give no pixels and an error naming its fault.
        EXPECT_TRUE(kqhost_reads(dir.path / b.name, &error).pixels.empty()) << b.name;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.name << ": \"" << error << "\"";
    }
}

// Every copy in the batch gets a distinct name, so no two inputs map to the same output file.
std::string batch_name(int n, const std::string& name)
{
    std::string unique = "b";
    unique += std::to_string(n);
    unique += '_';
    unique += name;
    return unique;
}

TEST(KqhostErrors, AFailedConversionExitsWithOneAndLeavesNoFile)
{
    TempFolder dir("kqhost_broken");
    // In the batch each file under a name of its own: b<n>_<name>.
    std::string all;
    int n = 0;
    for (const Broken& b : broken_files()) {
        write_file(dir.path / b.name, b.bytes);
        const std::string unique = batch_name(n++, b.name);
        write_file(dir.path / unique, b.bytes);
        all += " " + unique;
    }
    // A snapshot of the folder, so the failed conversions below can be shown to leave no file
    // behind.
    const std::vector<std::string> before = names_in(dir.path);
    const Outcome one = run_kqhost("convert cut.gif cut.png", dir.path);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err.rfind("cut.gif: data ends in row ", 0), 0u) << one.err;
    const Outcome missing = run_kqhost("convert nothing.png x.bmp", dir.path);
    EXPECT_EQ(missing.status, 1);
    // The full text is checked, system error included.
    EXPECT_EQ(missing.err, "nothing.png: cannot read: No such file or directory\n");
    const Outcome unwritable = run_kqhost("convert cut.gif no/such/folder/x.png", dir.path);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(names_in(dir.path), before);

    // The batch writes into out with two jobs; every one of the 24 broken files must fail.
    const Outcome batch = run_kqhost("convert" + all + " --to bmp --out out -j 2", dir.path);
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("0 of 24 file(s) converted, 24 failed"), std::string::npos) << batch.err;
    // broken_files builds its list in the same order each time, so counting again gives the same
    // names.
    n = 0;
    for (const Broken& b : broken_files()) {
        const std::string unique = batch_name(n++, b.name);
        const size_t line = batch.err.find(unique + ": ");
        ASSERT_NE(line, std::string::npos) << unique << " not named in\n" << batch.err;
        // Only the line naming this file is searched, so a message printed for another file cannot
        // match.
        EXPECT_NE(batch.err.substr(line, batch.err.find('\n', line) - line).find(b.message), std::string::npos)
            << unique << " in\n" << batch.err;
    }
    // names_in walks the folder, so the out folder must exist and yet hold nothing.
    EXPECT_TRUE(names_in(dir.path / "out").empty());
}

// --- batches ---------------------------------------------------------------------

TEST(KqhostBatch, OneBadFileStopsNoOtherAndTwoJobsWriteWhatOneWrites)
{
    TempFolder dir("kqhost_batch");
    PictureHold rgb(test_picture(24)), indexed(test_picture(8)), planar(test_picture(3));
    write_file(dir.path / "a.png", written(rgb.p, OutFormat::png));
    write_file(dir.path / "b.iff", written(indexed.p, OutFormat::ilbm));
    write_file(dir.path / "c.pcx", written(planar.p, OutFormat::pcx));
    write_file(dir.path / "d.gif", written(indexed.p, OutFormat::gif));
    write_file(dir.path / "e.lbm", written(indexed.p, OutFormat::pbm));
    // A hundred bytes of 7 match no format this program reads.
    write_file(dir.path / "bad.bmp", Bytes(100, 7));
    const std::string inputs = "a.png b.iff bad.bmp c.pcx d.gif e.lbm";
    // The same batch runs with one job and with two, into different folders.
    for (const char* jobs : {"1", "2"}) {
        const Outcome r = run_kqhost("convert " + inputs + " --to bmp --out out" + jobs + " -j " + jobs, dir.path);
        EXPECT_EQ(r.status, 1);
        // The whole error output is checked, so both job counts must print the same text: the one
        // failure and the summary.
        EXPECT_EQ(r.err, "bad.bmp: not a picture this program reads\nkqhost: 5 of 6 file(s) converted, 1 failed\n");
    }
    const std::vector<std::string> expected = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"};
    // Outputs are named after the input with the new extension; bad.bmp leaves none.
    ASSERT_EQ(names_in(dir.path / "out1"), expected);
    ASSERT_EQ(names_in(dir.path / "out2"), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(read_file(dir.path / "out1" / name), read_file(dir.path / "out2" / name)) << name;
    // The BMP made from the IFF must read back as the same picture.
    EXPECT_TRUE(kqhost_reads(dir.path / "out1/b.bmp") == kqhost_reads(dir.path / "b.iff"));

    // -q must leave standard error empty on success.
    const Outcome quiet = run_kqhost("convert a.png --to gif --out out1 -q", dir.path);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // a.png and out1/a.bmp both map to out3/a.png, so the batch refuses the second and exits with
    // 1.
    const Outcome same_name = run_kqhost("convert a.png out1/a.bmp --to png --out out3", dir.path);
    EXPECT_EQ(same_name.status, 1);
    EXPECT_NE(same_name.err.find("a.bmp: another input of this batch is written to out3/a.png"), std::string::npos)
        << same_name.err;
}

// --- operations ----------------------------------------------------------------------

Rgb rgb_of(Picture* p)
{
    Status st;
    PictureHold owned;
    Picture* q = to_true_colour(p, st);
    // to_true_colour may return p itself; only a new picture is handed to owned, so p stays with
    // its caller.
    if (q != p) owned.reset(q);
    // The pixel bytes are copied here, before owned lets go of the converted copy at the end of
    // the function.
    return {picture_width(q), picture_height(q), Bytes(picture_data(q), picture_data(q) + picture_bytes(q))};
}

bool apply(PictureHold& p, Operation op)
{
    Status st;
    const bool ok = apply_operation(p, op, st);
    // A failed operation fails the test with its message, and the result still goes back to the
    // caller.
    EXPECT_TRUE(ok) << st.message;
    return ok;
}

TEST(KqhostOperations, DoubleThenHalfGivesThePictureBackButHalfThenDoubleDoesNot)
{
    // Checked for true colour and for a palette picture.
    for (uint32_t depth : {24u, 8u}) {
        PictureHold p(test_picture(depth, 13, 7));
        const Rgb before = rgb_of(p.p);
        apply(p, {Op::twice});
        EXPECT_EQ(picture_width(p.p), 26u);
        apply(p, {Op::half});
        EXPECT_TRUE(rgb_of(p.p) == before);
        // Halving 13 x 7 rounds down to 6 x 3, so doubling after it gives 12 x 6 and not the
        // original size.
        apply(p, {Op::half});
        apply(p, {Op::twice});
        EXPECT_EQ(picture_width(p.p), 12u);
        EXPECT_EQ(picture_height(p.p), 6u);
    }
}

TEST(KqhostOperations, RotationTurnsClockwiseIntoTheBoxThatHoldsThePicture)
{
    PictureHold p(test_picture(24, 8, 5));
    const Rgb before = rgb_of(p.p);
    // The angle is given in thousandths of a degree, as 45000 giving the 45-degree box below
    // shows.
    apply(p, {Op::rotate, 90000});
    ASSERT_EQ(picture_width(p.p), 5u);
    ASSERT_EQ(picture_height(p.p), 8u);
    // Clockwise: the left column, bottom up, becomes the top row. The module
    // truncates its coordinates, so a pixel may come from a neighbour of the
    // exact one.
    const Rgb after = rgb_of(p.p);
    // Coordinates are clamped into the 8 x 5 source, so neighbours at the edge stay inside it.
    auto source_pixel = [&](int x, int y) { return before.pixels.data() + 3 * (std::clamp(y, 0, 4) * 8 + std::clamp(x, 0, 7)); };
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* got = &after.pixels[3 * (y * 5 + x)];
            bool near = got[0] + got[1] + got[2] == 0;  // a corner outside the source
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}})
                near = near || std::memcmp(got, source_pixel(y + dx, 4 - x + dy), 3) == 0;
            EXPECT_TRUE(near) << x << "," << y;
        }
    PictureHold q(test_picture(8, 20, 10));
    apply(q, {Op::rotate, 45000});
    EXPECT_EQ(picture_width(q.p), 22u);  // 30 / sqrt(2), rounded up
    EXPECT_EQ(picture_height(q.p), 22u);
    EXPECT_EQ(picture_depth(q.p), 8u);
}

TEST(KqhostOperations, ColourReductionsGiveTheirPalettes)
{
    for (int32_t mode : {0, 1, 2}) {
        PictureHold p(test_picture(24));
        // Each of the three modes must give four colours: depth 2 and every index below 4.
        apply(p, {Op::colours, 4, mode});
        EXPECT_EQ(picture_depth(p.p), 2u);
        for (uint32_t i = 0; i < picture_bytes(p.p); ++i) ASSERT_LT(picture_data(p.p)[i], 4);
    }
    PictureHold cube(test_picture(24));
    // The ordered dither must use 216 entries, six levels for each of red, green and blue.
    apply(cube, {Op::ordered});
    EXPECT_EQ(picture_depth(cube.p), 8u);
    for (uint32_t i = 0; i < picture_bytes(cube.p); ++i) ASSERT_LT(picture_data(cube.p)[i], 216);
    EXPECT_EQ(cube.p->palette[3 * 215], 255);
    // Entry 43 is 36 + 6 + 1, one step of each channel, and a step is 255 / 5 = 51.
    EXPECT_EQ(cube.p->palette[3 * 43 + 1], 51);  // red 1, green 1, blue 1

    PictureHold dots(test_picture(8, 21, 19));
    // The curve dither must give one bit a pixel, keep the width, and use both values.
    apply(dots, {Op::curve});
    EXPECT_EQ(picture_depth(dots.p), 1u);
    EXPECT_EQ(picture_width(dots.p), 21u);
    std::set<uint8_t> values(picture_data(dots.p), picture_data(dots.p) + picture_bytes(dots.p));
    EXPECT_EQ(values, (std::set<uint8_t>{0, 1}));

    // Entries 2 and 9 of the same colour, 0 and 1 unused: two colours remain.
    PictureHold tuned(test_picture(8, 4, 4));
    for (uint32_t i = 0; i < 16; ++i) picture_data(tuned.p)[i] = i % 2 ? 2 : 9;
    // Entry 2's three bytes are copied onto entry 9, the only equal pair since test_picture's
    // entries all differ.
    std::memcpy(tuned.p->palette + 27, tuned.p->palette + 6, 3);
    // One pixel of index 200 is the second colour, so tune must leave two colours in one bit.
    picture_data(tuned.p)[5] = 200;
    apply(tuned, {Op::tune});
    EXPECT_EQ(picture_depth(tuned.p), 1u);
    Status st;
    PictureHold rgb(test_picture(24));
    // tune must refuse a true-colour picture and say it works on palette pictures.
    EXPECT_FALSE(apply_operation(rgb, {Op::tune}, st));
    EXPECT_NE(st.message.find("palette pictures"), std::string::npos);
}

TEST(KqhostOperations, FiltersKeepFlatPicturesAndHamStaysNearTheColours)
{
    PictureHold flat(test_picture(24, 9, 9));
    // Every byte 120 gives a flat grey, which neither sharpen nor blur may change.
    std::memset(picture_data(flat.p), 120, picture_bytes(flat.p));
    const Rgb before = rgb_of(flat.p);
    apply(flat, {Op::sharpen});
    apply(flat, {Op::blur});
    EXPECT_TRUE(rgb_of(flat.p) == before);

    for (Op op : {Op::ham6, Op::ham8})
        for (int32_t fast : {0, 1}) {
            PictureHold p(test_picture(24));
            // Each pixel is grey, all three bytes equal, rising by 6 from 0 to 234 and starting
            // again every 40 pixels.
            for (uint32_t i = 0; i < picture_bytes(p.p); ++i) picture_data(p.p)[i] = uint8_t(i / 3 % 40 * 6);
            const Rgb source = rgb_of(p.p);
            apply(p, {op, 0, fast});
            EXPECT_EQ(picture_ham(p.p), op == Op::ham6 ? 6u : 8u);
            const Rgb shown = rgb_of(p.p);
            uint64_t error = 0;
            // The sum of absolute differences per byte; its mean must stay under 12 for HAM6 or
            // the fast mode and under 4 for slow HAM8.
            for (size_t i = 0; i < shown.pixels.size(); ++i) error += std::abs(shown.pixels[i] - source.pixels[i]);
            EXPECT_LT(error / shown.pixels.size(), op == Op::ham6 || fast ? 12u : 4u) << int(op) << " " << fast;
        }
}

TEST(KqhostOperations, OperationsRunInTheOrderGiven)
{
    TempFolder dir("kqhost_order");
    PictureHold p(test_picture(24, 10, 6));
    write_file(dir.path / "in.png", written(p.p, OutFormat::png));
    ASSERT_EQ(run_kqhost("convert in.png a.png --double --half", dir.path).status, 0);
    // 10 x 6 halves to 5 x 3, doubles back to 10 x 6, and the quarter turn gives 6 x 10; had the
    // rotation come first the sizes would differ.
    ASSERT_EQ(run_kqhost("convert in.png b.png --half --double --rotate 90", dir.path).status, 0);
    EXPECT_TRUE(kqhost_reads(dir.path / "a.png") == kqhost_reads(dir.path / "in.png"));
    const Rgb b = kqhost_reads(dir.path / "b.png");
    EXPECT_EQ(b.width, 6u);
    EXPECT_EQ(b.height, 10u);
}

} // namespace

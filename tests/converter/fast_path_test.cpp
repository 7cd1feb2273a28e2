// The loader's and the writer's fast way against their plain one, in
// process: the same report, the same picture in memory and the same BMP
// bytes, for every kind of picture, packed and plain bodies, masks, and
// bodies that end early or hold noise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bmp.h"
#include "ilbm.h"
#include "ilbm_writer.h"
#include "services.h"

namespace {

using ilbm::Bytes;

struct Conversion {
    std::string out;
    Bytes pixels, pixels_after_saving;
    std::vector<std::uint32_t> fields;  // kind, width, height, depth, bits per pixel, plane row bytes
    Bytes palette;
    Bytes bmp;
    bool operator==(const Conversion&) const = default;
};

Bytes ReadAll(const std::string& name)
{
    Bytes bytes;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

// LoadILBM and SaveBMP on `file`, the plain way or the fast way.
Conversion Convert(const Bytes& file, bool plain)
{
    const std::string bmp =
        (std::filesystem::temp_directory_path() / ("quilmo_fast_" + std::to_string(::getpid()) + ".bmp")).string();
    std::remove(bmp.c_str());
    Conversion run;
    UsePlainRoutines(plain ? 1 : 0);
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    ::testing::internal::CaptureStdout();
    ImageRecord* image = LoadILBM(in);
    if (image) {
        run.pixels.assign(image->pixels, image->pixels + image->bufferSize);
        run.fields = {static_cast<std::uint32_t>(image->kind), image->width, image->height, image->depth,
                      image->bitsPerPixel, image->planeRowBytes};
        run.palette.assign(&image->palette[0][0], &image->palette[0][0] + sizeof image->palette);
        SaveBMP(image, bmp.c_str());
        // As it was, or upside down when the writer's second flip had no row.
        run.pixels_after_saving.assign(image->pixels, image->pixels + image->bufferSize);
        MemFree(image->pixels);
        MemFree(image);
    }
    run.out = ::testing::internal::GetCapturedStdout();
    std::fclose(in);
    UsePlainRoutines(0);
    run.bmp = ReadAll(bmp);
    std::remove(bmp.c_str());
    return run;
}

// A picture of random kind: its pixels part noise, part smooth, so that
// ByteRun1 rows mix literals and runs.
Bytes RandomPicture(std::mt19937& random, std::uint32_t width, std::uint32_t height, std::uint32_t planes,
                    std::uint32_t compression, std::uint32_t masking, std::uint32_t camg)
{
    ilbm::Header h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    h.compression = compression;
    h.masking = masking;
    const std::uint32_t mask = planes >= 32 ? ~0u : (1u << planes) - 1;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = ((i / 16) % 3 == 0 ? static_cast<std::uint32_t>(random()) : static_cast<std::uint32_t>(i / 40)) & mask;
    std::vector<ilbm::Rgb> colours;
    for (std::uint32_t i = 0; planes <= 8 && i < (1u << planes); ++i)
        colours.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(random())});
    return ilbm::Picture(h, pixels, colours, camg);
}

TEST(ConverterFastPath, GivesThePlainWaysReportPictureAndFile)
{
    std::mt19937 random(21);
    struct Kind {
        std::uint32_t planes, camg;
    };
    const Kind kinds[] = {{1, 0}, {3, 0}, {5, 0}, {6, 0x80}, {8, 0}, {24, 0}, {6, 0x800}, {8, 0x800}, {4, 0x800}};
    for (const Kind& kind : kinds) {
        for (std::uint32_t width : {1u, 13u, 130u, 300u}) {
            for (std::uint32_t compression : {0u, 1u}) {
                const std::uint32_t masking = random() % 3 == 0 ? 1 : 0;
                const std::uint32_t height = 1 + random() % 9;
                Bytes file = RandomPicture(random, width, height, kind.planes, compression, masking, kind.camg);
                SCOPED_TRACE(::testing::Message() << kind.planes << " planes, CAMG " << kind.camg << ", width "
                                                  << width << ", compression " << compression << ", masking "
                                                  << masking);
                ASSERT_EQ(Convert(file, false), Convert(file, true));
                // The body cut short, and ending in noise: missing pixels
                // and codes that run past the end.
                Bytes cut(file.begin(), file.end() - static_cast<long>(file.size() / 3));
                ASSERT_EQ(Convert(cut, false), Convert(cut, true)) << "cut short";
                for (std::size_t i = file.size() / 2; i < file.size(); ++i)
                    file[i] = static_cast<std::uint8_t>(random());
                ASSERT_EQ(Convert(file, false), Convert(file, true)) << "noise";
            }
        }
    }
}

TEST(ConverterFastPath, EveryRefusedRequestReportsAsThePlainWay)
{
    // Each request failing in turn: the fast way makes the same requests and
    // says the same, whatever step is refused.
    std::mt19937 random(22);
    for (std::uint32_t camg : {0u, 0x800u}) {
        for (std::uint32_t planes : {5u, 24u}) {
            if (camg && planes == 24)
                continue;
            const Bytes whole = RandomPicture(random, 200, 6, planes, 1, 0, camg);
            const Bytes cut(whole.begin(), whole.end() - 100);
            for (const Bytes* file : {&whole, &cut}) {
                for (std::uint32_t n = 1; n < 20; ++n) {
                    SCOPED_TRACE(::testing::Message() << planes << " planes, CAMG " << camg << ", request " << n);
                    MemFailNth(n);
                    const Conversion fast = Convert(*file, false);
                    MemFailNth(n);
                    const Conversion plain = Convert(*file, true);
                    MemFailNth(0);
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    }
}

} // namespace

// Every MemAlloc of a conversion failing in turn, in process: LoadILBM reads
// the picture from an in-memory file, SaveBMP writes it to a scratch file.
// The first request fails, then the second, ... until a conversion makes
// fewer requests than the one that was to fail. Each time the step whose
// memory was refused prints its own message, the loader returns nothing or
// the writer leaves no file, and every block the converter obtained has been
// freed (its own count; LeakSanitizer in the sanitizer build).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp.h"
#include "ilbm.h"
#include "ilbm_writer.h"
#include "services.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using ilbm::Bytes;

struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> messages;  // of the requests in order: what the output ends with
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kHandle = "\nIFF allocation error !";
const std::string kChunk = "\nParseIFF: ERROR\nERROR: BODY chunk is missing";
const std::string kBody = "\nERROR: Not enough memory";
const std::string kPlanes = "\nNot enough memory!";
const std::string kConvert = "\nERROR: Not enough memory";
const std::string kFlip = "\nERROR: Not enough memory (2)!";

std::string BlockMessage(std::uint64_t bytes)
{
    return "\nERROR: Not enough memory (" + std::to_string(bytes) + " bytes)!";
}

// A picture of `planes` planes with a colour map (but for 24 planes) and the
// display mode word when it is not 0; and the messages of its requests: the
// handle, a node per chunk, the body, the planes, the row buffer of a packed
// body, two for each conversion step (record and buffer), and the writer's
// block and its two row flips.
Case Picture(const char* name, std::uint32_t width, std::uint32_t height, std::uint32_t planes,
             std::uint32_t compression, std::uint32_t camg)
{
    ilbm::Header h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    h.compression = compression;
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i)
        pixels.push_back((i * 2654435761u >> 7) & (planes == 24 ? 0xFFFFFFu : (1u << planes) - 1));
    std::vector<ilbm::Rgb> colours;
    for (std::uint32_t i = 0; planes != 24 && i < (1u << planes); ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11), 9});
    Case c{name, ilbm::Picture(h, pixels, colours, camg), {}};

    const std::uint32_t chunks = 2 + (colours.empty() ? 0 : 1) + (camg ? 1 : 0);
    c.messages.push_back(kHandle);
    for (std::uint32_t i = 0; i < chunks; ++i) c.messages.push_back(kChunk);
    c.messages.push_back(kBody);
    c.messages.push_back(kPlanes);
    if (compression) c.messages.push_back(kPlanes);
    const bool ham = (camg & 0x800) && planes <= 8;
    const std::string hamLine = planes <= 6 ? "\nBitmap type: HAM6 (-> 24 Bit)" : "\nBitmap type: HAM8 (-> 24 Bit)";
    c.messages.insert(c.messages.end(), 2, kConvert);
    if (ham) c.messages.insert(c.messages.end(), 2, hamLine + kConvert);
    const bool trueColour = planes == 24 || ham;
    const std::uint32_t bits = trueColour ? 24 : planes > 4 ? 8 : planes > 1 ? 4 : 1;
    const std::uint64_t row = ((std::uint64_t{width} * bits + 31) / 32) * 4;
    c.messages.push_back(BlockMessage(row * height + height));
    c.messages.insert(c.messages.end(), 2, kFlip);
    return c;
}

class ConverterAllocationSweep : public ::testing::TestWithParam<Case> {};

TEST_P(ConverterAllocationSweep, EachRefusedRequestHasItsMessageAndFreesEverything)
{
    const Case& c = GetParam();
    const std::string bmp = (std::filesystem::temp_directory_path() /
                             ("quilmo_sweep_" + std::to_string(::getpid()) + "_" + c.name + ".bmp"))
                                .string();
    for (std::uint32_t n = 1;; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        std::remove(bmp.c_str());
        const std::uint32_t live = MemLiveBlocks(), requests = MemRequests();
        std::FILE* in = fmemopen(const_cast<std::uint8_t*>(c.file.data()), c.file.size(), "rb");
        ASSERT_NE(in, nullptr);
        ::testing::internal::CaptureStdout();
        MemFailNth(n);
        ImageRecord* image = LoadILBM(in);
        int saved = -1;
        if (image) {
            saved = SaveBMP(image, bmp.c_str());
            MemFree(image->pixels);
            MemFree(image);
        }
        MemFailNth(0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::fclose(in);
        const std::uint32_t made = MemRequests() - requests;

        EXPECT_EQ(MemLiveBlocks(), live) << "blocks left allocated";
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found blocks nobody can free";
#endif
        if (made < n) {
            EXPECT_EQ(n - 1, c.messages.size()) << "requests of a whole conversion";
            EXPECT_EQ(saved, 0) << out;
            EXPECT_TRUE(std::filesystem::exists(bmp));
            break;
        }
        ASSERT_LE(n, c.messages.size()) << out;
        const std::string& expected = c.messages[n - 1];
        EXPECT_TRUE(out.ends_with(expected)) << "expected the output to end with \"" << expected << "\":\n" << out;
        const bool loaded = n > c.messages.size() - 3;
        EXPECT_EQ(image != nullptr, loaded);
        if (loaded) {
            EXPECT_EQ(saved, 1);
            EXPECT_FALSE(std::filesystem::exists(bmp)) << "no part of a BMP is left";
        }
    }
    std::remove(bmp.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ConverterAllocationSweep,
    ::testing::Values(Picture("OnePlanePlain", 8, 2, 1, 0, 0), Picture("FourPlanesPacked", 20, 3, 4, 1, 0),
                      Picture("TrueColourPacked", 9, 2, 24, 1, 0), Picture("Ham6Packed", 10, 4, 6, 1, 0x800),
                      Picture("Ham8Plain", 10, 4, 8, 0, 0x800)),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

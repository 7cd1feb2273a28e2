// Inputs that once broke a module under the fuzz harnesses, replayed through
// the same drivers (fuzz/drivers.h) with the same checks: every file in
// tests/fixtures/fuzz/<harness>/ is one input of that harness. Under the
// sanitizer build a stray access fails the test where it happens; in every
// build the drivers' own checks (live blocks, error codes, round trips)
// hold. The cases below each pin what the module does with one such input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/drivers.h"
#include "kernel_test.h"
#include "pict_writer.h"

namespace {

namespace fs = std::filesystem;

const fs::path& fixtures()
{
    static const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "fuzz";
    return dir;
}

std::vector<uint8_t> read_fixture(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A failed check of a driver, as an exception the test can report.
struct DriverCheck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ThrowOnFailure {
    ThrowOnFailure()
    {
        fuzz::on_failure = [](const char* module, const char* what) {
            throw DriverCheck(std::string(module) + ": " + what);
        };
    }
    ~ThrowOnFailure() { fuzz::on_failure = nullptr; }
};

void replay(const fuzz::Target& target, const std::vector<uint8_t>& input)
{
    ThrowOnFailure throwing;
    fuzz::Input in(input);
    target.drive(in);
}

TEST(FuzzRegressions, EveryFixtureRunsCleanThroughItsDriver)
{
    if (!fs::exists(fixtures())) GTEST_SKIP() << "no fixtures in " << fixtures();
    int replayed = 0;
    for (const auto& dir : fs::directory_iterator(fixtures())) {
        const std::string name = dir.path().filename().string();
        const fuzz::Target* target = fuzz::find_target(name.c_str());
        if (target == nullptr) continue;  // the converter's fixtures are the converter tests'
        for (const auto& file : fs::directory_iterator(dir.path())) {
            SCOPED_TRACE(file.path().string());
            const uint32_t ppc = platform_live_blocks(ALLOCATOR_PPC), host = platform_live_blocks(ALLOCATOR_HOST);
            EXPECT_NO_THROW(replay(*target, read_fixture(file.path())));
            EXPECT_EQ(platform_live_blocks(ALLOCATOR_PPC), ppc);
            EXPECT_EQ(platform_live_blocks(ALLOCATOR_HOST), host);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

// pictrender, image-bounds-past-the-end-of-the-file: a pixel image whose
// bounds call for 60000 rows of 3000 pixels, of which the file holds 3,
// took memory for all of them (180 MB, cleared). Rows the end of the file
// cuts off are never drawn; the run now takes memory for the rows the rest
// of the file can hold, and draws what it did before.
TEST(FuzzRegressions, PictImageRowsPastTheEndOfTheFileTakeNoMemory)
{
    const std::vector<pict::Rgb16> colours = {{0, 0, 0}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}};
    const uint16_t width = 3000;
    std::vector<uint8_t> rows(3 * width);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % width < 10 ? uint8_t(i % 4) : 0;  // rows that pack well
    // The same three rows: cut short in an image of 60000, and whole.
    pict::Picture cut = pict::begin(2, {0, 0, 6, 10});
    pict::indexed(cut, 0x98, {0, 0, 60000, width}, 8, rows, colours, {0, 0, 6, 10}, {0, 0, 6, 10}, 0);
    pict::Picture whole = pict::begin(2, {0, 0, 6, 10});
    pict::indexed(whole, 0x98, {0, 0, 3, width}, 8, rows, colours, {0, 0, 3, 10}, {0, 0, 3, 10}, 0);

    const pict::Rendered r = pict::render(cut.bytes, [](const host_module* module, uint8_t* block) {
        EXPECT_TRUE(run_within_work_budget(module, block, bytes_of(block, 52))) << "work out of proportion to the file";
    });
    const pict::Rendered expected = pict::render(pict::end(whole));
    EXPECT_EQ(r.error, 14u) << "the file ends inside the image";
    EXPECT_EQ(expected.error, 0u);
    ASSERT_TRUE(r.has_pixels);
    EXPECT_EQ(r.rgb, expected.rgb) << "the rows the file holds are drawn";
}

} // namespace

// libFuzzer harness of kqhost's file readers: any bytes go through format
// detection to the reader it picks. A reader either gives a picture or a
// message; it never leaves shared memory behind. A picture that reads is
// written again (palette pictures as GIF and PCX, true colour as BMP and
// ILBM) and must read back to the same pixels, so the writers are attacked
// with every picture the readers can make.
#include <cstring>

#include "fuzz/failure.h"
#include "host/kqhost/kqhost.h"

namespace {

// The picture's pixels as red, green, blue.
Bytes colours_of(Picture* p)
{
    Status st;
    Picture* rgb = to_true_colour(p, st);
    if (rgb == nullptr) fuzz::fail("kqhost", "a picture that read cannot be expanded");
    Bytes out(picture_data(rgb), picture_data(rgb) + picture_bytes(rgb));
    if (rgb != p) picture_free(rgb);
    return out;
}

void round_trip(Picture* p, OutFormat format)
{
    Status st;
    Bytes file;
    if (!write_picture(p, format, file, st)) fuzz::fail("kqhost", "a picture that read cannot be written");
    FileInfo info;
    PictureHold back(read_picture(file, info, st));
    if (back.p == nullptr) fuzz::fail("kqhost", "a file kqhost wrote does not read");
    if (picture_width(back.p) != picture_width(p) || picture_height(back.p) != picture_height(p) ||
        colours_of(back.p) != colours_of(p))
        fuzz::fail("kqhost", "a file kqhost wrote reads to other pixels");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pictures of at most 256 x 256 pixels: larger ones cost their size, not
    // the reading of the input.
    kqhost_max_pixels = 1u << 16;
    for (const char* module : {"rununpack", "planestochunky", "planestotrue", "hamexpand", "pbmload", "rgb8load",
                               "deepload", "pcxload4", "pcxload8", "pcxload24", "bmpload", "bmprunload", "tgaload8",
                               "tgaload16", "tgaload24", "wpgload1", "wpgload4", "wpgload8", "pictrender", "yccconvert",
                               "lzwunpack", "lzwpack", "pcxstore4", "pcxstore8", "pcxstore24", "bmpstore", "runpack",
                               "chunkytoplanes", "truetoplanes"})
        if (host_load_module(module) == nullptr) fuzz::fail(module, "cannot be loaded");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t blocks = platform_live_blocks(ALLOCATOR_HOST);
    {
        FileInfo info;
        Status st;
        PictureHold picture(read_picture({data, size}, info, st));
        if (picture.p == nullptr && st.message.empty()) fuzz::fail("kqhost", "a reader failed without a message");
        if (picture.p != nullptr) {
            const bool palette = picture_depth(picture.p) != 24 && picture_ham(picture.p) == 0;
            round_trip(picture.p, palette ? OutFormat::gif : OutFormat::bmp);
            round_trip(picture.p, palette ? OutFormat::pcx : OutFormat::ilbm);
        }
    }
    if (platform_live_blocks(ALLOCATOR_HOST) != blocks) fuzz::fail("kqhost", "shared memory was left behind");
    return 0;
}

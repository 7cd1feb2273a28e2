// Photo-CD: the base image (768 x 512) of an image pack. Its rows come in
// pairs, two rows of luma and a row each of the two chroma samples at half
// width; the pairs are split into the four sample streams yccconvert takes.
#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

constexpr size_t kBaseImage = 0x30000;  // sector 384
constexpr uint32_t kWidth = 768, kHeight = 512;

} // namespace

Picture* read_photocd(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    info.width = kWidth;
    info.height = kHeight;
    info.depth = 24;
    info.compression = "none (base image, YCC)";
    const uint32_t rotation = file.size() > 0xE02 ? file[0xE02] & 3 : 0;
    info.notes = "orientation " + std::to_string(rotation * 90) + " degrees";
    if (header_only) return nullptr;

    const uint64_t pair = 2 * kWidth + kWidth;  // two luma rows, two half rows of chroma
    const uint64_t pairs = file.size() > kBaseImage ? (file.size() - kBaseImage) / pair : 0;
    if (pairs < kHeight / 2) return fail_cut(st, uint32_t(2 * pairs), kHeight), nullptr;
    PictureHold picture(picture_new(kWidth, kHeight, 24, st));
    if (picture.p == nullptr) return nullptr;
    SharedBuffer even, odd, first, second;
    const uint32_t luma = kWidth * kHeight / 2, chroma = kWidth * kHeight / 4;
    if (!shared_alloc(even, luma, st) || !shared_alloc(odd, luma, st) || !shared_alloc(first, chroma, st) ||
        !shared_alloc(second, chroma, st))
        return nullptr;
    for (uint32_t j = 0; j < kHeight / 2; ++j) {
        const uint8_t* in = file.data() + kBaseImage + j * pair;
        std::memcpy(even.data + j * kWidth, in, kWidth);
        std::memcpy(odd.data + j * kWidth, in + kWidth, kWidth);
        std::memcpy(first.data + j * kWidth / 2, in + 2 * kWidth, kWidth / 2);
        std::memcpy(second.data + j * kWidth / 2, in + 2 * kWidth + kWidth / 2, kWidth / 2);
    }
    Block b;
    if (!run_module_ok("yccconvert", 10,
                       {even.address(), odd.address(), first.address(), second.address(), picture_pixels(picture.p),
                        kWidth, kHeight},
                       b, st))
        return nullptr;
    if (rotation == 0) return picture.release();
    // The pack says how the picture stands: turned back through turntrue.
    Operation turn{Op::rotate, int32_t(360000 - 90000 * rotation)};
    if (!apply_operation(picture, turn, st)) return nullptr;
    return picture.release();
}

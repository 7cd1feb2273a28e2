// bmprunload: a BMP pixel array coded with RLE8 or RLE4 into one palette
// index per byte, rows kept in the order of the data.
#include "kernels/codecs/bmp.h"
#include "kernels/common/buffers.h"
#include "kernels/common/entry.h"

KERNEL_VERSION("bmprunload", "1.0", "11.12.2026");

namespace {

constexpr uint32_t kBlockSize = 36;
enum : uint32_t { kSource = 2, kDestination = 3, kWidth = 4, kHeight = 5, kCompression = 6, kSize = 7 };

uint32_t load_bmp_rle(void* block)
{
    const uint32_t width = block_word(block, kWidth);
    const uint32_t height = block_word(block, kHeight);
    const uint32_t compression = block_word(block, kCompression);
    const uint64_t size = uint64_t(width) * height;

    uint8_t* out = shared_bytes(block_word(block, kDestination), checked_size(width, height));
    if (out == nullptr) {
        set_block_error(block, kBlockSize, KERNEL_BAD_DATA);
        return 0;
    }

    bool complete = true;
    // Any other compression, or a zero width, decodes nothing and counts as complete; the
    // destination keeps what it held.
    if ((compression == 8 || compression == 4) && width != 0) {
        const uint64_t word_pixels = compression == 4 ? 8 : 4;
        // Pixels from the width up to the next 32-bit word, which holds 4 pixels in RLE8 and 8 in
        // RLE4; a width of 10 in RLE8 gives (4 - 10 % 4) % 4 = 2.
        const uint64_t padding = (word_pixels - width % word_pixels) % word_pixels;
        bmp_rle_state s = {out, size, width, padding, 0, 0, false, 0, 0};
        complete = bmp_rle_decode(shared_source(block_word(block, kSource)), s, height, compression == 4);
    }

    set_block_word(block, kSize, uint32_t(size));
    PPCCacheFlush(out, uint32_t(size));
    // A source that ends early still has its decoded rows flushed and the full width times height
    // reported; only this error marks it.
    if (!complete) set_block_error(block, kBlockSize, KERNEL_BAD_DATA);
    return 0;
}

} // namespace

KERNEL_EXPORT uint32_t Function(void* block) { return kernel_entry(block, kBlockSize, load_bmp_rle); }

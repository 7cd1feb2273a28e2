// truetoplanes: a true-colour picture (red, green, blue bytes) into a planar
// bitmap of 24 planes.
#include "kernels/common/buffers.h"
#include "kernels/common/entry.h"
#include "kernels/ilbm/planar.h"

// Turns red, green, blue bytes into a 24-plane bitmap one row at a time: each row of pixels sets
// bits in the matching row of every plane, red going to planes 0 to 7, green to 8 to 15, blue to
// 16 to 23. Function passes the block to PPCFunction through kernel_entry.
KERNEL_VERSION("truetoplanes", "1.0", "11.12.2026");

namespace {

constexpr uint32_t kBlockSize = 28;
enum : uint32_t { kSource = 2, kDestination = 3, kWidth = 4, kHeight = 5 };

} // namespace

KERNEL_EXPORT uint32_t PPCFunction(void* block)
{
    if (!block_fits(block, kBlockSize)) return 1;
    const uint32_t width = block_word(block, kWidth);
    const uint32_t height = block_word(block, kHeight);
    const uint64_t row_bytes = planar_row_bytes(width);
    const uint64_t plane_size = row_bytes * height;
    const checked_u64 planar_size = checked_size(row_bytes, height, 24);

    const uint8_t* rgb = shared_bytes(block_word(block, kSource), checked_size(width, height, 3));
    uint8_t* planar = shared_bytes(block_word(block, kDestination), planar_size);
    if (rgb == nullptr || planar == nullptr) {
        set_block_error(block, kBlockSize, KERNEL_BAD_DATA);
        return 1;
    }

    // Rows of no pixels need no walk, however many there are.
    const uint32_t rows = width == 0 ? 0 : height;
    // The vector path reads 128 pixels before it writes their plane bytes, so it needs buffers
    // that do not overlap.
    const bool apart = buffers_apart(rgb, uint64_t(width) * height * 3, planar, *planar_size);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = rgb + uint64_t(y) * width * 3;
        uint8_t* rows[24];
        for (uint32_t k = 0; k < 24; ++k) rows[k] = planar + k * plane_size + y * row_bytes;
        if (apart) {
            planes_from_rgb_row_fast(row, width, rows);
            continue;
        }
        // Each channel's bytes, three apart from its own offset, go into its eight planes; bits
        // are only OR-ed in, so the planes must start cleared.
        for (uint32_t channel = 0; channel < 3; ++channel)
            planes_from_pixel_row<3>(row + channel, width, rows + 8 * channel, 8);
    }
    // Only the destination was written, so only it is flushed.
    PPCCacheFlush(planar, uint32_t(*planar_size));
    return 1;
}

KERNEL_EXPORT uint32_t Function(void* block) { return kernel_entry(block, kBlockSize, PPCFunction); }

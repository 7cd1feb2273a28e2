// hamexpand: a chunky HAM6 or HAM8 picture (one code per byte) into a
// true-colour picture.
#include "kernels/common/buffers.h"
#include "kernels/common/entry.h"
#include "kernels/common/picture.h"
#include "kernels/ham/ham.h"

KERNEL_VERSION("hamexpand", "1.0", "11.12.2026");

namespace {

constexpr uint32_t kBlockSize = 40;
enum : uint32_t { kSource = 2, kDestination = 3, kRecord = 4, kWidth = 5, kHeight = 6, kKind = 7, kPalette = 8 };

uint32_t ham_expand(void* block)
{
    const bool ham6 = block_word(block, kKind) == 6;
    const uint64_t pixels = uint64_t(block_word(block, kWidth)) * block_word(block, kHeight);
    const uint8_t* codes = shared_bytes(block_word(block, kSource), pixels);
    uint8_t* rgb = shared_bytes(block_word(block, kDestination), checked_size(pixels, 3));
    const uint8_t* palette = shared_bytes(block_word(block, kPalette), ham6 ? 16 * 3 : 64 * 3);
    // Never read, but flushed: it has to be a record of the host's.
    picture_record* record = picture_at(block_word(block, kRecord));
    if (codes == nullptr || rgb == nullptr || palette == nullptr || record == nullptr) {
        set_block_error(block, kBlockSize, KERNEL_BAD_DATA);
        return 0;
    }

    // The held colour starts black and runs on from one row into the next.
    ham_expansion tables;
    if (ham6)
        ham_expansion_of<4>(palette, tables);
    else
        ham_expansion_of<6>(palette, tables);
    if (buffers_apart(codes, pixels, rgb, pixels * 3))
        ham_expand_fast(tables, codes, pixels, rgb, 0);
    else
        ham_expand_plain(tables, codes, pixels, rgb, 0);
    PPCCacheFlush(rgb, uint32_t(pixels * 3));
    PPCCacheFlush(record, PICTURE_RECORD_SIZE);
    return 0;
}

} // namespace

KERNEL_EXPORT uint32_t Function(void* block) { return kernel_entry(block, kBlockSize, ham_expand); }

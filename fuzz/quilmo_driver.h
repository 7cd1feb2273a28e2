// The driver of the converter: an input is a whole IFF file, which LoadILBM
// reads from an in-memory stream (fmemopen); a picture it returns is saved
// with SaveBMP to /dev/null and freed as the driver of Quilmo frees it.
// Every block the converter asked for must be freed again (its services
// count them; LeakSanitizer sees the rest).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "bmp.h"
#include "failure.h"
#include "ilbm.h"
#include "services.h"

namespace fuzz {

// A header of no planes calls for a picture that its body need not hold:
// up to 2^32 black pixels from a file of a few bytes, which take seconds to
// convert and save. Such inputs are left out; pictures with planes need a
// body that can yield their rows, which the loader checks.
inline bool calls_for_a_large_empty_picture(std::span<const std::uint8_t> data)
{
    for (std::size_t at = 0; at + 17 <= data.size(); ++at) {
        if (data[at] != 'B' || data[at + 1] != 'M' || data[at + 2] != 'H' || data[at + 3] != 'D') continue;
        const std::uint8_t* h = data.data() + at + 8;
        const std::uint64_t pixels = std::uint64_t(h[0] << 8 | h[1]) * std::uint64_t(h[2] << 8 | h[3]);
        if (h[8] == 0 && pixels > (std::uint64_t{1} << 22)) return true;
    }
    return false;
}

inline void drive_quilmo(std::span<const std::uint8_t> data)
{
    if (data.empty()) return;  // fmemopen takes no empty buffer
    if (calls_for_a_large_empty_picture(data)) return;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data.data()), data.size(), "rb");
    if (in == nullptr) fail("Quilmo", "fmemopen failed");
    const std::uint32_t live = MemLiveBlocks();
    ImageRecord* image = LoadILBM(in);
    if (image != nullptr) {
        if (image->kind != kImageChunky || (image->bitsPerPixel != 8 && image->bitsPerPixel != 24))
            fail("Quilmo", "LoadILBM returned a picture that is not chunky");
        if (std::uint64_t{image->width} * image->height * (image->bitsPerPixel / 8) != image->bufferSize)
            fail("Quilmo", "a buffer size that is not the picture's");
        SaveBMP(image, "/dev/null");
        MemFree(image->pixels);
        MemFree(image);
    }
    std::fclose(in);
    if (MemLiveBlocks() != live) fail("Quilmo", "memory was left allocated");
}

} // namespace fuzz

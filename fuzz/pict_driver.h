// The driver of pictrender, which reads its picture from a file it opens by
// name: the data of an input, after a 512-byte header the module skips, is
// written to a memory file of this process for every run and named by its
// /proc path. The picture record and pixel buffer a run hands over are the
// host's: they are checked against each other and freed, and the host's
// memory must then be as it was before the run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/harness.h"

namespace fuzz {
namespace drivers {

// Frames of more pixels make a run spend its time setting planes white, not
// reading the file; they are left out.
inline constexpr uint64_t kLargestPictFrame = uint64_t(1) << 16;

struct PictFile {
    int fd = -1;
    std::string path;
};

inline const PictFile& pict_file()
{
    static const PictFile file = [] {
        PictFile f;
        f.fd = memfd_create("pictrender-fuzz", 0);
        if (f.fd < 0) fail("pictrender", "no memory file for the picture");
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        return f;
    }();
    return file;
}

inline void write_pict_file(std::span<const uint8_t> data)
{
    const PictFile& f = pict_file();
    static const uint8_t header[512] = {};
    if (ftruncate(f.fd, 0) != 0 || pwrite(f.fd, header, sizeof header, 0) != ssize_t(sizeof header) ||
        (!data.empty() && pwrite(f.fd, data.data(), data.size(), sizeof header) != ssize_t(data.size())))
        fail("pictrender", "cannot write the picture file");
}

inline void pictrender(Input& in)
{
    const uint32_t name_kind = in.one_of({0, 1, 2});  // the file, a name of no file, a name without its end
    const std::optional<uint32_t> record_word = in.maybe_number();
    const Input::AddressChoice name_choice = in.address_choice();
    const std::span<const uint8_t> data = in.rest();
    if (data.size() >= 10) {
        const auto word = [&data](size_t at) { return uint16_t(data[at] << 8 | data[at + 1]); };
        const uint16_t width = uint16_t(word(8) - word(4)), height = uint16_t(word(6) - word(2));
        if (uint64_t(width) * height > kLargestPictFrame) return;
    }
    write_pict_file(data);

    Call c("pictrender", 13);
    const std::string name = name_kind == 1 ? "/nonexistent/pictrender.pict" : pict_file().path;
    uint8_t* text = c.memory(uint32_t(name.size() + (name_kind == 2 ? 0 : 1)),
                             {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1});
    c.set(3, c.address_for(text, name_choice));
    c.set(2, record_word.value_or(0));
    const uint32_t given = c.word(2);
    const uint32_t host_blocks = platform_live_blocks(ALLOCATOR_HOST);
    c.run();
    if (!c.block_named)
        c.expect(c.word(4) == 0 && c.word(5) == 0, "the memory list or the stream is still named in the block");

    const uint32_t made = c.word(2);
    if (made != given) {
        auto* record = static_cast<uint8_t*>(shared_pointer(made));
        c.expect(shared_room(record) == 820, "word 2 names no record of 820 bytes");
        const uint64_t pixels = uint64_t(host_word(record, 2)) * host_word(record, 3);
        c.expect(host_word(record, 201) == uint32_t(3 * pixels), "a buffer length that is not the picture's");
        if (host_word(record, 200) != 0)
            c.expect(shared_room(shared_pointer(host_word(record, 200))) == 3 * pixels, "a pixel buffer of another size");
        else
            c.expect(c.error() == 3, "a record without pixels and no error 3");
        host_free_picture(record);
    }
    c.expect(platform_live_blocks(ALLOCATOR_HOST) == host_blocks, "host memory was left allocated");
}

} // namespace drivers
} // namespace fuzz

// PICT: pictrender reads the file itself, by name, and hands back a new
// true-colour picture. It gets the bytes as a memory file of this process,
// behind the 512-byte header it skips (added when the file has none).
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "host/kqhost/kqhost.h"

namespace {

// Where the picture starts: after a 512-byte header, or at 0. Version 1
// pictures open with the opcode 0x11 0x01, version 2 with 0x0011 0x02FF.
long pict_start(std::span<const uint8_t> f)
{
    for (const size_t start : {size_t(512), size_t(0)}) {
        const size_t at = start + 10;
        if (f.size() >= at + 2 && f[at] == 0x11 && f[at + 1] == 0x01) return long(start);
        if (f.size() >= at + 4 && f[at] == 0x00 && f[at + 1] == 0x11 && f[at + 2] == 0x02 && f[at + 3] == 0xFF)
            return long(start);
    }
    return -1;
}

} // namespace

bool looks_like_pict(std::span<const uint8_t> f) { return pict_start(f) >= 0; }

Picture* read_pict(std::span<const uint8_t> file, FileInfo& info, Status& st, bool header_only)
{
    const long start = pict_start(file);
    const uint8_t* frame = file.data() + start + 2;
    const uint32_t width = uint16_t(be16(frame + 6) - be16(frame + 2)), height = uint16_t(be16(frame + 4) - be16(frame));
    info.width = width;
    info.height = height;
    info.depth = 24;
    info.compression = "QuickDraw opcodes";
    info.notes = std::string(file[start + 10] == 0x11 ? "version 1" : "version 2") +
                 (start == 0 ? ", no 512-byte header" : "");
    if (header_only) return nullptr;
    if (width == 0 || height == 0) return fail(st, "the PICT frame is empty"), nullptr;
    if (uint64_t(width) * height > kqhost_max_pixels)
        return fail(st, "the picture is too large (%u x %u)", width, height), nullptr;

    const int fd = memfd_create("kqhost-pict", 0);
    if (fd < 0) return fail(st, "no memory file for the picture: %s", std::strerror(errno)), nullptr;
    static const uint8_t header[512] = {};
    const std::span<const uint8_t> body = file.subspan(size_t(start));
    const bool written = pwrite(fd, header, 512, 0) == 512 &&
                         (body.empty() || pwrite(fd, body.data(), body.size(), 512) == ssize_t(body.size()));
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    SharedBuffer path;
    if (!written || !shared_copy(path, {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1},
                                 name.size() + 1, st)) {
        close(fd);
        return st.message.empty() ? (fail(st, "cannot write the memory file"), nullptr) : nullptr;
    }
    Block b;
    const bool ran = run_module("pictrender", 13, {0, path.address()}, b, st);
    close(fd);
    if (!ran) return nullptr;
    PictureHold picture(reinterpret_cast<Picture*>(shared_pointer(b.word[2])));
    switch (b.error()) {
    case 0: break;
    case 3: return fail(st, "out of memory in pictrender"), nullptr;
    case 15: return fail(st, "a kind of PICT this program does not read (unsupported version, pixel map or pattern)"), nullptr;
    default: return fail(st, "the PICT data is malformed or cut short (pictrender error %u)", b.error()), nullptr;
    }
    if (picture.p == nullptr || picture_data(picture.p) == nullptr) return fail(st, "pictrender made no picture"), nullptr;
    return picture.release();
}

/*
 * Wraps the C allocator and stdio streams so that callers only test integers and null pointers. It
 * counts every MemAlloc request and every block not yet freed, and keeps a countdown that makes
 * one chosen allocation fail. The plain-routines flag is only stored here and read back. The
 * byte-order converters swap the bytes whenever the two codes differ.
 */
#include "services.h"

#include <cstdlib>
#include <cstring>

namespace {

std::uint32_t failCountdown = 0;
int plainRoutines = 0;
std::uint32_t liveBlocks = 0;
std::uint32_t requests = 0;

} // namespace

void* MemAlloc(std::uint64_t size, std::uint32_t flags)
{
    ++requests;
    // Every call counts as a request, even one that fails. With MemFailNth(2), the next call takes
    // the countdown to 1 and allocates, and the call after it takes the countdown to 0 and gets
    // null.
    if (failCountdown != 0 && --failCountdown == 0)
        return nullptr;
    // Checked before the cast to size_t, so an oversized request is never shortened.
    if (size > UINT32_MAX || size > SIZE_MAX)
        return nullptr;
    // A zero-byte request still gets a real block, so null always means failure.
    const std::size_t bytes = size == 0 ? 1 : static_cast<std::size_t>(size);
    void* block = (flags & kMemClear) ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (block)
        ++liveBlocks;
    return block;
}

void MemFree(void* block)
{
    // Null is not counted, so MemFree(nullptr) keeps the live count right.
    if (block)
        --liveBlocks;
    std::free(block);
}

void MemFailNth(std::uint32_t n)
{
    failCountdown = n;
}

void UsePlainRoutines(int plain)
{
    plainRoutines = plain;
}

int PlainRoutines()
{
    return plainRoutines;
}

std::uint32_t MemLiveBlocks()
{
    return liveBlocks;
}

std::uint32_t MemRequests()
{
    return requests;
}

std::FILE* FileOpen(const char* name, const char* mode)
{
    return std::fopen(name, mode);
}

int FileClose(std::FILE* stream)
{
    return std::fclose(stream) == 0 ? 0 : -1;
}

std::int64_t FileRead(std::FILE* stream, void* buffer, std::uint32_t length)
{
    // Byte-wise, so that a short read leaves the bytes that did arrive in a
    // known state.
    const std::size_t got = std::fread(buffer, 1, length, stream);
    if (std::ferror(stream))
        return -1;
    // A short transfer gives 0 rather than the partial count, and that includes end of file.
    return got == length ? static_cast<std::int64_t>(length) : 0;
}

std::int64_t FileWrite(std::FILE* stream, const void* buffer, std::uint32_t length)
{
    const std::size_t put = std::fwrite(buffer, 1, length, stream);
    if (std::ferror(stream))
        return -1;
    return put == length ? static_cast<std::int64_t>(length) : 0;
}

std::int32_t FileSeek(std::FILE* stream, std::int32_t offset, int origin)
{
    const long before = std::ftell(stream);
    if (before < 0 || before > INT32_MAX)
        return -1;
    // Reporting the position needs no fseek.
    if (offset == 0 && origin == SEEK_CUR)
        return static_cast<std::int32_t>(before);
    static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
    if (origin < 0 || origin > 2 || std::fseek(stream, offset, origin) != 0)
        return -1;
    return static_cast<std::int32_t>(before);
}

std::uint16_t ConvertWord(std::uint16_t value, int from, int to)
{
    if (from == to)
        return value;
    // Any two different codes swap the bytes, so 0x1234 becomes 0x3412.
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t ConvertLong(std::uint32_t value, int from, int to)
{
    if (from == to)
        return value;
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void ConvertWordAt(std::uint16_t* value, int from, int to)
{
    *value = ConvertWord(*value, from, to);
}

void ConvertLongAt(std::uint32_t* value, int from, int to)
{
    *value = ConvertLong(*value, from, to);
}

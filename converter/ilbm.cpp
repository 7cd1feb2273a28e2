#include "ilbm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "iff.h"
#include "services.h"
#include "vectors.h"

namespace {

// (FORM type, chunk) pairs the loader stops at.
constexpr char kChunkTable[] = "ILBMBMHDILBMCAMGILBMCMAPILBMBODY";
constexpr std::uint32_t kChunkTableEntries = 4;
static_assert(sizeof(kChunkTable) - 1 == 8 * kChunkTableEntries);

constexpr std::uint32_t kCamgExtraHalfBrite = 0x80;
constexpr std::uint8_t kMaskHasMaskPlane = 1;
constexpr std::uint32_t kPaletteBytes = 256 * 3;

// One plane byte spread over eight pixel bytes (0 or 1 each), leftmost pixel
// at the lowest address, so a plane's bit can be ORed into eight pixels at once.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned pixel = 0; pixel < 8; ++pixel)
            if (byte & (0x80u >> pixel))
                table[byte] |= std::uint64_t{1} << (8 * pixel);
    return table;
}();

// One row of `width` chunky pixels from `planes` plane rows (at most 8), the
// plain way: eight pixels a group, each plane's byte spread through kSpread.
void ChunkyRowPlain(const std::uint8_t* const* plane, std::uint32_t planes, std::uint32_t width,
                    std::uint8_t* out)
{
    const std::uint32_t whole = width / 8;
    const std::uint32_t rest = width % 8;
    for (std::uint32_t g = 0; g <= whole; ++g) {
        if (g == whole && rest == 0)
            break;
        std::uint64_t eight = 0;
        for (std::uint32_t k = 0; k < planes; ++k)
            eight |= kSpread[plane[k][g]] << k;
        std::memcpy(out + 8 * static_cast<std::size_t>(g), &eight, g == whole ? rest : 8);
    }
}

// The same, 128 pixels at a time in vectors (vectors.h), the plain way for
// the rest of the row.
void ChunkyRow(const std::uint8_t* const* plane, std::uint32_t planes, std::uint32_t width, std::uint8_t* out)
{
    std::uint32_t done = 0;
#if QUILMO_VECTORS
    for (; width - done >= 128; done += 128) {
        Bytes16 bytes[8] = {}, pixels[8];
        for (std::uint32_t k = 0; k < planes; ++k)
            bytes[k] = Load16(plane[k] + done / 8);
        PixelsOfPlanes(bytes, pixels);
        for (unsigned j = 0; j < 8; ++j)
            Store16(out + done + 16 * j, pixels[j]);
    }
#endif
    const std::uint8_t* rest[8];
    for (std::uint32_t k = 0; k < planes; ++k)
        rest[k] = plane[k] + done / 8;
    ChunkyRowPlain(rest, planes, width - done, out + done);
}

// One row of red, green, blue pixels from 24 plane rows, the plain way.
void RGBRowPlain(const std::uint8_t* const* plane, std::uint32_t width, std::uint8_t* out)
{
    const std::uint32_t rowBytes = (width + 7) / 8;
    for (std::uint32_t g = 0; g < rowBytes; ++g) {
        std::uint64_t red = 0, green = 0, blue = 0;
        for (std::uint32_t i = 0; i < 8; ++i) {
            red |= kSpread[plane[i][g]] << i;
            green |= kSpread[plane[8 + i][g]] << i;
            blue |= kSpread[plane[16 + i][g]] << i;
        }
        const std::uint32_t count = std::min<std::uint32_t>(8, width - 8 * g);
        for (std::uint32_t j = 0; j < count; ++j) {
            *out++ = static_cast<std::uint8_t>(red >> (8 * j));
            *out++ = static_cast<std::uint8_t>(green >> (8 * j));
            *out++ = static_cast<std::uint8_t>(blue >> (8 * j));
        }
    }
}

// The same, 128 pixels at a time: sixteen groups of eight pixels are sixteen
// rows of 24 bytes, whose byte 3i + c is colour c of the group's pixel i.
// Their first 16 bytes are turned back from 16 columns as a 16 x 16 byte
// matrix, their last 8 from 8 columns as every eighth byte of 128.
void RGBRow(const std::uint8_t* const* plane, std::uint32_t width, std::uint8_t* out)
{
    std::uint32_t done = 0;
#if QUILMO_VECTORS
    for (; width - done >= 128; done += 128) {
        Bytes16 head[16], tail[8];
        for (unsigned c = 0; c < 3; ++c) {
            Bytes16 s[8];
            for (unsigned k = 0; k < 8; ++k)
                s[k] = Load16(plane[8 * c + k] + done / 8);
            TurnBitMatrices(s);
            for (unsigned i = 0; i < 8; ++i)
                (3 * i + c < 16 ? head[3 * i + c] : tail[3 * i + c - 16]) = s[7 - i];
        }
        PairRounds(head, 4);
        PairRounds(tail, 3);
        std::uint8_t* block = out + 3 * static_cast<std::size_t>(done);
        for (unsigned g = 0; g < 16; ++g)
            Store16(block + 24 * g, head[g]);
        for (unsigned h = 0; h < 8; ++h) {
            const Words2 pieces = (Words2)tail[h];
            for (unsigned half = 0; half < 2; ++half) {
                const std::uint64_t piece = pieces[half];
                std::memcpy(block + 48 * h + 24 * half + 16, &piece, 8);
            }
        }
    }
#endif
    const std::uint8_t* rest[24];
    for (std::uint32_t k = 0; k < 24; ++k)
        rest[k] = plane[k] + done / 8;
    RGBRowPlain(rest, width - done, out + 3 * static_cast<std::size_t>(done));
}

// HAM codes as what each keeps of the held colour and what it sets, the
// colour as red | green << 8 | blue << 16 (its bytes in memory order): so
// the expansion has no branches.
struct HamTables {
    std::uint32_t keep[256];
    std::uint32_t set[256];
};

void MakeHamTables(bool six, const std::uint8_t palette[256][3], HamTables& t)
{
    for (std::uint32_t p = 0; p < 256; ++p) {
        const std::uint32_t control = six ? (p >> 4) & 3 : p >> 6;
        const std::uint32_t value = six ? (p & 0x0F) * 17 : (p & 0x3F) * 4;
        switch (control) {
        case 0:
            t.keep[p] = 0;
            t.set[p] = palette[p][0] | palette[p][1] << 8 | palette[p][2] << 16;
            break;
        case 1: t.keep[p] = 0x00FFFF; t.set[p] = value << 16; break;
        case 2: t.keep[p] = 0xFFFF00; t.set[p] = value; break;
        default: t.keep[p] = 0xFF00FF; t.set[p] = value << 8; break;
        }
    }
}

// Expands `count` HAM codes from the held colour; returns the colour held
// after them. Each pixel is stored as four bytes, the fourth overwritten by
// the next pixel, but for the last.
std::uint32_t ExpandHamRow(const HamTables& t, const std::uint8_t* codes, std::uint32_t count, std::uint8_t* rgb,
                           std::uint32_t held)
{
    if (count == 0)
        return held;
    for (std::uint32_t i = 0; i + 1 < count; ++i, rgb += 3) {
        held = (held & t.keep[codes[i]]) | t.set[codes[i]];
        std::memcpy(rgb, &held, 4);
    }
    held = (held & t.keep[codes[count - 1]]) | t.set[codes[count - 1]];
    std::memcpy(rgb, &held, 3);
    return held;
}

// The colour held before code `at`: for each component, what the nearest
// code before it that sets the component sets, back to code 0; `held`, the
// colour before code 0, for a component no code there sets.
std::uint32_t HeldBefore(const HamTables& t, const std::uint8_t* codes, std::uint32_t at, std::uint32_t held)
{
    std::uint32_t found = 0, colour = 0;
    for (std::uint32_t i = at; i-- > 0 && found != 0xFFFFFF;) {
        const std::uint32_t newly = ~t.keep[codes[i]] & ~found & 0xFFFFFF;
        colour |= t.set[codes[i]] & newly;
        found |= newly;
    }
    return colour | (held & ~found);
}

// ExpandHamRow in four quarters at once: the colour each quarter starts with
// is found by looking back from its start, which a code that sets all three
// components (or each of them) soon ends, so the four chains of held colours
// run side by side instead of one after the other.
std::uint32_t ExpandHamRowFast(const HamTables& t, const std::uint8_t* codes, std::uint32_t count, std::uint8_t* rgb,
                               std::uint32_t held)
{
    const std::uint32_t quarter = count / 4;
    if (quarter < 16)
        return ExpandHamRow(t, codes, count, rgb, held);
    std::uint32_t h[4];
    for (std::uint32_t q = 0; q < 4; ++q)
        h[q] = q == 0 ? held : HeldBefore(t, codes, q * quarter, held);
    // A quarter's last pixel takes three bytes, the next quarter's first
    // having been stored already.
    for (std::uint32_t i = 0; i < quarter; ++i) {
        for (std::uint32_t q = 0; q < 4; ++q) {
            const std::uint8_t code = codes[q * quarter + i];
            h[q] = (h[q] & t.keep[code]) | t.set[code];
        }
        for (std::uint32_t q = 0; q < 4; ++q) {
            std::uint8_t* at = rgb + 3 * static_cast<std::size_t>(q * quarter + i);
            if (i + 1 < quarter)
                std::memcpy(at, &h[q], 4);
            else
                std::memcpy(at, &h[q], 3);
        }
    }
    // The rest, after the last quarter, ends the row.
    return ExpandHamRow(t, codes + 4 * quarter, count - 4 * quarter, rgb + 12 * static_cast<std::size_t>(quarter),
                        h[3]);
}

std::uint16_t BigWord(const std::uint8_t* p)
{
    std::uint16_t value;
    std::memcpy(&value, p, 2);
    return ConvertWord(value, kBigEndian, kLittleEndian);
}

bool IsChunk(const ChunkNode* chunk, const char* identifier)
{
    return std::memcmp(chunk->identifier, identifier, 4) == 0;
}

// 2 to the power of the planes, as the 32-bit count the report has always shown.
long ColourCount(unsigned planes)
{
    return planes >= 32 ? 0 : AsPrinted(std::uint64_t{1} << planes);
}

// Unpacks one ByteRun1 plane row into `row` until at least `even` bytes are
// produced; `row` has a margin for the last code's surplus. Bytes the body
// does not hold come out as 0, and `cut` is set when any of the first
// `keep` bytes (the ones the picture uses) is such a byte. Returns the
// position of the next code.
std::uint64_t UnpackRow(std::span<const std::uint8_t> body, std::uint64_t pos, std::uint8_t* row,
                        std::uint32_t even, std::uint32_t keep, bool& cut)
{
    std::uint32_t produced = 0;
    while (produced < even && pos < body.size()) {
        const unsigned code = body[pos++];
        if (code < 128) {
            const std::uint32_t count = code + 1;
            const std::uint32_t have = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, body.size() - pos));
            std::memcpy(row + produced, body.data() + pos, have);
            std::memset(row + produced + have, 0, count - have);
            if (have < count && produced + have < keep)
                cut = true;
            pos += have;
            produced += count;
        } else if (code > 128) {
            const std::uint32_t count = 257 - code;
            std::uint8_t value = 0;
            if (pos < body.size())
                value = body[pos++];
            else if (produced < keep)
                cut = true;
            std::memset(row + produced, value, count);
            produced += count;
        }
        // Code 128 produces nothing.
    }
    if (produced < even)
        std::memset(row + produced, 0, even - produced);
    if (produced < keep)
        cut = true;
    return pos;
}

// The body stores each plane row padded to an even length.
std::uint32_t EvenRowBytes(std::uint32_t rowBytes)
{
    return rowBytes + (rowBytes & 1);
}

// Plane rows per image row in the body: one per plane and one for the mask
// plane, when there is one.
std::uint32_t RowsPerLine(const ImageRecord& planar, std::uint8_t masking)
{
    return planar.depth + (masking == kMaskHasMaskPlane ? 1 : 0);
}

// Bytes of plane rows the body must yield. At most 2^13 * 2^16 * 2^8, so the
// 64-bit product cannot wrap.
std::uint64_t BodyRowBytes(const ImageRecord& planar, std::uint8_t masking)
{
    return std::uint64_t{EvenRowBytes(planar.planeRowBytes)} * planar.height * RowsPerLine(planar, masking);
}

// BODY: per image row, one plane row per plane (plus the mask plane row, when
// there is one, which is dropped), each padded to an even length. Returns
// true when the body ran out before every pixel had its bits.
bool DecodeBody(std::span<const std::uint8_t> body, ImageRecord* planar, std::uint8_t compression,
                std::uint8_t masking, std::uint8_t* rowBuffer)
{
    const std::uint32_t rowBytes = planar->planeRowBytes;
    const std::uint32_t even = EvenRowBytes(rowBytes);
    const std::uint32_t rowsPerLine = RowsPerLine(*planar, masking);
    std::uint64_t pos = 0;
    bool cut = false;
    for (std::uint32_t k = 0; k < planar->height; ++k) {
        for (std::uint32_t l = 0; l < rowsPerLine; ++l) {
            std::uint8_t* dest = nullptr;
            if (l < planar->depth)
                dest = planar->pixels + (static_cast<std::uint64_t>(l) * planar->height + k) * rowBytes;
            // The mask plane row is dropped, so what it lacks is no loss.
            const std::uint32_t keep = dest ? rowBytes : 0;
            if (compression == 0) {
                if (body.size() - pos < keep)
                    cut = true;
                if (dest && pos < body.size())
                    std::memcpy(dest, body.data() + pos, std::min<std::uint64_t>(rowBytes, body.size() - pos));
                pos = std::min<std::uint64_t>(pos + even, body.size());
            } else {
                pos = UnpackRow(body, pos, rowBuffer, even, keep, cut);
                if (dest)
                    std::memcpy(dest, rowBuffer, rowBytes);
            }
        }
    }
    return cut;
}

// The BODY as the fast loader reads it: from the file, a window at a time,
// into memory of the loader's own, so that the whole body never stands in
// memory. Its bytes are numbered from the chunk's first; `size` is what the
// file holds. A read that comes short leaves the bytes that came and makes
// the rest 0, as reading the whole body into a zero-filled block would.
constexpr std::uint32_t kWindow = 32768;

struct BodyStream {
    IFFHandle* iff;
    std::uint64_t size;
    std::uint64_t first;  // the body byte at window[0]
    std::uint32_t have;   // bytes in the window
    std::uint32_t at;     // the next byte, in the window
    bool dry;             // a read came short
    std::uint8_t window[kWindow];
};

std::uint64_t Position(const BodyStream& s)
{
    return s.first + s.at;
}

// Makes `need` bytes (at most kWindow) stand in the window from `at` on, or
// all that are left of the body.
[[gnu::noinline]] void RefillWindow(BodyStream& s)
{
    std::memmove(s.window, s.window + s.at, s.have - s.at);
    s.first += s.at;
    s.have -= s.at;
    s.at = 0;
    const auto more = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow - s.have, s.size - (s.first + s.have)));
    std::memset(s.window + s.have, 0, more);
    if (!s.dry && ReadIFFData(s.iff, s.window + s.have, more) != more)
        s.dry = true;
    s.have += more;
}

inline void Refill(BodyStream& s, std::uint32_t need)
{
    if (s.have - s.at < need && s.first + s.have < s.size)
        RefillWindow(s);
}

// UnpackRow on the stream: the same codes, the same bytes in `row` and the
// same `cut`. Without Write only `cut` and the position are worked out.
template <bool Write>
void UnpackStreamRow(BodyStream& s, std::uint8_t* row, std::uint32_t even, std::uint32_t keep, bool& cut)
{
    std::uint32_t produced = 0;
    while (produced < even && Position(s) < s.size) {
        Refill(s, 129);
        const unsigned code = s.window[s.at++];
        const std::uint64_t left = s.size - Position(s);
#if QUILMO_VECTORS
        // Where the body holds the whole code, its bytes go 16 at a time:
        // a code writes up to 128 bytes past where it starts, as the row
        // buffer allows for, and what lies past its end the next codes
        // overwrite (or, at the row's end, nobody reads).
        if (Write && left >= 128) {
            if (code < 128) {
                for (unsigned i = 0; i <= code; i += 16)
                    Store16(row + produced + i, Load16(s.window + s.at + i));
                s.at += code + 1;
                produced += code + 1;
                continue;
            }
            if (code > 128) {
                const Bytes16 value = Bytes16{} + s.window[s.at++];
                for (unsigned i = 0; i < 257 - code; i += 16)
                    Store16(row + produced + i, value);
                produced += 257 - code;
                continue;
            }
        }
#endif
        if (code < 128) {
            const std::uint32_t count = code + 1;
            const auto have = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
            if (Write) {
                std::memcpy(row + produced, s.window + s.at, have);
                std::memset(row + produced + have, 0, count - have);
            }
            if (have < count && produced + have < keep)
                cut = true;
            s.at += have;
            produced += count;
        } else if (code > 128) {
            const std::uint32_t count = 257 - code;
            std::uint8_t value = 0;
            if (left > 0)
                value = s.window[s.at++];
            else if (produced < keep)
                cut = true;
            if (Write)
                std::memset(row + produced, value, count);
            produced += count;
        }
    }
    if (Write && produced < even)
        std::memset(row + produced, 0, even - produced);
    if (produced < keep)
        cut = true;
}

// A plain plane row on the stream, as DecodeBody copies it: what the body
// holds of its `keep` bytes into `dest`, 0 for the rest, then past the pad.
void CopyStreamRow(BodyStream& s, std::uint8_t* dest, std::uint32_t even, std::uint32_t keep, bool& cut)
{
    Refill(s, even);
    const std::uint64_t left = s.size - Position(s);
    if (left < keep)
        cut = true;
    if (dest) {
        const auto have = static_cast<std::uint32_t>(std::min<std::uint64_t>(keep, left));
        std::memcpy(dest, s.window + s.at, have);
        std::memset(dest + have, 0, keep - have);
    }
    s.at += static_cast<std::uint32_t>(std::min<std::uint64_t>(even, left));
}

// The largest image row of plane rows the fast loader keeps on its stack.
constexpr std::uint32_t kLineRoom = 65536;

// DecodeBody on the stream, an image row at a time: the plane rows of each
// row go to `line` (plane l at l x plane row bytes) and `row(y, planes)`
// takes them, before the next row overwrites them. Returns true when the body
// ran out before every pixel had its bits. Without Write nothing is stored.
template <bool Write, typename Row>
bool StreamBody(BodyStream& s, const ImageRecord& planar, std::uint8_t compression, std::uint8_t masking,
                std::uint8_t* line, std::uint8_t* rowBuffer, Row row)
{
    const std::uint32_t rowBytes = planar.planeRowBytes;
    const std::uint32_t even = EvenRowBytes(rowBytes);
    const std::uint32_t rowsPerLine = RowsPerLine(planar, masking);
    const std::uint8_t* plane[24];
    for (std::uint32_t l = 0; l < planar.depth && l < 24; ++l)
        plane[l] = line + static_cast<std::size_t>(l) * rowBytes;
    bool cut = false;
    for (std::uint32_t k = 0; k < planar.height; ++k) {
        for (std::uint32_t l = 0; l < rowsPerLine; ++l) {
            std::uint8_t* dest = Write && l < planar.depth ? line + static_cast<std::size_t>(l) * rowBytes : nullptr;
            const std::uint32_t keep = l < planar.depth ? rowBytes : 0;
            if (compression == 0) {
                CopyStreamRow(s, dest, even, keep, cut);
            } else {
                UnpackStreamRow<Write>(s, rowBuffer, even, keep, cut);
                if (dest)
                    std::memcpy(dest, rowBuffer, rowBytes);
            }
        }
        if (Write)
            row(k, plane);
    }
    return cut;
}

// The body from its first byte, for one pass of StreamBody.
struct BodyPass {
    BodyStream stream;
    std::uint8_t rowBuffer[8192 + 256];
    std::uint8_t line[kLineRoom];
};

void StartPass(BodyPass& pass, IFFHandle* iff, std::uint64_t size)
{
    pass.stream.iff = iff;
    pass.stream.size = size;
    pass.stream.first = 0;
    pass.stream.have = 0;
    pass.stream.at = 0;
    pass.stream.dry = false;
}

// Whether the body ends before every pixel has its bits, without storing any.
bool BodyEndsEarly(BodyPass& pass, const ImageRecord& planar, std::uint8_t compression, std::uint8_t masking)
{
    return StreamBody<false>(pass.stream, planar, compression, masking, pass.line, pass.rowBuffer,
                             [](std::uint32_t, const std::uint8_t* const*) {});
}

void WarnIfCut(bool cut)
{
    if (cut)
        std::printf("\nWARNING: BODY ends early, missing pixels are black");
}

// The body bytes the file really holds: the chunk's size word, cut to what
// lies between the chunk's data and the end of the file. The stream is left
// on the first data byte. When the end cannot be found the size word stands.
std::uint32_t BodyBytesHeld(std::FILE* in, const ChunkNode* chunk)
{
    std::int32_t end = -1;
    if (FileSeek(in, 0, SEEK_END) >= 0)
        end = FileSeek(in, 0, SEEK_CUR);
    if (FileSeek(in, chunk->dataPosition, SEEK_SET) < 0 || end < 0)
        return chunk->size;
    const std::int64_t left = std::max<std::int64_t>(0, std::int64_t{end} - chunk->dataPosition);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(chunk->size, left));
}

// A new record that starts as a whole copy of `from`, with a zero-filled
// pixel buffer of `size` bytes; null (nothing held) when either is short.
ImageRecord* CopyWithBuffer(const ImageRecord* from, std::uint64_t size)
{
    auto* record = static_cast<ImageRecord*>(MemAlloc(sizeof(ImageRecord), kMemClear));
    auto* pixels = static_cast<std::uint8_t*>(MemAlloc(size, kMemClear));
    if (!record || !pixels) {
        MemFree(record);
        MemFree(pixels);
        return nullptr;
    }
    *record = *from;
    record->pixels = pixels;
    record->bufferSize = static_cast<std::uint32_t>(size);
    return record;
}

void FreeImage(ImageRecord* image)
{
    if (!image)
        return;
    MemFree(image->pixels);
    MemFree(image);
}

// The fields of a returned true-colour record (its depth is 24 already, or
// becomes 24 after HAM).
ImageRecord* AsTrueColour(ImageRecord* image)
{
    image->kind = kImageChunky;
    image->bitsPerPixel = 24;
    image->depth = 24;
    image->planeRowBytes = 0;
    return image;
}

ImageRecord* TrueColourFromPlanes(ImageRecord* planar)
{
    ImageRecord* image =
        CopyWithBuffer(planar, static_cast<std::uint64_t>(planar->width) * planar->height * 3);
    if (!image) {
        std::printf("\nERROR: Not enough memory");
        return nullptr;
    }
    RGBFromPlanes(planar->pixels, image->pixels, planar->width, planar->height);
    return AsTrueColour(image);
}

ImageRecord* ExpandHAM(ImageRecord* chunky)
{
    const bool six = chunky->depth <= 6;
    std::printf(six ? "\nBitmap type: HAM6 (-> 24 Bit)" : "\nBitmap type: HAM8 (-> 24 Bit)");
    ImageRecord* image =
        CopyWithBuffer(chunky, static_cast<std::uint64_t>(chunky->width) * chunky->height * 3);
    if (!image) {
        std::printf("\nERROR: Not enough memory");
        FreeImage(chunky);
        return nullptr;
    }
    if (six)
        ExpandHAM6(chunky->pixels, image->pixels, chunky->palette, chunky->width, chunky->height);
    else
        ExpandHAM8(chunky->pixels, image->pixels, chunky->palette, chunky->width, chunky->height);
    FreeImage(chunky);
    return AsTrueColour(image);
}

// Turns the decoded planes into the returned picture; frees the planar pixels.
ImageRecord* ConvertPlanes(ImageRecord* planar, std::uint32_t displayMode)
{
    if (planar->depth == 24) {
        ImageRecord* image = TrueColourFromPlanes(planar);
        MemFree(planar->pixels);
        planar->pixels = nullptr;
        return image;
    }

    ImageRecord* chunky = nullptr;
    const int failed = ChunkyFromPlanes(planar, &chunky);
    MemFree(planar->pixels);
    planar->pixels = nullptr;
    if (failed) {
        std::printf("\nERROR: Not enough memory");
        return nullptr;
    }
    // Deeper pictures are no HAM the BMP writer could take; they go on as they
    // are and are refused there.
    if (IsHAMMode(displayMode) && chunky->depth <= 8)
        return ExpandHAM(chunky);

    // Extra half-brite: the upper 32 colours are the lower 32 at half brightness.
    if (chunky->depth == 6 && (displayMode & kCamgExtraHalfBrite))
        for (int i = 0; i < 32; ++i)
            for (int c = 0; c < 3; ++c)
                chunky->palette[32 + i][c] = static_cast<std::uint8_t>(chunky->palette[i][c] >> 1);
    return chunky;
}

// ConvertPlanes with the body decoded straight into the picture it becomes,
// an image row at a time, rather than into the planar buffer first: the same
// requests in the same order, the same messages and the same picture, but
// the body and planar blocks stay untouched (the caller has freed the body
// block already, as the plain way does before converting). Where the plain
// way would print the body's warning before a request that then fails, the
// body is first read through for its end. A HAM picture goes from the body
// straight into true colour, its chunky picture never written.
ImageRecord* ConvertStreamed(BodyPass& pass, IFFHandle* iff, std::uint64_t bodySize, ImageRecord* planar,
                             std::uint32_t displayMode, std::uint8_t compression, std::uint8_t masking)
{
    const std::uint32_t width = planar->width;
    const std::uint32_t height = planar->height;
    const auto warnAfterPass = [&] {
        StartPass(pass, iff, bodySize);
        WarnIfCut(BodyEndsEarly(pass, *planar, compression, masking));
    };
    const auto freePlanes = [&] {
        MemFree(planar->pixels);
        planar->pixels = nullptr;
    };

    if (planar->depth == 24) {
        ImageRecord* image = CopyWithBuffer(planar, static_cast<std::uint64_t>(width) * height * 3);
        if (!image) {
            warnAfterPass();
            std::printf("\nERROR: Not enough memory");
            freePlanes();
            return nullptr;
        }
        StartPass(pass, iff, bodySize);
        WarnIfCut(StreamBody<true>(pass.stream, *planar, compression, masking, pass.line, pass.rowBuffer,
                                   [&](std::uint32_t y, const std::uint8_t* const* plane) {
                                       RGBRow(plane, width, image->pixels + static_cast<std::uint64_t>(y) * width * 3);
                                   }));
        freePlanes();
        return AsTrueColour(image);
    }

    ImageRecord* chunky = CopyWithBuffer(planar, static_cast<std::uint64_t>(width) * height);
    if (!chunky) {
        warnAfterPass();
        freePlanes();
        std::printf("\nERROR: Not enough memory");
        return nullptr;
    }
    chunky->kind = kImageChunky;
    chunky->planeRowBytes = 0;
    chunky->bitsPerPixel = 8;
    const std::uint32_t planes = std::min<std::uint32_t>(planar->depth, 8);

    if (IsHAMMode(displayMode)) {
        // The true-colour picture is requested first, the body decoded
        // straight into it, and then the warning and the HAM line printed:
        // the report reads as the plain way's. When the request fails, the
        // body is read through for its end first.
        freePlanes();
        const bool six = chunky->depth <= 6;
        const char* line = six ? "\nBitmap type: HAM6 (-> 24 Bit)" : "\nBitmap type: HAM8 (-> 24 Bit)";
        ImageRecord* image = CopyWithBuffer(chunky, static_cast<std::uint64_t>(width) * height * 3);
        if (!image) {
            warnAfterPass();
            std::printf("%s\nERROR: Not enough memory", line);
            FreeImage(chunky);
            return nullptr;
        }
        HamTables tables;
        MakeHamTables(six, chunky->palette, tables);
        std::uint32_t held = 0;
        std::uint8_t codes[1024];
        StartPass(pass, iff, bodySize);
        WarnIfCut(StreamBody<true>(pass.stream, *planar, compression, masking, pass.line, pass.rowBuffer,
                                   [&](std::uint32_t y, const std::uint8_t* const* plane) {
                                       std::uint8_t* rgb = image->pixels + static_cast<std::uint64_t>(y) * width * 3;
                                       for (std::uint32_t x = 0; x < width; x += 1024) {
                                           const std::uint32_t count = std::min<std::uint32_t>(1024, width - x);
                                           const std::uint8_t* part[8];
                                           for (std::uint32_t k = 0; k < planes; ++k)
                                               part[k] = plane[k] + x / 8;
                                           ChunkyRow(part, planes, count, codes);
                                           held = ExpandHamRowFast(tables, codes, count,
                                                                   rgb + 3 * static_cast<std::size_t>(x), held);
                                       }
                                   }));
        std::printf("%s", line);
        FreeImage(chunky);
        return AsTrueColour(image);
    }

    StartPass(pass, iff, bodySize);
    WarnIfCut(StreamBody<true>(pass.stream, *planar, compression, masking, pass.line, pass.rowBuffer,
                               [&](std::uint32_t y, const std::uint8_t* const* plane) {
                                   ChunkyRow(plane, planes, width, chunky->pixels + static_cast<std::uint64_t>(y) * width);
                               }));
    freePlanes();
    // Extra half-brite: the upper 32 colours are the lower 32 at half brightness.
    if (chunky->depth == 6 && (displayMode & kCamgExtraHalfBrite))
        for (int i = 0; i < 32; ++i)
            for (int c = 0; c < 3; ++c)
                chunky->palette[32 + i][c] = static_cast<std::uint8_t>(chunky->palette[i][c] >> 1);
    return chunky;
}

// The fast loader's way, on its own stack frame: the body's requests as the
// plain way makes them, then ConvertStreamed.
[[gnu::noinline]] ImageRecord* LoadStreamed(IFFHandle* iff, std::uint64_t bodySize, ImageRecord* planar,
                                            std::uint32_t displayMode, std::uint8_t compression,
                                            std::uint8_t masking)
{
    BodyPass pass;
    return ConvertStreamed(pass, iff, bodySize, planar, displayMode, compression, masking);
}

} // namespace

int IsHAMMode(std::uint32_t displayMode)
{
    return (displayMode & 0xFFFFu & 0x800u) ? 1 : 0;
}

int ChunkyFromPlanes(const ImageRecord* planar, ImageRecord** chunky)
{
    *chunky = nullptr;
    const std::uint32_t width = planar->width;
    const std::uint32_t height = planar->height;
    ImageRecord* image = CopyWithBuffer(planar, static_cast<std::uint64_t>(width) * height);
    if (!image)
        return 1;
    image->kind = kImageChunky;
    image->planeRowBytes = 0;
    image->bitsPerPixel = 8;

    // A pixel byte holds at most eight planes' bits.
    const std::uint32_t planes = std::min<std::uint32_t>(planar->depth, 8);
    const std::uint32_t rowBytes = planar->planeRowBytes;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* plane[8];
        for (std::uint32_t k = 0; k < planes; ++k)
            plane[k] = planar->pixels + (static_cast<std::uint64_t>(k) * height + y) * rowBytes;
        std::uint8_t* out = image->pixels + static_cast<std::uint64_t>(y) * width;
        (PlainRoutines() ? ChunkyRowPlain : ChunkyRow)(plane, planes, width, out);
    }
    *chunky = image;
    return 0;
}

void RGBFromPlanes(const std::uint8_t* planes, std::uint8_t* rgb, std::uint32_t width,
                   std::uint32_t height)
{
    const std::uint32_t rowBytes = (width + 7) / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* plane[24];
        for (std::uint32_t k = 0; k < 24; ++k)
            plane[k] = planes + (static_cast<std::uint64_t>(k) * height + y) * rowBytes;
        std::uint8_t* out = rgb + static_cast<std::uint64_t>(y) * width * 3;
        (PlainRoutines() ? RGBRowPlain : RGBRow)(plane, width, out);
    }
}

// The held colour runs on from one row into the next; it is never reset.
void ExpandHAM6(const std::uint8_t* chunky, std::uint8_t* rgb, const std::uint8_t palette[256][3],
                std::uint32_t width, std::uint32_t height)
{
    std::uint8_t red = 0, green = 0, blue = 0;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t p = chunky[i];
        const auto value = static_cast<std::uint8_t>((p & 0x0F) * 17);
        switch ((p >> 4) & 3) {
        case 0: red = palette[p][0]; green = palette[p][1]; blue = palette[p][2]; break;
        case 1: blue = value; break;
        case 2: red = value; break;
        case 3: green = value; break;
        }
        *rgb++ = red;
        *rgb++ = green;
        *rgb++ = blue;
    }
}

void ExpandHAM8(const std::uint8_t* chunky, std::uint8_t* rgb, const std::uint8_t palette[256][3],
                std::uint32_t width, std::uint32_t height)
{
    std::uint8_t red = 0, green = 0, blue = 0;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t p = chunky[i];
        const auto value = static_cast<std::uint8_t>((p & 0x3F) * 4);
        switch (p >> 6) {
        case 0: red = palette[p][0]; green = palette[p][1]; blue = palette[p][2]; break;
        case 1: blue = value; break;
        case 2: red = value; break;
        case 3: green = value; break;
        }
        *rgb++ = red;
        *rgb++ = green;
        *rgb++ = blue;
    }
}

ImageRecord* LoadILBM(std::FILE* in)
{
    IFFHandle* iff = NewIFFHandle();
    if (!iff) {
        std::printf("\nIFF allocation error !");
        return nullptr;
    }
    iff->stream = in;
    SetIFFReading(iff);
    if (OpenIFF(iff, kIFFRead) != 0) {
        std::printf("\nIFF Open error !");
        DisposeIFFHandle(iff);
        return nullptr;
    }
    SetIFFChunkTable(iff, kChunkTable, kChunkTableEntries);

    ImageRecord planar{};
    std::uint32_t displayMode = 0;
    std::uint8_t masking = 0;
    std::uint8_t compression = 0;
    ChunkNode* chunk = nullptr;
    for (;;) {
        ParseIFF(iff, kIFFParseScan);
        chunk = GetIFFChunk(iff);
        if (!chunk || IsChunk(chunk, "BODY"))
            break;
        if (IsChunk(chunk, "CAMG")) {
            std::uint32_t word = 0;
            ReadIFFData(iff, &word, 4);
            displayMode = ConvertLong(word, kBigEndian, kLittleEndian);
        } else if (IsChunk(chunk, "CMAP")) {
            // Whatever lies past 256 entries has no place in the palette.
            ReadIFFData(iff, planar.palette, std::min(chunk->size, kPaletteBytes));
        } else if (IsChunk(chunk, "BMHD")) {
            std::uint8_t header[20] = {};
            ReadIFFData(iff, header, sizeof header);
            planar.width = BigWord(header + 0);
            planar.height = BigWord(header + 2);
            planar.depth = header[8];
            masking = header[9];
            compression = header[10];
            planar.planeRowBytes = (planar.width + 7) / 8;
            std::printf("\nWidth:       %d", static_cast<int>(planar.width));
            std::printf("\nHeight:      %d", static_cast<int>(planar.height));
            std::printf("\nPageWidth:   %d", static_cast<int>(BigWord(header + 16)));
            std::printf("\nPageHeight:  %d", static_cast<int>(BigWord(header + 18)));
            std::printf("\nDepth:       %d", static_cast<int>(planar.depth));
            std::printf("\nColors:      %d", static_cast<int>(ColourCount(planar.depth)));
            std::printf("\nCompression: %d", static_cast<int>(compression));
            std::printf("\nBPL:         %ld", static_cast<long>(planar.planeRowBytes));
        }
    }
    if (!chunk) {
        std::printf("\nERROR: BODY chunk is missing");
        DisposeIFFHandle(iff);
        return nullptr;
    }
    // Other compression bytes name other schemes (2, for one, packs each plane
    // in vertical runs); unpacking them as ByteRun1 would only make garbage.
    if (compression != 0 && compression != 1) {
        std::printf("\nERROR: Unsupported compression %d", static_cast<int>(compression));
        DisposeIFFHandle(iff);
        return nullptr;
    }
    if (planar.width == 0 || planar.height == 0) {
        std::printf("\nERROR: Picture has no pixels (width %d, height %d)",
                    static_cast<int>(planar.width), static_cast<int>(planar.height));
        DisposeIFFHandle(iff);
        return nullptr;
    }

    std::printf("\nBitmap:      %ld Bytes", AsPrinted(chunk->size));
    // A ByteRun1 code of two bytes yields at most 128, so no body yields more
    // than 64 bytes of plane rows per byte it holds, packed or plain. A header
    // that needs more is refused before anything of its size is requested.
    const std::uint32_t bodySize = BodyBytesHeld(in, chunk);
    if (BodyRowBytes(planar, masking) > std::uint64_t{64} * bodySize) {
        std::printf("\nERROR: BODY too short for the picture");
        DisposeIFFHandle(iff);
        return nullptr;
    }
    auto* body = static_cast<std::uint8_t*>(MemAlloc(bodySize, kMemClear));
    if (!body) {
        std::printf("\nERROR: Not enough memory");
        DisposeIFFHandle(iff);
        return nullptr;
    }
    // The fast way reads the body as it decodes it, straight into the picture
    // it becomes: for pictures of up to 8 planes or of 24 whose image rows of
    // plane rows fit its stack.
    const bool streamed = !PlainRoutines() && (planar.depth <= 8 || planar.depth == 24) &&
                          std::uint64_t{planar.depth} * planar.planeRowBytes <= kLineRoom;
    if (!streamed)
        ReadIFFData(iff, body, bodySize);

    planar.kind = kImagePlanar;
    const std::uint64_t planarSize =
        static_cast<std::uint64_t>(planar.planeRowBytes) * planar.height * planar.depth;
    planar.pixels = static_cast<std::uint8_t*>(MemAlloc(planarSize, kMemClear));
    const std::uint32_t even = EvenRowBytes(planar.planeRowBytes);
    std::uint8_t* rowBuffer = nullptr;
    if (planar.pixels && compression != 0)
        rowBuffer = static_cast<std::uint8_t*>(MemAlloc(std::uint64_t{even} + 256, kMemClear));
    if (!planar.pixels || (compression != 0 && !rowBuffer)) {
        std::printf("\nNot enough memory!");
        MemFree(planar.pixels);
        MemFree(body);
        DisposeIFFHandle(iff);
        return nullptr;
    }
    planar.bufferSize = static_cast<std::uint32_t>(planarSize);

    if (streamed) {
        MemFree(rowBuffer);
        MemFree(body);
        ImageRecord* image =
            LoadStreamed(iff, bodySize, &planar, displayMode, compression, masking);
        DisposeIFFHandle(iff);
        return image;
    }
    if (DecodeBody(std::span<const std::uint8_t>(body, bodySize), &planar, compression, masking, rowBuffer))
        std::printf("\nWARNING: BODY ends early, missing pixels are black");
    MemFree(rowBuffer);
    MemFree(body);

    ImageRecord* image = ConvertPlanes(&planar, displayMode);
    DisposeIFFHandle(iff);
    return image;
}

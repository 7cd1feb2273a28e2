// The fuzz harness: how one input becomes one call of a kernel module.
//
// An input is read from the front. Block numbers (widths, heights, depths,
// row lengths, options) and, for every buffer, a size and an address come
// first, one or a few selector bytes each; whatever is left is data: the
// coded source of a decoder, exactly as long as it is, or the pictures of
// the other modules. Sizes are mostly those the module's contract asks for,
// often a few bytes short or long, sometimes anything; addresses are mostly
// right, sometimes a few bytes in, another buffer of the same call, 0 or any
// 32-bit number. So the room query and error 14 are what is attacked, as a
// careless or hostile host would attack them.
//
// Every call is checked for what must hold whatever the input: Function
// returns 1, no working memory outlives the run, the error word holds one
// of the codes the modules report, and (under AddressSanitizer, which
// poisons everything outside a live block) nothing outside the buffers is
// touched. Where every buffer was as the contract asks, encoders' output is
// decoded again and must give back the picture.
//
// The same drivers run under libFuzzer (fuzz_<name>), in the soak program,
// in the regression tests over the inputs that once broke a module, and in
// the program that writes the seed corpora (in "recording" mode, where the
// numbers and the data come from a script and the bytes that select them
// are written down).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/failure.h"
#include "host/host.h"
#include "kernels/common/checked.h"

namespace fuzz {

// What the host put in the error word before the call.
inline constexpr uint32_t kHostError = 0xC0FFEE00;

// No buffer of a call is made larger than this, so that a run stays fast;
// a contract that asks for more gets a small buffer, and 14.
inline constexpr uint64_t kLargestBuffer = uint64_t(1) << 20;

// Numbers that break size computations: powers of two and their
// neighbours, the factors that once wrapped a product, the largest words.
inline constexpr uint32_t kSpecialNumbers[48] = {
    0,          1,          2,          3,          4,          5,          6,          7,
    8,          9,          11,         12,         15,         16,         17,         23,
    24,         25,         31,         32,         33,         63,         64,         65,
    127,        128,        129,        253,        254,        255,        256,        257,
    4095,       4096,       4097,       65535,      65536,      65537,      1u << 24,   0x3FFFFFFF,
    0x7FFFFFFF, 0x80000000, 0x80000001, 1684887088, 3649452082, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF,
};

// Numbers and data for the recording mode, in the order the driver asks.
struct Script {
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> data;
    size_t next_number = 0;
    size_t next_data = 0;
};

struct Input {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    Script* script = nullptr;             // recording mode when set
    std::vector<uint8_t>* record = nullptr;

    Input(std::span<const uint8_t> input) : bytes(input) {}
    Input(Script& s, std::vector<uint8_t>& out) : script(&s), record(&out) {}

    uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }

    uint32_t word32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }

    void put(uint8_t b) { record->push_back(b); }

    void put_number(uint32_t v)
    {
        if (v < 200) return put(uint8_t(v));
        for (uint32_t i = 0; i < 48; ++i)
            if (kSpecialNumbers[i] == v) return put(uint8_t(200 + i));
        put(0xF8);
        for (int s = 24; s >= 0; s -= 8) put(uint8_t(v >> s));
    }

    uint32_t scripted()
    {
        if (script->next_number >= script->numbers.size()) fail("script", "more numbers asked for than given");
        return script->numbers[script->next_number++];
    }

    // A block number: mostly small, often one of the special numbers,
    // sometimes any 32-bit word.
    uint32_t number()
    {
        if (script != nullptr) {
            const uint32_t v = scripted();
            put_number(v);
            return v;
        }
        const uint8_t b = byte();
        if (b < 200) return b;
        if (b < 248) return kSpecialNumbers[b - 200];
        return word32();
    }

    // One of a few values that mean something to the module, mostly; any
    // number otherwise.
    uint32_t one_of(std::initializer_list<uint32_t> values)
    {
        if (script != nullptr) {
            const uint32_t v = scripted();
            uint8_t i = 0;
            for (uint32_t candidate : values) {
                if (candidate == v) return put(i), v;
                ++i;
            }
            put(0xF0);
            put_number(v);
            return v;
        }
        const uint8_t b = byte();
        if (b < 0xF0) return values.begin()[b % values.size()];
        return number();
    }

    // The size of a buffer whose contract asks for `contract` bytes (nullopt
    // when it passes 64 bits): that size, a few bytes less or more, or any
    // small size.
    uint32_t size(checked_u64 contract)
    {
        const bool fits = contract && *contract <= kLargestBuffer;
        if (script != nullptr) {
            put(0);
            return fits ? uint32_t(std::max<uint64_t>(*contract, 1)) : 0;
        }
        const uint8_t b = byte();
        if (fits && b < 0xA0) return uint32_t(std::max<uint64_t>(*contract, 1));
        if (fits && b < 0xC0) return uint32_t(*contract > uint64_t(b - 0x9F) ? *contract - (b - 0x9F) : 0);
        if (fits && b < 0xE0) return uint32_t(*contract + (b - 0xC0));
        return (uint32_t(b & 0x1F) << 8) | byte();
    }

    // "The usual value" (nullopt), mostly; any number otherwise. Seeds
    // always take the usual value.
    std::optional<uint32_t> maybe_number()
    {
        if (script != nullptr) return put(0), std::nullopt;
        if (byte() < 0x80) return std::nullopt;
        return number();
    }

    // How a buffer is named (see Call::address_for); read before the data,
    // so that a raw address comes from the selector bytes.
    struct AddressChoice {
        uint8_t kind;
        uint32_t raw;
    };
    AddressChoice address_choice()
    {
        if (script != nullptr) return put(0), AddressChoice{0, 0};
        const uint8_t kind = byte();
        return {kind, kind >= 0xF8 ? word32() : 0};
    }

    // The next `n` bytes of data, fewer when the input ends.
    std::span<const uint8_t> take(size_t n)
    {
        if (script != nullptr) {
            const size_t from = script->next_data;
            const size_t count = std::min(n, script->data.size() - from);
            script->next_data += count;
            record->insert(record->end(), script->data.begin() + long(from), script->data.begin() + long(from + count));
            return {script->data.data() + from, count};
        }
        const size_t count = std::min(n, bytes.size() - at);
        const std::span<const uint8_t> s = bytes.subspan(at, count);
        at += count;
        return s;
    }

    std::span<const uint8_t> rest() { return take(SIZE_MAX); }
};

// One call of a module: its block, the buffers it names, and the checks.
struct Call {
    const char* name;
    const host_module* module;
    uint32_t words;
    uint8_t* block;
    std::vector<uint8_t*> owned;   // host memory of this call, freed at the end
    bool sane = true;              // every buffer as the contract asks
    bool block_named = false;      // a buffer word names the block itself

    Call(const char* module_name, uint32_t block_words)
        : name(module_name), module(host_load_module(module_name)), words(block_words)
    {
        if (module == nullptr) fail(module_name, "cannot be loaded");
        block = host_new_block(4 * words);
        if (block == nullptr) fail(module_name, "no memory for the block");
        owned.push_back(block);
        set(words - 1, kHostError);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call()
    {
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) host_free(*it);
    }

    void set(uint32_t word, uint32_t value) { host_set_word(block, word, value); }
    uint32_t word(uint32_t index) const { return host_word(block, index); }
    uint32_t error() const { return word(words - 1); }

    // Host memory that belongs to the call: zero-filled, then `data` (as
    // much of it as fits) from the start. Null for size 0.
    uint8_t* memory(uint32_t size, std::span<const uint8_t> data = {})
    {
        if (size == 0) return nullptr;
        uint8_t* p = host_alloc(size);
        if (p == nullptr) fail(name, "no host memory for a buffer");
        owned.push_back(p);
        if (!data.empty()) std::memcpy(p, data.data(), std::min<size_t>(size, data.size()));
        return p;
    }

    // The address a buffer is named by: its own (kind below 0xE0), a few
    // bytes into it, another buffer of the call (the block too), 0, or any
    // 32-bit number.
    uint32_t address_for(uint8_t* p, Input::AddressChoice choice)
    {
        const uint32_t own = host_address(p);
        if (choice.kind < 0xE0) return own;
        sane = false;
        if (choice.kind < 0xE8) return own == 0 ? 0 : own + (choice.kind - 0xDF);
        if (choice.kind < 0xF8) {
            const uint32_t address = choice.kind < 0xF0 ? host_address(owned[(choice.kind - 0xE8) % owned.size()]) : 0;
            if (address != 0 && address == host_address(block)) block_named = true;
            return address;
        }
        if (choice.raw - host_address(block) < 4 * words + 4096) block_named = true;  // in it, or near
        return choice.raw;
    }

    struct Placed {
        uint8_t* memory;    // null when the size chosen was 0
        uint32_t address;   // what the host names it by
    };

    // A buffer of the size the input chooses for `contract` bytes, cleared,
    // or holding the next data bytes (zeros past the input's end) when
    // `filled`.
    Placed place(Input& in, checked_u64 contract, bool filled)
    {
        const uint32_t size = in.size(contract);
        if (!contract || size < *contract || size == 0) sane = false;
        const Input::AddressChoice choice = in.address_choice();
        uint8_t* p = memory(size, filled ? in.take(size) : std::span<const uint8_t>());
        return {p, address_for(p, choice)};
    }

    // The same, named in block word `word`.
    uint8_t* buffer(Input& in, uint32_t word, checked_u64 contract)
    {
        const Placed placed = place(in, contract, false);
        set(word, placed.address);
        return placed.memory;
    }
    uint8_t* picture(Input& in, uint32_t word, checked_u64 contract)
    {
        const Placed placed = place(in, contract, true);
        set(word, placed.address);
        return placed.memory;
    }

    // A decoder's coded source: the rest of the input, in a buffer of
    // exactly its length.
    uint8_t* source(Input& in, uint32_t word)
    {
        const Input::AddressChoice choice = in.address_choice();
        const std::span<const uint8_t> data = in.rest();
        uint8_t* p = memory(uint32_t(std::min<size_t>(data.size(), kLargestBuffer)), data);
        set(word, address_for(p, choice));
        return p;
    }

    // A picture record of 820 bytes named in `word`, with the given words
    // set and the palette from the data.
    uint8_t* record(Input& in, uint32_t word, std::initializer_list<std::pair<uint32_t, uint32_t>> fields)
    {
        const Input::AddressChoice choice = in.address_choice();
        uint8_t* r = memory(820, in.take(768));
        std::memmove(r + 24, r, 768);
        std::memset(r, 0, 24);
        for (auto [index, value] : fields) host_set_word(r, index, value);
        set(word, address_for(r, choice));
        return r;
    }

    // Runs the call and checks what must hold whatever the input.
    void run()
    {
        const uint32_t live = platform_live_blocks(ALLOCATOR_PPC);
        set(1, 1);
        if (module->function(block) != 1) fail(name, "Function returned other than 1");
        if (platform_live_blocks(ALLOCATOR_PPC) != live) fail(name, "working memory outlives the run");
        // A module may write what the host named as one of its buffers: the
        // block's words are its own only when no buffer word names the block.
        if (block_named) return;
        if (word(0) != 0) fail(name, "the run wrote the status word");
        switch (error()) {
        case kHostError:
        case 0:
        case 2:
        case 3:
        case 14:
        case 15:
            break;
        default:
            fail(name, "the error word holds no code the modules report");
        }
    }

    // True when the run reported no error of its own.
    bool succeeded() const { return error() == kHostError || error() == 0; }

    void expect(bool holds, const char* what) const
    {
        if (!holds) fail(name, what);
    }
};

inline bool same_bytes(const uint8_t* a, const uint8_t* b, uint64_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

} // namespace fuzz

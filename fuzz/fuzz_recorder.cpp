// Arbitrary settings and commands into the target's recorder, with the host
// rewriting its block between steps: recorder_step() must never write
// outside its buffer and block, nor read outside the RAM it was given (the
// sanitizers see every access; the guard bytes catch a stray write in the
// plain replay too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorder.h"

namespace {

constexpr uint32_t RAM_BASE = 0x20000000;
constexpr uint32_t RAM_SIZE = 256;
constexpr uint32_t GUARD = 64;
constexpr uint8_t PATTERN = 0x5A;

struct Arena {
    recorder_block block;
    uint8_t ram[RAM_SIZE];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The buffer: 1 to 256 bytes, followed by guard bytes.
    const uint32_t bufferSize = 1u + data[0];
    std::vector<uint8_t> storage(bufferSize + GUARD, PATTERN);
    Arena* arena = new Arena;
    std::memset(arena->ram, 0x33, sizeof arena->ram);
    recorder r;
    // The RAM the channels may use is exactly arena->ram.
    recorder_init(&r, &arena->block, storage.data(), bufferSize, 1000, RAM_BASE, RAM_SIZE,
                  reinterpret_cast<uintptr_t>(arena->ram) - RAM_BASE);
    size_t at = 1;
    // The settings and control as the host would write them.
    const size_t settings = offsetof(recorder_block, state) - offsetof(recorder_block, channel_count);
    const size_t take = size - at < settings ? size - at : settings;
    std::memcpy(&arena->block.channel_count, data + at, take);
    at += take;
    // Then a script: 0x00-0x7F steps that many times plus one, 0x80-0xFF
    // writes the next byte at that offset into the block (any field, the
    // recorder's own included), so commands and rewrites land mid-capture.
    while (at < size) {
        const uint8_t op = data[at++];
        if (op < 0x80) {
            for (int i = 0; i <= op; ++i) {
                recorder_step(&r);
                // The RAM moves under the recorder, as variables do.
                arena->ram[i % RAM_SIZE] = static_cast<uint8_t>(arena->ram[i % RAM_SIZE] + op);
            }
        } else if (at < size) {
            const size_t offset = (op - 0x80u) * sizeof(arena->block) / 0x80u;
            reinterpret_cast<uint8_t*>(&arena->block)[offset] = data[at++];
        }
    }
    for (int i = 0; i < 300; ++i)
        recorder_step(&r);
    for (uint32_t i = bufferSize; i < storage.size(); ++i) {
        if (storage[i] != PATTERN)
            std::abort();
    }
    delete arena;
    return 0;
}

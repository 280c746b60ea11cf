// Arbitrary bytes into the simulated target: the firmware responder's
// request parser and the simulator's request handling must never crash, may
// only report a request that the last 18 bytes really spell out, and without
// faults must answer with nothing but well-formed frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/frame.h"
#include "responder.h"
#include "sim_target.h"

namespace {

void CheckParser(const uint8_t* data, size_t size)
{
    responder_parser p;
    responder_parser_reset(&p);
    for (size_t i = 0; i < size; ++i) {
        responder_request r{};
        if (!responder_parser_feed(&p, data[i], &r))
            continue;
        if (i + 1 < READ_REQUEST_SIZE)
            std::abort();
        uint8_t expected[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(r.size, r.address, expected);
        const uint8_t* got = data + i + 1 - READ_REQUEST_SIZE;
        // The reserved bytes may be anything that the checksum accounts for.
        if (std::memcmp(got, expected, 6) != 0 || std::memcmp(got + 8, expected + 8, 8) != 0 || got[17] != 0x2F ||
            static_cast<uint8_t>(got[16] + got[6] + got[7]) != expected[16])
            std::abort();
    }
}

// Walks a stream that must be back-to-back reply frames carrying the
// checksum that requests carry.
void CheckFrames(const std::vector<uint8_t>& s, uint64_t frames)
{
    size_t at = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        if (s.size() - at < FRAME_OVERHEAD || std::memcmp(s.data() + at, FRAME_MAGIC, 4) != 0)
            std::abort();
        const size_t length = s[at + 4] | s[at + 5] << 8;
        if (length < 4 || s.size() - at < length + FRAME_OVERHEAD || s[at + 8] != 0x02 || s[at + 9] != 0x80)
            std::abort();
        if (FrameChecksum(s.data() + at + 4, static_cast<int>(length + 4)) != s[at + 8 + length] ||
            s[at + 9 + length] != FRAME_TERMINATOR)
            std::abort();
        at += length + FRAME_OVERHEAD;
    }
    if (at != s.size())
        std::abort();
}

MemoryImage SmallImage()
{
    MemoryImage m;
    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<uint8_t>(i * 5);
    m.AddSegment(0x20000000, bytes, 48, 64);
    m.AddSegment(0xFFFFFFF0, bytes, 16, 16);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckParser(data, size);

    {
        SimTarget target(SmallImage(), DemoBinding{}, FaultOptions{});
        std::vector<OutgoingChunk> out;
        target.Receive(data, size, out);
        std::vector<uint8_t> stream;
        for (const OutgoingChunk& c : out) {
            if (c.bytes.empty())
                std::abort();
            stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        }
        if (target.RequestsServed() > size / READ_REQUEST_SIZE)
            std::abort();
        CheckFrames(stream, target.RequestsServed());
    }

    if (size > 0) {
        // The same input again with the faults that the first byte selects.
        FaultOptions faults;
        faults.splitWrites = data[0] & 1;
        faults.noise = data[0] & 2;
        faults.badTerminator = data[0] & 4;
        faults.otherCommand = data[0] & 8;
        faults.oversize = data[0] & 16;
        faults.duplicate = data[0] & 32;
        faults.seed = data[0];
        SimTarget target(SmallImage(), DemoBinding{}, faults);
        std::vector<OutgoingChunk> out;
        target.Receive(data + 1, size - 1, out);
    }
    return 0;
}

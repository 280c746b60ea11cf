// Arbitrary bytes, and arbitrary but well-framed write requests, into the
// reference responder with writes enabled and into the simulator: no byte
// outside the writable regions may ever change, no store may be asked for
// outside them, and every answer must be a well-formed reply frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "memory_image.h"
#include "protocol/frame.h"
#include "responder.h"
#include "sim_target.h"

namespace {

constexpr uint32_t RAM = 0x20000000;
constexpr uint32_t RAM_SIZE = 0x400;
constexpr uint32_t TOP = 0xFFFFFF00;
constexpr uint32_t TOP_SIZE = 0x100;

const responder_region REGIONS[] = {{RAM + 0x100, 0x40}, {RAM + 0x200, 0x1F8}, {TOP + 0x80, 0x80}};

bool InsideARegion(uint32_t address, uint32_t count)
{
    for (const responder_region& r : REGIONS) {
        if (address >= r.start && uint64_t{address} + count <= uint64_t{r.start} + r.size)
            return true;
    }
    return false;
}

struct Target {
    uint8_t ram[RAM_SIZE];
    uint8_t top[TOP_SIZE];
    std::vector<uint8_t> sent;

    uint8_t* Locate(uint32_t address, uint32_t count)
    {
        if (address >= RAM && address - RAM < RAM_SIZE && count <= RAM_SIZE - (address - RAM))
            return ram + (address - RAM);
        if (address >= TOP && count <= TOP_SIZE - (address - TOP))
            return top + (address - TOP);
        return nullptr;
    }
};

const uint8_t* Memory(void* ctx, uint32_t address, uint32_t count)
{
    return static_cast<Target*>(ctx)->Locate(address, count);
}

void Send(void* ctx, const uint8_t* bytes, uint32_t count)
{
    auto& sent = static_cast<Target*>(ctx)->sent;
    sent.insert(sent.end(), bytes, bytes + count);
}

void Store(void* ctx, uint32_t address, const uint8_t* bytes, uint32_t count)
{
    if (count == 0 || !InsideARegion(address, count))
        std::abort();
    uint8_t* at = static_cast<Target*>(ctx)->Locate(address, count);
    if (!at)
        std::abort();
    std::memcpy(at, bytes, count);
}

// Addresses near the edges that matter, so that framed requests land on them.
uint32_t Anchor(uint8_t selector, uint8_t offset)
{
    static const uint32_t anchors[] = {RAM, RAM + 0x100, RAM + 0x140, RAM + 0x200, RAM + 0x3F8,
                                       TOP + 0x80, 0xFFFFFFFF, 0, 0x08000000};
    return anchors[selector % (sizeof anchors / sizeof anchors[0])] + static_cast<uint32_t>(static_cast<int8_t>(offset));
}

void AppendFrame(std::vector<uint8_t>& stream, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame(payload.size() + FRAME_OVERHEAD);
    if (BuildFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size())) > 0)
        stream.insert(stream.end(), frame.begin(), frame.end());
}

// Turns records of the input into frames: kind, selector, offset, size
// (2 bytes), count, then count data bytes.
std::vector<uint8_t> FramedStream(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> stream;
    size_t at = 0;
    while (size - at >= 6) {
        const uint8_t kind = data[at];
        const uint32_t address = Anchor(data[at + 1], data[at + 2]);
        const uint16_t sizeField = static_cast<uint16_t>(data[at + 3] | data[at + 4] << 8);
        size_t count = data[at + 5] | (kind & 0x10 ? 0x100 : 0);
        at += 6;
        if (count > size - at)
            count = size - at;
        const uint8_t command = kind & 1 ? 0x02 : 0x03;
        std::vector<uint8_t> payload = {command, 0x00, static_cast<uint8_t>(sizeField),
                                        static_cast<uint8_t>(sizeField >> 8), static_cast<uint8_t>(address),
                                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16),
                                        static_cast<uint8_t>(address >> 24)};
        if (kind & 2)
            payload.resize(kind % 8);  // a header cut short
        payload.insert(payload.end(), data + at, data + at + count);
        if (payload.size() > MAX_FRAME_PAYLOAD)
            payload.resize(MAX_FRAME_PAYLOAD);
        AppendFrame(stream, payload);
        at += count;
    }
    return stream;
}

// The reply stream must be back-to-back frames with the request's checksum
// rule, each a read reply or a 5-byte write reply.
void CheckReplies(const std::vector<uint8_t>& s)
{
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < FRAME_OVERHEAD || std::memcmp(s.data() + at, FRAME_MAGIC, 4) != 0)
            std::abort();
        const size_t length = s[at + 4] | s[at + 5] << 8;
        if (s.size() - at < length + FRAME_OVERHEAD || length < 4)
            std::abort();
        const uint16_t command = static_cast<uint16_t>(s[at + 8] | s[at + 9] << 8);
        if (command == 0x8003 ? (length != 5 || s[at + 12] > 3) : command != 0x8002)
            std::abort();
        if (FrameChecksum(s.data() + at + 4, static_cast<int>(length + 4)) != s[at + 8 + length] ||
            s[at + 9 + length] != FRAME_TERMINATOR)
            std::abort();
        at += length + FRAME_OVERHEAD;
    }
}

// The simulator under the same rules: its image changes only inside the
// regions it was given, whatever the stream holds.
void CheckSimulator(const std::vector<uint8_t>& stream)
{
    uint8_t bytes[RAM_SIZE];
    for (uint32_t i = 0; i < RAM_SIZE; ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + 3);
    MemoryImage image;
    image.AddSegment(RAM, bytes, RAM_SIZE, RAM_SIZE);
    image.AddSegment(TOP, bytes, TOP_SIZE, TOP_SIZE);
    SimTarget target(std::move(image), DemoBinding{}, FaultOptions{});
    target.EnableWrites(std::vector<responder_region>(std::begin(REGIONS), std::end(REGIONS)));
    std::vector<OutgoingChunk> out;
    target.Receive(stream.data(), stream.size(), out);

    uint8_t after[RAM_SIZE];
    target.Image().Read(RAM, after, RAM_SIZE);
    for (uint32_t i = 0; i < RAM_SIZE; ++i) {
        if (after[i] != bytes[i] && !InsideARegion(RAM + i, 1))
            std::abort();
    }
    target.Image().Read(TOP, after, TOP_SIZE);
    for (uint32_t i = 0; i < TOP_SIZE; ++i) {
        if (after[i] != bytes[i] && !InsideARegion(TOP + i, 1))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Target t;
    for (uint32_t i = 0; i < RAM_SIZE; ++i)
        t.ram[i] = static_cast<uint8_t>(i * 13 + 5);
    for (uint32_t i = 0; i < TOP_SIZE; ++i)
        t.top[i] = static_cast<uint8_t>(i * 7 + 9);
    Target before = t;

    // The first byte picks raw bytes or well-framed requests built from them.
    const std::vector<uint8_t> stream =
        data[0] & 1 ? FramedStream(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    responder_parser parser;
    responder_parser_reset(&parser);
    const responder_port port{&Send, &Memory, &t};
    const responder_writes writes{REGIONS, sizeof REGIONS / sizeof REGIONS[0], &Store, &t};
    // The parser keeps its state across calls: feed in two pieces.
    const size_t half = stream.size() / 2;
    responder_service_writes(&parser, &port, &writes, stream.data(), static_cast<uint32_t>(half));
    responder_service_writes(&parser, &port, &writes, stream.data() + half, static_cast<uint32_t>(stream.size() - half));

    for (uint32_t i = 0; i < RAM_SIZE; ++i) {
        if (t.ram[i] != before.ram[i] && !InsideARegion(RAM + i, 1))
            std::abort();
    }
    for (uint32_t i = 0; i < TOP_SIZE; ++i) {
        if (t.top[i] != before.top[i] && !InsideARegion(TOP + i, 1))
            std::abort();
    }
    CheckReplies(t.sent);
    CheckSimulator(stream);
    return 0;
}

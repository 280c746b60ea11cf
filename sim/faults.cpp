#include "faults.h"

#include "protocol/frame.h"

namespace {

constexpr uint8_t FAKE_DATA = 0xEE;

std::vector<uint8_t> Frame(uint16_t command, uint32_t dataBytes)
{
    std::vector<uint8_t> payload = {static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8),
                                    static_cast<uint8_t>(dataBytes), static_cast<uint8_t>(dataBytes >> 8)};
    payload.resize(payload.size() + dataBytes, FAKE_DATA);
    std::vector<uint8_t> frame(payload.size() + FRAME_OVERHEAD);
    BuildFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size()));
    return frame;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> BadTerminatorFrame()
{
    std::vector<uint8_t> frame = Frame(REPLY_READ_MEMORY, 4);
    frame.back() = FRAME_TERMINATOR - 1;
    return frame;
}

std::vector<uint8_t> OtherCommandFrame()
{
    return Frame(REPLY_READ_MEMORY + 1, 4);
}

std::vector<uint8_t> OversizeFrame()
{
    return Frame(REPLY_READ_MEMORY, 596);  // 600 payload bytes declared and sent
}

std::vector<uint8_t> WithExtraDataByte(const std::vector<uint8_t>& reply)
{
    if (reply.size() < FRAME_OVERHEAD)
        return reply;
    std::vector<uint8_t> payload(reply.begin() + 8, reply.end() - 2);
    payload.push_back(FAKE_DATA);
    std::vector<uint8_t> frame(payload.size() + FRAME_OVERHEAD);
    BuildFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size()));
    return frame;
}

uint32_t FaultInjector::Uniform(uint32_t lo, uint32_t hi)
{
    return std::uniform_int_distribution<uint32_t>(lo, hi)(random_);
}

// Any byte, 0x75 included: a stray first magic byte right before a frame
// must not cost the frame.
void FaultInjector::AppendNoise(std::vector<uint8_t>& out)
{
    const uint32_t count = Uniform(1, 24);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(Uniform(0, 255)));
    // Ending on the first magic bytes tries the assembler's resynchronisation.
    if (Uniform(0, 3) == 0)
        out.push_back(FRAME_MAGIC[0]);
}

// The random parts are drawn only when asked for, so that the pieces and
// noise of a seed stay what they were without them.
uint32_t FaultInjector::ReplyDelayMs()
{
    uint32_t ms = options_.delayMs;
    if (options_.jitterMs > 0)
        ms += Uniform(0, options_.jitterMs);
    if (options_.stallPercent > 0 && Uniform(0, 99) < options_.stallPercent)
        ms += options_.stallMs;
    return ms;
}

std::vector<OutgoingChunk> FaultInjector::Shape(const std::vector<uint8_t>& original)
{
    std::vector<uint8_t> reply = options_.wrongLength ? WithExtraDataByte(original) : original;
    if (options_.badChecksum && reply.size() >= 2)
        reply[reply.size() - 2] ^= 0x5A;
    std::vector<uint8_t> burst;
    if (options_.noise)
        AppendNoise(burst);
    if (options_.badTerminator)
        Append(burst, BadTerminatorFrame());
    if (options_.otherCommand)
        Append(burst, OtherCommandFrame());
    if (options_.oversize)
        Append(burst, OversizeFrame());
    if (options_.noise && burst.size() > 0 && (options_.badTerminator || options_.otherCommand || options_.oversize))
        AppendNoise(burst);
    Append(burst, reply);
    if (options_.duplicate)
        Append(burst, reply);

    std::vector<OutgoingChunk> chunks;
    if (!options_.splitWrites) {
        chunks.push_back({ReplyDelayMs(), std::move(burst)});
        return chunks;
    }
    // Pieces of 1 to 64 bytes with gaps of 0 to 2 ms, so that the reader sees
    // them in separate reads more often than not.
    const uint32_t delayMs = ReplyDelayMs();
    size_t at = 0;
    while (at < burst.size()) {
        const size_t n = std::min<size_t>(Uniform(1, 64), burst.size() - at);
        const uint32_t gap = chunks.empty() ? delayMs : Uniform(0, 2);
        chunks.push_back({gap, std::vector<uint8_t>(burst.begin() + static_cast<long>(at),
                                                    burst.begin() + static_cast<long>(at + n))});
        at += n;
    }
    return chunks;
}

// Byte-at-a-time assembler of the target's reply frames.
//
// Frames are found by their magic and delimited by their declared length
// alone: the payload may hold any byte, the magic included, and nothing is
// escaped. The stream resynchronises on a 0x75 seen while idle, and on the
// byte that breaks a magic when that byte is itself 0x75 (a stray 0x75 right
// before a frame must not cost the frame). The byte that stands where the
// terminator belongs is consumed and never taken as a new start.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "protocol/frame.h"

enum ReplyState : int32_t {
    RX_IDLE = 0,
    RX_MAGIC_C = 1,
    RX_MAGIC_P = 2,
    RX_MAGIC_R = 3,
    RX_LENGTH_LO = 4,
    RX_LENGTH_HI = 5,
    RX_RESERVED_0 = 6,
    RX_RESERVED_1 = 7,
    RX_PAYLOAD = 8,
    RX_CHECKSUM = 9,
    RX_TERMINATOR = 10,
};

struct ReplyAssembler {
    int32_t state = RX_IDLE;
    int32_t payloadCount = 0;               // bytes stored for the frame in progress
    uint8_t payload[MAX_FRAME_PAYLOAD] = {};
    int32_t remaining = 0;                  // declared length, then payload bytes still due
    int32_t declaredLength = 0;             // 1..512 from RX_RESERVED_0 on
    uint8_t replyPayload[MAX_FRAME_PAYLOAD] = {};  // last completed frame
    int32_t replyLength = 0;                // 1..512 once a frame has completed

    // Diagnostics only: frames are never refused for their checksum.
    // runningChecksum starts at the low length byte and adds the high length
    // byte, every payload byte and the checksum byte (not the reserved bytes).
    uint8_t runningChecksum = 0;
    uint8_t reservedSum = 0;
    // Whether the last completed frame carried the checksum that requests
    // carry: ~(length + reserved + payload) & 0xFF.
    bool replyChecksumOk = false;
};

// Feeds one received byte. Returns 0 when this byte was the terminator of a
// complete, well-formed frame (replyPayload and replyLength then describe
// it until the next 0), and -1 in every other case.
inline int32_t FeedReplyByte(ReplyAssembler* assembler, uint8_t byte);

// Back to the idle state, as every port opening does. The last completed
// reply is kept.
void ResetReplyAssembler(ReplyAssembler* assembler);

// Defined here so that the receive loop inlines it: the assembler runs once
// for every byte that arrives.
inline int32_t FeedReplyByte(ReplyAssembler* a, uint8_t b)
{
    switch (a->state) {
    case RX_IDLE:
        if (b == FRAME_MAGIC[0]) {
            a->payloadCount = 0;
            a->state = RX_MAGIC_C;
        }
        return -1;
    case RX_MAGIC_C:
    case RX_MAGIC_P:
    case RX_MAGIC_R:
        // RX_MAGIC_C..R wait for magic bytes 1..3. The byte that breaks the
        // magic may be the first magic byte of the real frame.
        if (b == FRAME_MAGIC[a->state]) {
            ++a->state;
        } else if (b == FRAME_MAGIC[0]) {
            a->payloadCount = 0;
            a->state = RX_MAGIC_C;
        } else {
            a->state = RX_IDLE;
        }
        return -1;
    case RX_LENGTH_LO:
        a->remaining = b;
        a->runningChecksum = b;
        a->state = RX_LENGTH_HI;
        return -1;
    case RX_LENGTH_HI:
        a->remaining += 256 * b;
        a->runningChecksum = static_cast<uint8_t>(a->runningChecksum + b);
        if (a->remaining == 0 || a->remaining > MAX_FRAME_PAYLOAD) {
            a->state = RX_IDLE;
        } else {
            a->declaredLength = a->remaining;
            a->state = RX_RESERVED_0;
        }
        return -1;
    case RX_RESERVED_0:
        a->reservedSum = b;
        a->state = RX_RESERVED_1;
        return -1;
    case RX_RESERVED_1:
        a->reservedSum = static_cast<uint8_t>(a->reservedSum + b);
        a->state = RX_PAYLOAD;
        return -1;
    case RX_PAYLOAD:
        if (a->payloadCount < MAX_FRAME_PAYLOAD)
            a->payload[a->payloadCount++] = b;
        a->runningChecksum = static_cast<uint8_t>(a->runningChecksum + b);
        if (--a->remaining == 0)
            a->state = RX_CHECKSUM;
        return -1;
    case RX_CHECKSUM:
        a->runningChecksum = static_cast<uint8_t>(a->runningChecksum + b);
        a->state = RX_TERMINATOR;
        return -1;
    case RX_TERMINATOR:
        a->state = RX_IDLE;
        if (b != FRAME_TERMINATOR)
            return -1;
        a->replyLength = a->declaredLength;
        std::memcpy(a->replyPayload, a->payload, static_cast<size_t>(a->declaredLength));
        a->replyChecksumOk = static_cast<uint8_t>(a->runningChecksum + a->reservedSum) == 0xFF;
        return 0;
    default:
        // Only reachable if the record was corrupted from outside.
        a->state = RX_IDLE;
        return -1;
    }
}

// Feeds a received batch, exactly as FeedReplyByte on each byte in order
// would, and calls onFrame() after every byte that completes a frame, before
// the next byte is taken: replyPayload and replyLength then describe that
// frame. An onFrame that returns bool ends the feeding when it returns
// false. Returns the number of bytes taken. Payload bytes, the bulk of any
// stream, are taken as whole runs, so a batch costs little more than a pass
// over its bytes.
template <class OnFrame>
size_t FeedReplyBytes(ReplyAssembler* a, const uint8_t* data, size_t count, OnFrame&& onFrame)
{
    size_t i = 0;
    while (i < count) {
        if (a->state == RX_PAYLOAD) {
            const size_t run = std::min(static_cast<size_t>(a->remaining), count - i);
            const size_t room = static_cast<size_t>(MAX_FRAME_PAYLOAD - a->payloadCount);
            const size_t stored = std::min(run, room);
            std::memcpy(a->payload + a->payloadCount, data + i, stored);
            a->payloadCount += static_cast<int32_t>(stored);
            uint8_t sum = a->runningChecksum;
            for (size_t k = 0; k < run; ++k)
                sum = static_cast<uint8_t>(sum + data[i + k]);
            a->runningChecksum = sum;
            a->remaining -= static_cast<int32_t>(run);
            if (a->remaining == 0)
                a->state = RX_CHECKSUM;
            i += run;
            continue;
        }
        if (a->state == RX_IDLE) {
            // Skip noise up to the next possible frame start.
            const void* start = std::memchr(data + i, FRAME_MAGIC[0], count - i);
            if (!start)
                return count;
            i = static_cast<size_t>(static_cast<const uint8_t*>(start) - data);
        }
        if (FeedReplyByte(a, data[i++]) != 0)
            continue;
        if constexpr (std::is_same_v<decltype(onFrame()), bool>) {
            if (!onFrame())
                return i;
        } else {
            onFrame();
        }
    }
    return count;
}

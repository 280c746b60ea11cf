// Feeds arbitrary bytes to the reply assembler and checks its invariants
// after every byte, comparing each completed reply with the payload bytes
// that the stream actually carried.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/reply_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplyAssembler a;
    size_t payloadStart = 0;
    for (size_t i = 0; i < size; ++i) {
        const int32_t stateBefore = a.state;
        const int32_t result = FeedReplyByte(&a, data[i]);
        if (stateBefore == RX_RESERVED_1)
            payloadStart = i + 1;
        if (a.payloadCount < 0 || a.payloadCount > MAX_FRAME_PAYLOAD || a.state < RX_IDLE || a.state > RX_TERMINATOR)
            std::abort();
        if (a.state >= RX_RESERVED_0 && (a.declaredLength < 1 || a.declaredLength > MAX_FRAME_PAYLOAD))
            std::abort();
        if (result != 0 && result != -1)
            std::abort();
        if (result == 0) {
            // The frame is: payload of declaredLength bytes, checksum, terminator.
            if (a.replyLength < 1 || a.replyLength > MAX_FRAME_PAYLOAD || data[i] != 0x2F)
                std::abort();
            if (payloadStart + static_cast<size_t>(a.replyLength) + 2 != i + 1)
                std::abort();
            if (std::memcmp(a.replyPayload, data + payloadStart, static_cast<size_t>(a.replyLength)) != 0)
                std::abort();
        }
    }

    // The batch entry point must end in the same place with the same replies,
    // whatever the split (taken from the first input byte).
    ReplyAssembler b;
    size_t completions = 0, expectedCompletions = 0;
    ReplyAssembler perByte;
    for (size_t i = 0; i < size; ++i)
        expectedCompletions += FeedReplyByte(&perByte, data[i]) == 0;
    const size_t step = size ? 1 + data[0] % 64 : 1;
    for (size_t at = 0; at < size; at += step) {
        FeedReplyBytes(&b, data + at, std::min(step, size - at), [&] { ++completions; });
    }
    if (completions != expectedCompletions || b.state != perByte.state || b.replyLength != perByte.replyLength ||
        std::memcmp(b.replyPayload, perByte.replyPayload, sizeof b.replyPayload) != 0)
        std::abort();
    return 0;
}

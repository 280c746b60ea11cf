// Frames as a target sends them, for the tests of every side of the line:
// the tool's reply assembler and memory watch, the demo responder and the
// simulator.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"

using Bytes = std::vector<uint8_t>;

// A whole frame around payload: magic, length, the two reserved bytes,
// payload, checksum and terminator. Reserved bytes other than zero are
// written after the checksum is made, as a target that fills them may do;
// the checksum then covers zeros there, which no receiver compares. Empty
// when payload cannot be framed (more than 65535 bytes).
inline Bytes Framed(const Bytes& payload, uint8_t reserved0 = 0, uint8_t reserved1 = 0)
{
    Bytes frame(payload.size() + FRAME_OVERHEAD);
    const int length =
        BuildFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size()));
    if (length != static_cast<int>(frame.size()))
        return {};
    frame[6] = reserved0;
    frame[7] = reserved1;
    return frame;
}

// The payload of a read-memory reply carrying data: the command word, the
// two bytes the tool does not interpret (the simulator and the demo
// responder put the data's length there), then the data.
inline Bytes ReadReplyPayload(const Bytes& data, uint16_t uninterpreted = 0)
{
    Bytes payload = {static_cast<uint8_t>(REPLY_READ_MEMORY & 0xFF), static_cast<uint8_t>(REPLY_READ_MEMORY >> 8),
                     static_cast<uint8_t>(uninterpreted & 0xFF), static_cast<uint8_t>(uninterpreted >> 8)};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

inline Bytes ReadReplyFrame(const Bytes& data, uint16_t uninterpreted = 0)
{
    return Framed(ReadReplyPayload(data, uninterpreted));
}

// A read-memory reply as the simulator and the demo responder send it, with
// the data's length in the bytes the tool does not interpret.
inline Bytes TargetReadReplyFrame(const Bytes& data)
{
    return ReadReplyFrame(data, static_cast<uint16_t>(data.size()));
}

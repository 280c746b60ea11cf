/*
 * Lays out request frames byte by byte: magic, little-endian payload length, two zero bytes,
 * payload, checksum, terminator. BuildReadMemoryRequest fills a fixed-size frame, while BuildFrame
 * wraps a payload of any length that fits 16 bits.
 */
#include "protocol/frame.h"

uint8_t FrameChecksum(const uint8_t* bytes, int count)
{
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    // The complement of the sum modulo 256: bytes 08 00 00 00 give 0xF7.
    return static_cast<uint8_t>(~sum);
}

void BuildReadMemoryRequest(uint16_t size, uint32_t address, uint8_t (&request)[READ_REQUEST_SIZE])
{
    request[0] = FRAME_MAGIC[0];
    request[1] = FRAME_MAGIC[1];
    request[2] = FRAME_MAGIC[2];
    request[3] = FRAME_MAGIC[3];
    request[4] = 8;  // payload length
    request[5] = 0;
    request[6] = 0;  // reserved
    request[7] = 0;
    request[8] = static_cast<uint8_t>(CMD_READ_MEMORY & 0xFF);
    request[9] = static_cast<uint8_t>(CMD_READ_MEMORY >> 8);
    request[10] = static_cast<uint8_t>(size);
    request[11] = static_cast<uint8_t>(size >> 8);
    request[12] = static_cast<uint8_t>(address);
    request[13] = static_cast<uint8_t>(address >> 8);
    request[14] = static_cast<uint8_t>(address >> 16);
    request[15] = static_cast<uint8_t>(address >> 24);
    // Covers bytes 4 to 15, the 4 header bytes after the magic and the 8 of payload.
    request[16] = FrameChecksum(request + 4, 12);
    request[17] = FRAME_TERMINATOR;
}

int BuildFrame(const uint8_t* payload, int length, uint8_t* out, int outSize)
{
    // The length is bounded before the addition, so the sum can't overflow; nothing is written on
    // refusal.
    if (length < 0 || length > 0xFFFF || outSize < length + FRAME_OVERHEAD)
        return -1;
    out[0] = FRAME_MAGIC[0];
    out[1] = FRAME_MAGIC[1];
    out[2] = FRAME_MAGIC[2];
    out[3] = FRAME_MAGIC[3];
    out[4] = static_cast<uint8_t>(length);
    out[5] = static_cast<uint8_t>(length >> 8);
    out[6] = 0;
    out[7] = 0;
    for (int i = 0; i < length; ++i)
        out[8 + i] = payload[i];
    // With 8 payload bytes the checksum lands at index 16, as in the read request.
    out[8 + length] = FrameChecksum(out + 4, 4 + length);
    out[9 + length] = FRAME_TERMINATOR;
    return length + FRAME_OVERHEAD;
}

// Frame layout shared with the target, and the one request the tool sends.
//
//   offset 0   4  magic 75 43 50 72 ("uCPr")
//          4   2  payload length N, little-endian
//          6   2  reserved, zero in frames we send
//          8   N  payload, starting with a 16-bit command word
//          8+N 1  checksum: ~(sum of bytes 4 .. 7+N) & 0xFF
//          9+N 1  terminator '/'
#pragma once

#include <cstdint>

constexpr uint8_t FRAME_MAGIC[4] = {0x75, 0x43, 0x50, 0x72};
constexpr uint8_t FRAME_TERMINATOR = 0x2F;
constexpr int MAX_FRAME_PAYLOAD = 512;
constexpr int FRAME_OVERHEAD = 10;  // magic, length, reserved, checksum, terminator
constexpr int READ_REQUEST_SIZE = 18;
constexpr uint16_t CMD_READ_MEMORY = 0x0002;
constexpr uint16_t REPLY_READ_MEMORY = 0x8002;

// A read-memory reply carries the command word, two uninterpreted bytes and
// then the data, so one frame holds at most this many data bytes.
constexpr int MAX_READ_REPLY_DATA = MAX_FRAME_PAYLOAD - 4;

// Fills request with the 18-byte read-memory request for size bytes at
// address. Cannot fail; callers pass the low 16 bits of larger sizes.
void BuildReadMemoryRequest(uint16_t size, uint32_t address, uint8_t (&request)[READ_REQUEST_SIZE]);

// Frames payload[0..length) with zero reserved bytes and the checksum that
// requests carry, ~(length + reserved + payload) & 0xFF, into out. Returns the frame length (length + 10), or -1 when
// length is outside 0..65535 or out is too small. The target side (firmware
// responder, simulator) and the tests build replies with it.
int BuildFrame(const uint8_t* payload, int length, uint8_t* out, int outSize);

// The checksum a frame built by BuildFrame carries: the one's complement of
// the 8-bit sum of the length, reserved and payload bytes.
uint8_t FrameChecksum(const uint8_t* lengthReservedPayload, int count);

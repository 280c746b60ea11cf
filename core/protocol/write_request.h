// The write-memory request and the check of its reply. A second command
// beside the read, in the same frame layout; targets may leave it out, and a
// target that does not know it sends nothing back.
//
//   request payload: 03 00 | size (LE16) | address (LE32) | size bytes
//   reply payload:   03 80 | size echoed (LE16) | status
#pragma once

#include <cstdint>

#include "protocol/frame.h"

constexpr uint16_t CMD_WRITE_MEMORY = 0x0003;
constexpr uint16_t REPLY_WRITE_MEMORY = 0x8003;

constexpr int WRITE_REQUEST_HEADER = 8;  // command, size, address
// The bytes to write follow the header, so the payload stays within 512.
constexpr int MAX_WRITE_DATA = MAX_FRAME_PAYLOAD - WRITE_REQUEST_HEADER;
constexpr int MAX_WRITE_REQUEST_SIZE = MAX_FRAME_PAYLOAD + FRAME_OVERHEAD;
constexpr int WRITE_REPLY_PAYLOAD = 5;

// The status byte of a write-memory reply, as the target sends it.
enum WriteStatus : uint8_t {
    WRITE_STATUS_WRITTEN = 0,
    WRITE_STATUS_NOT_WRITABLE = 1,   // some byte lies outside every writable region
    WRITE_STATUS_SIZE_OUT_OF_RANGE = 2,  // 0, or more than the target takes
    WRITE_STATUS_MALFORMED = 3,      // the payload is not header + size bytes
};

// Builds the write-memory request for count bytes at address into out.
// Returns the frame length (count + 18), or -1 when count is outside
// 1..MAX_WRITE_DATA or out holds fewer bytes than the frame.
int BuildWriteMemoryRequest(uint32_t address, const uint8_t* bytes, int count, uint8_t* out, int outSize);

// What a completed frame says about a write of `size` bytes.
enum class WriteReply {
    Written,
    NotWritable,
    SizeOutOfRange,
    Malformed,
    NotAWriteReply,  // another command word: not the answer to this request
    WrongLength,     // a write reply whose payload is not 5 bytes
    SizeMismatch,    // a write reply echoing another size
    UnknownStatus,   // a status byte this tool does not know
};

// Checks a completed reply payload (as the reply assembler hands it over)
// against the size that was sent. Reads nothing beyond payload[length).
WriteReply CheckWriteReply(const uint8_t* payload, int length, uint16_t size);

// The outcome a status byte stands for (UnknownStatus past 3).
WriteReply WriteStatusReply(uint8_t status);

// A short English text for each outcome, for error messages.
const char* WriteReplyText(WriteReply reply);

// The bytes of a raw write target: exactly 2 * size hex digits (either case,
// no 0x, no separators), two per byte in memory order, so "3412" puts 0x34
// at the lower address. Returns 0 and fills out[0..size), or -1 with *error
// saying what is wrong with the text.
int ParseRawWriteValue(const char* text, int size, uint8_t* out, const char** error);

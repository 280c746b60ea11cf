// Write-memory requests on the connection: queued with the reads, one on the
// line at a time, and their replies checked as a read's are (command word,
// declared length, checksum) before the status byte is looked at.
#pragma once

#include <cstdint>
#include <functional>

#include "link/connection.h"
#include "protocol/write_request.h"

// Why a write of count bytes at address cannot be made, as a sentence for
// the user, or nullptr when it can: a count of 0 or above MAX_WRITE_DATA, or
// a range running past the top of the 32-bit address space.
const char* CheckWrite(uint32_t address, uint32_t count);

// The request for a write that CheckWrite accepts.
LinkRequest WriteRequest(uint32_t address, const uint8_t* bytes, uint32_t count);

struct WriteResult {
    LinkResult link;                     // Ok when a well-formed reply came
    WriteReply reply = WriteReply::NotAWriteReply;  // meaningful when link.status is Ok
    // With a read-back: whether it went out (only after Written), and its
    // result, whose bytes are what the target holds now.
    bool readBackDone = false;
    LinkResult readBack;
};

// What the reply of a finished write transaction says.
WriteResult InterpretWrite(const LinkResult& result);

using WriteCallback = std::function<void(const WriteResult& result)>;

// Queues the write; done runs as the connection's callbacks do. With
// readBack, a written reply is followed by a read of the same bytes, queued
// from the write's callback, and done runs once that read has finished
// (other requests queued meanwhile may go out between the two). Returns 0,
// or -1 without sending anything or calling done when CheckWrite refuses the
// write or no port is open.
int32_t SubmitWrite(Connection& connection, uint32_t address, const uint8_t* bytes, uint32_t count,
                    uint32_t timeoutMs, WriteCallback done, bool readBack = false);

// The host's side of a capture, over the connection's reads and writes
// only: read what the firmware declared, write the settings and then the
// arm word on its own, poll the state, and upload the buffer in the link's
// largest pieces from the oldest sample on. Each call blocks its caller (a
// command's thread, or a window's worker) until the replies are in; the
// connection's own thread is never blocked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/capture_data.h"
#include "link/connection.h"

enum class CaptureFailure {
    None,
    Stopped,      // the stop predicate said so
    PortLost,     // the port went away or was closed
    NoAnswer,     // the target did not answer (a timeout, a bad frame or checksum)
    Refused,      // a write to the block was refused
    Invalid,      // the recorder refused the settings
    Incomplete,   // the capture is not whole
};

class RecorderClient {
public:
    // stop is asked now and then while waiting; it may be empty.
    RecorderClient(Connection& link, uint32_t timeoutMs, std::function<bool()> stop = {});

    // Reads the declared part of the block at blockAddress.
    CaptureFailure ReadDeclared(uint32_t blockAddress, RecorderDeclared* declared, std::string* why);

    // Writes the settings in one write, then the arm word with tag in
    // another. Call CheckCaptureSettings first: this writes what it gets.
    CaptureFailure Arm(const RecorderDeclared& declared, const CaptureSettings& settings, uint32_t tag,
                       std::string* why);

    // Writes the stop word.
    CaptureFailure Stop(const RecorderDeclared& declared, std::string* why);

    // Reads the control word and the recorder's status in one read.
    CaptureFailure ReadStatus(const RecorderDeclared& declared, RecorderStatus* status, std::string* why);

    // Given a done status, reads the buffer and then the status once more;
    // the capture is taken only when the status proves it whole before the
    // upload and has not changed after it (nobody armed again meanwhile).
    // progress (may be empty) gets the bytes read so far and the total.
    CaptureFailure Upload(const RecorderDeclared& declared, const CaptureSettings& settings,
                          const RecorderStatus& status, uint32_t tag, Capture* capture, std::string* why,
                          const std::function<void(uint64_t done, uint64_t total)>& progress = {});

private:
    CaptureFailure Read(uint32_t address, uint32_t size, std::vector<uint8_t>* bytes, std::string* why);
    CaptureFailure Write(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why);

    Connection& link_;
    uint32_t timeoutMs_;
    std::function<bool()> stop_;
};

// The demo firmware's recorder, compiled for the host and stepped on the
// simulated target's memory: its control block and buffer live in the
// memory image at the addresses the ELF file gives them, so the host sets it
// up and uploads it with ordinary reads and writes.
#pragma once

#include <cstdint>
#include <string>

#include "recorder.h"

class MemoryImage;
class SymbolRows;

constexpr uint32_t SIM_RECORDER_DEFAULT_RATE_HZ = 20000;
constexpr uint32_t SIM_RECORDER_MAX_RATE_HZ = 1000000;

class SimRecorder {
public:
    // Finds tavrin_recorder and recorder_buffer in rows and prepares the
    // recorder in image, stepped rateHz times a simulated second (a divisor
    // of 10^9, so that the declared period is exact). Returns 0, or -1 with
    // *why when the file has no recorder.
    int Bind(const SymbolRows& rows, MemoryImage& image, uint32_t rateHz, std::string* why);

    bool Bound() const { return bound_; }
    uint32_t RateHz() const { return rateHz_; }

    void Step() { recorder_step(&recorder_); }

private:
    recorder recorder_{};
    uint32_t rateHz_ = SIM_RECORDER_DEFAULT_RATE_HZ;
    bool bound_ = false;
};

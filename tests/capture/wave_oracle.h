// What a capture of the demo's wave variables must hold, worked out here
// from their definition rather than from the firmware's code, and the
// check of a tavrin-cli capture's CSV against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The demo's wave variables at step n since reset.
struct WaveValues {
    uint32_t count;
    int16_t triangle;
    uint8_t bits;
    float level;
    int32_t glitch;
    double fine;
};
WaveValues WaveAt(uint32_t n);

// The channels every capture check takes, in this order.
extern const std::vector<std::string> kWaveChannels;

struct TriggerCase {
    const char* channel;
    const char* op;
    const char* value;
};

// One case per operator at least, across signed, unsigned, float and
// double channels; each meets its condition within a few thousand steps.
extern const std::vector<TriggerCase> kTriggerCases;

// Whether sample k of an arm (k = 0 is the first), taken at step n, meets
// the case's condition, judged on the oracle's values; the sample before it
// was taken decimation steps earlier.
bool OracleMeets(const TriggerCase& c, uint32_t n, uint32_t k, uint32_t decimation = 1);

// Checks a capture: every row equals the waveform at its wave_count,
// wave_count goes up by decimation from row to row, time_s is exactly
// (row - trigger row) * decimation * periodNs, the trigger row sits where
// the pre-trigger share puts it, and the trigger sample is the first of
// the arm, after the pre-trigger part, that meets the condition (stderr
// gives its number since the arm). Returns "" or what is wrong.
std::string CheckWaveCapture(const std::string& csv, const std::string& err, const TriggerCase& c, uint32_t pre,
                             uint32_t decimation, uint64_t periodNs, uint32_t capacity);

// A finished capture as the host takes it from the recorder: the status
// words that prove it whole, the samples oldest first and their times
// relative to the trigger.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_plan.h"

// The recorder's part of the block (STATUS_SIZE bytes from STATUS_AT).
struct RecorderStatus {
    uint8_t state = 0;
    uint8_t error = 0;
    uint32_t sampleSize = 0;
    uint32_t capacity = 0;
    uint32_t armTag = 0;
    uint32_t writeIndex = 0;
    uint32_t triggerIndex = 0;
    uint32_t sampleCount = 0;
    uint32_t stepCount = 0;
    // The control word beside it: not 0 while the recorder has not yet
    // taken a command.
    uint32_t control = 0;

    bool operator==(const RecorderStatus&) const = default;
};

RecorderStatus ParseStatus(const uint8_t* bytes);

// Why a done recorder does not hold the capture armed with tag under
// settings, whole and in order, or "" when it does. The counters must agree
// with each other: as many steps as the samples and the decimation take, the
// write index where the sample count puts it, the trigger where the
// pre-trigger share and the count put it.
std::string CheckWhole(const CaptureSettings& settings, const RecorderDeclared& declared,
                       const RecorderStatus& status, uint32_t tag);

// The buffer's bytes to read, in the order that puts the oldest sample
// first: one or two ranges.
struct ByteRange {
    uint32_t address = 0;
    uint32_t size = 0;
};
std::vector<ByteRange> UploadRanges(const RecorderDeclared& declared, const RecorderStatus& status);

struct Capture {
    CaptureSettings settings;
    RecorderDeclared declared;
    RecorderStatus status;
    std::vector<uint8_t> samples;  // capacity samples, oldest first
    uint32_t sampleSize = 0;
    uint32_t triggerSample = 0;    // its index in samples
    bool triggerMet = true;        // false: auto mode captured without a trigger

    size_t Count() const { return sampleSize ? samples.size() / sampleSize : 0; }
    const uint8_t* Sample(size_t i) const { return samples.data() + i * sampleSize; }
    // Nanoseconds from the trigger sample: (i - trigger) * decimation * period.
    int64_t TimeNs(size_t i) const;
    // Where channel c's bytes start within a sample (SampleOffsets).
    uint32_t ChannelOffset(size_t c) const;
};

// "-0.000150000": nanoseconds as seconds with nine decimals, exactly.
std::string SecondsText(int64_t ns);

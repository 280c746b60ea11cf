// What a capture asks of the target's recorder: the channels, the trigger,
// the pre-trigger share, the decimation and the mode, checked against what
// the firmware declared before a byte is written, and turned into the bytes
// of the block's settings and the arm word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/recorder_layout.h"

// The block's first part, as the firmware filled it in at start-up.
struct RecorderDeclared {
    uint32_t blockAddress = 0;  // where the block is (from the ELF symbol)
    uint32_t bufferAddress = 0;
    uint32_t bufferSize = 0;
    uint32_t stepPeriodNs = 0;
    uint32_t ramStart = 0;
    uint32_t ramSize = 0;
};

// Reads the declared part from the block's first DECLARED_SIZE bytes.
// Returns 0, or -1 with *why: no magic (the firmware has not started its
// recorder, or the symbol is something else), another version or size, a
// period of 0, an empty buffer.
int ParseDeclared(const uint8_t* bytes, size_t count, uint32_t blockAddress, RecorderDeclared* declared,
                  std::string* why);

struct CaptureChannel {
    std::string name;  // as the user gave it
    uint32_t address = 0;
    uint32_t size = 0;
    ChannelKind kind = ChannelKind::Unsigned;
};

struct CaptureSettings {
    std::vector<CaptureChannel> channels;
    uint32_t triggerChannel = 0;
    TriggerOp op = TriggerOp::Eq;
    // The level's raw bits in the channel's size (two's complement, IEEE
    // 754), zero-extended; the delta for Changes; the mask for the masks.
    uint64_t triggerValue = 0;
    uint32_t prePercent = 50;
    uint32_t decimation = 1;
    RecorderMode mode = RecorderMode::Single;
    uint32_t autoTimeoutSamples = 0;  // Auto: samples to wait for a trigger
};

// Why the recorder would refuse settings, as a sentence, or "" when it
// takes them: the channels' number, sizes, kinds, alignment and place in
// the declared RAM, the decimation, the share, the trigger channel, an
// operator the channel's kind has not, a value wider than the channel, and
// a buffer that holds no sample.
std::string CheckCaptureSettings(const CaptureSettings& settings, const RecorderDeclared& declared);

// Where each channel's bytes are in a sample. A sample is, in channel
// order, the aligned 32-bit word that holds each channel of up to 4 bytes
// (two words for 8 bytes); a channel's bytes sit at its address's offset in
// its word.
std::vector<uint32_t> SampleOffsets(const CaptureSettings& settings);

// Bytes of one sample (4 per word), and the samples the buffer holds.
uint32_t SampleSize(const CaptureSettings& settings);
uint32_t CapacityFor(const CaptureSettings& settings, const RecorderDeclared& declared);
// Samples before the trigger sample, as the recorder counts them.
uint32_t PreTriggerSamples(uint32_t capacity, uint32_t prePercent);

// The SETTINGS_SIZE bytes written at SETTINGS_AT.
std::vector<uint8_t> EncodeSettings(const CaptureSettings& settings);

// The control word that arms with tag (24 bits), and the one that stops.
uint32_t ArmWord(uint32_t tag);
uint32_t StopWord();

// Whether sample bytes of the trigger channel meet the trigger, judged as
// the recorder judges (previous: the sample before, if any).
bool MeetsTrigger(const CaptureSettings& settings, const uint8_t* sample, const uint8_t* previous);

// A channel's bytes (little-endian, size 1 to 8) as the zero-extended number.
uint64_t LoadLittle(const uint8_t* bytes, uint32_t size);

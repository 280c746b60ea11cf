/*
 * Decodes a recorder's status block, checks that it describes one complete capture, and works out
 * which memory to read and when each sample was taken. ParseStatus comes first; CheckWhole then
 * compares its counters with each other and with the settings, and UploadRanges relies on the
 * buffer being full, as CheckWhole demands. The buffer is a ring, so positions in it are sample
 * numbers modulo the capacity.
 */
#include "capture/capture_data.h"

#include <cstdio>

namespace L = recorder_layout;

RecorderStatus ParseStatus(const uint8_t* b)
{
    // b points at the status block, not at the start of the layout, so STATUS_AT is taken off each
    // offset.
    auto at = [b](uint32_t offset, uint32_t size) {
        return static_cast<uint32_t>(LoadLittle(b + offset - L::STATUS_AT, size));
    };
    RecorderStatus s;
    s.state = static_cast<uint8_t>(at(L::STATE_AT, 1));
    s.error = static_cast<uint8_t>(at(L::ERROR_AT, 1));
    s.sampleSize = at(L::SAMPLE_SIZE_AT, 2);
    s.capacity = at(L::CAPACITY_AT, 4);
    s.armTag = at(L::ARM_TAG_AT, 4);
    s.writeIndex = at(L::WRITE_INDEX_AT, 4);
    s.triggerIndex = at(L::TRIGGER_INDEX_AT, 4);
    s.sampleCount = at(L::SAMPLE_COUNT_AT, 4);
    s.stepCount = at(L::STEP_COUNT_AT, 4);
    return s;
}

std::string CheckWhole(const CaptureSettings& settings, const RecorderDeclared& declared,
                       const RecorderStatus& s, uint32_t tag)
{
    // Only the low 24 bits of the tag are compared: 0x01000005 matches an armTag of 5.
    if (s.armTag != (tag & 0xFFFFFFu))
        return "the recorder was armed again by another client";
    if (s.state != static_cast<uint8_t>(RecorderState::Done))
        return std::string("the recorder is ") + RecorderStateText(s.state) + ", not done";
    const uint32_t capacity = CapacityFor(settings, declared);
    // Refusing a capacity of 0 also keeps the modulo operations below from dividing by zero.
    if (s.sampleSize != SampleSize(settings) || s.capacity != capacity || capacity == 0)
        return "the recorder holds samples of another layout";
    if (s.sampleCount < capacity)
        return "the buffer is not full: " + std::to_string(s.sampleCount) + " of " + std::to_string(capacity) +
               " samples";
    // Samples are taken at steps 1, 1 + D, 1 + 2D, ...: a sample missed or
    // taken twice breaks this (modulo 2^32, as the counters run).
    const uint32_t steps = 1u + (s.sampleCount - 1u) * settings.decimation;
    if (s.stepCount != steps)
        return "the step counter (" + std::to_string(s.stepCount) + ") does not match " +
               std::to_string(s.sampleCount) + " samples";
    if (s.writeIndex != s.sampleCount % capacity)
        return "the write index does not match the sample count";
    const uint32_t pre = PreTriggerSamples(capacity, settings.prePercent);
    const uint32_t post = capacity - 1u - pre;
    // Example: capacity 8 with pre 2 leaves post 5. After 10 samples the newest is number 9, the
    // trigger number 4 and the oldest kept number 2, so the trigger has its 2 samples before it.
    const uint32_t trigger = s.sampleCount - 1u - post;
    if (trigger < pre || s.triggerIndex != trigger % capacity)
        return "the trigger index does not match the sample count";
    return {};
}

std::vector<ByteRange> UploadRanges(const RecorderDeclared& d, const RecorderStatus& s)
{
    std::vector<ByteRange> out;
    // Multiplied in 64 bits, so that an absurd capacity fails the size check instead of wrapping
    // past it. An empty result means the status does not fit the buffer.
    const uint64_t used = uint64_t{s.capacity} * s.sampleSize;
    if (used == 0 || used > d.bufferSize || s.writeIndex >= s.capacity)
        return out;
    // In a full ring the next slot to write holds the oldest sample, so reading from there gives
    // time order. Capacity 8, 4-byte samples and write index 2 give 24 bytes from offset 8, then 8
    // bytes from offset 0.
    const uint32_t split = s.writeIndex * s.sampleSize;
    out.push_back({d.bufferAddress + split, static_cast<uint32_t>(used) - split});
    if (split != 0)
        out.push_back({d.bufferAddress, split});
    return out;
}

int64_t Capture::TimeNs(size_t i) const
{
    // Signed, so samples before the trigger get negative times: with triggerSample 2, decimation 4
    // and a step of 50000 ns, sample 0 is at -400000 ns.
    return (static_cast<int64_t>(i) - static_cast<int64_t>(triggerSample)) * settings.decimation *
           static_cast<int64_t>(declared.stepPeriodNs);
}

uint32_t Capture::ChannelOffset(size_t c) const
{
    // The list is built anew on each call, so fetch an offset once before looping over samples.
    const std::vector<uint32_t> offsets = SampleOffsets(settings);
    return c < offsets.size() ? offsets[c] : 0;
}

std::string SecondsText(int64_t ns)
{
    const bool negative = ns < 0;
    // Negated as unsigned, because the magnitude of the smallest int64_t does not fit the signed
    // type.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    char text[32];
    // The sign is printed apart, since a whole part of 0 would lose it: -1500000 ns becomes
    // "-0.001500000".
    std::snprintf(text, sizeof text, "%s%llu.%09llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000000000u),
                  static_cast<unsigned long long>(magnitude % 1000000000u));
    return text;
}

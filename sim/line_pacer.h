// The time bytes take on a serial line in one direction, for a simulator
// that must not be faster than the line it stands for. Times are absolute:
// t0, when the line last became busy, plus the bits carried since then
// divided by the rate, so rounding never adds up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    // rate 0: no pacing, every byte is there at once.
    LinePacer(uint32_t rate, uint32_t bitsPerByte) : rate_(rate), bitsPerByte_(bitsPerByte) {}

    bool Paced() const { return rate_ != 0; }

    // count bytes handed to the line at now: the time their last bit is
    // through. Bytes queue behind the ones still on the line.
    Clock::time_point Carry(Clock::time_point now, size_t count)
    {
        if (rate_ == 0)
            return now;
        if (now >= End()) {
            t0_ = now;
            bits_ = 0;
        }
        bits_ += static_cast<uint64_t>(count) * bitsPerByte_;
        return End();
    }

    // When the line is free again.
    Clock::time_point End() const
    {
        return t0_ + std::chrono::nanoseconds(static_cast<int64_t>(bits_ * 1000000000ull / rate_));
    }

private:
    uint32_t rate_;
    uint32_t bitsPerByte_;
    Clock::time_point t0_{};
    uint64_t bits_ = 0;
};

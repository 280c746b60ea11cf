// Misbehaviours the simulated target can be asked for, to test how the tool
// copes with a real line: each turns one reply into the bytes actually sent.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct FaultOptions {
    bool splitWrites = false;   // reply sent in random pieces with short gaps
    bool noise = false;         // random bytes before each reply
    bool badTerminator = false; // an extra reply frame ending in a wrong byte first
    bool otherCommand = false;  // an extra well-formed frame with command 0x8003 first
    bool oversize = false;      // an extra frame declaring 600 payload bytes first
    bool duplicate = false;     // every reply sent twice, back to back
    bool badChecksum = false;   // every reply's checksum byte wrong
    bool wrongLength = false;   // every reply one data byte longer than asked for
    uint32_t delayMs = 0;       // every reply held back this long
    uint32_t jitterMs = 0;      // and by a further random 0 .. jitterMs
    uint32_t stallPercent = 0;  // this share of replies held back stallMs more
    uint32_t stallMs = 0;
    uint32_t seed = 1;          // for the random pieces and noise
};

// A run of bytes to write once its time has come.
struct OutgoingChunk {
    uint32_t afterMs;  // delay after the previous chunk (or after the request)
    std::vector<uint8_t> bytes;
};

class FaultInjector {
public:
    explicit FaultInjector(const FaultOptions& options) : options_(options), random_(options.seed) {}

    // The chunks that carry reply to the line, in order.
    std::vector<OutgoingChunk> Shape(const std::vector<uint8_t>& reply);

private:
    void AppendNoise(std::vector<uint8_t>& out);
    uint32_t ReplyDelayMs();
    uint32_t Uniform(uint32_t lo, uint32_t hi);

    FaultOptions options_;
    std::mt19937 random_;
};

// Frames that the tool must ignore. Their data bytes are 0xEE, so a frame
// that is wrongly shown stands out, and none of their bytes but the first
// is 0x75, so they cannot swallow the start of the frame behind them.
std::vector<uint8_t> BadTerminatorFrame();
std::vector<uint8_t> OtherCommandFrame();
std::vector<uint8_t> OversizeFrame();

// reply with one more data byte (0xEE) and its length and checksum to match.
std::vector<uint8_t> WithExtraDataByte(const std::vector<uint8_t>& reply);

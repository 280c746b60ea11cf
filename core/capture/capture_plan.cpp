/*
 * Turns capture settings into the bytes the recorder's block takes, and repeats on the host the
 * recorder's own arithmetic for sample layout, capacity, pre-trigger count and trigger test.
 * ParseDeclared comes first, because the buffer and RAM limits it fills in are what
 * CheckCaptureSettings and CapacityFor measure against. CheckCaptureSettings must pass before
 * EncodeSettings or MeetsTrigger, which cast and index without checking again. SampleOffsets and
 * SampleSize count words by the same rule and have to change together. The functions keep no state
 * between calls.
 */
#include "capture/capture_plan.h"

namespace {

namespace L = recorder_layout;

void Put16(std::vector<uint8_t>& out, uint32_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, uint32_t at, uint32_t v)
{
    for (uint32_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Size 8 is a case of its own because shifting a 64-bit value by 64 bits is undefined; size 2
// gives 0xFFFF.
uint64_t AllOnes(uint32_t size)
{
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}

// The value as an unsigned number whose order is the channel's own order.
uint64_t OrderKey(uint64_t raw, uint32_t size, ChannelKind kind)
{
    // The top bit of the channel's width, 0x80 for one byte. A size of 0 would make the shift
    // count wrap, so sizes must have been checked.
    const uint64_t sign = uint64_t{1} << (8 * size - 1);
    // Flipping the sign bit moves the negatives below the positives: for one byte, -1 (0xFF)
    // becomes 0x7F and 0 becomes 0x80.
    if (kind == ChannelKind::Signed)
        return raw ^ sign;
    // Among negative floats a larger bit pattern is a smaller number, so all their bits are
    // inverted; the others only gain the top bit, which puts them above. -1.0f (0xBF800000)
    // becomes 0x407FFFFF and 1.0f (0x3F800000) becomes 0xBF800000.
    if (kind == ChannelKind::Float)
        return (raw & sign) ? ~raw & AllOnes(size) : raw | sign;
    return raw;
}

// Leans on the enum's numbering, where Eq to Falls are 0 to 7. The operators after them use the
// trigger value as a delta or a mask, which must not be turned into an order key.
bool Ordered(TriggerOp op)
{
    return op <= TriggerOp::Falls;
}

}  // namespace

uint64_t LoadLittle(const uint8_t* bytes, uint32_t size)
{
    uint64_t v = 0;
    // Starts at the last byte so that the first ends up lowest: 34 12 gives 0x1234.
    for (uint32_t i = size; i-- > 0;)
        v = v << 8 | bytes[i];
    return v;
}

int ParseDeclared(const uint8_t* b, size_t count, uint32_t blockAddress, RecorderDeclared* d, std::string* why)
{
    // The length is tested before anything else, since the loads below use fixed offsets into b.
    if (count < L::DECLARED_SIZE) {
        *why = "the recorder's block is too short";
        return -1;
    }
    if (LoadLittle(b + L::MAGIC_AT, 4) != L::MAGIC) {
        *why = "the recorder's block has no magic number: the firmware has not started its recorder";
        return -1;
    }
    if (LoadLittle(b + L::VERSION_AT, 2) != L::VERSION || LoadLittle(b + L::BLOCK_SIZE_AT, 2) != L::BLOCK_SIZE) {
        *why = "the recorder's block is of another version";
        return -1;
    }
    d->blockAddress = blockAddress;
    d->bufferAddress = static_cast<uint32_t>(LoadLittle(b + L::BUFFER_ADDRESS_AT, 4));
    d->bufferSize = static_cast<uint32_t>(LoadLittle(b + L::BUFFER_SIZE_AT, 4));
    d->stepPeriodNs = static_cast<uint32_t>(LoadLittle(b + L::STEP_PERIOD_AT, 4));
    d->ramStart = static_cast<uint32_t>(LoadLittle(b + L::RAM_START_AT, 4));
    d->ramSize = static_cast<uint32_t>(LoadLittle(b + L::RAM_SIZE_AT, 4));
    // The sum is taken in 64 bits: a buffer ending exactly at 4 GiB passes, one running past it is
    // refused instead of wrapping. By now *d is filled in, so its contents count only when 0 is
    // returned.
    if (d->stepPeriodNs == 0 || d->bufferSize == 0 || uint64_t{d->bufferAddress} + d->bufferSize > (uint64_t{1} << 32)) {
        *why = "the recorder declares no step period or no buffer";
        return -1;
    }
    return 0;
}

std::vector<uint32_t> SampleOffsets(const CaptureSettings& s)
{
    std::vector<uint32_t> offsets;
    uint32_t words = 0;
    for (const CaptureChannel& c : s.channels) {
        // After one 8-byte channel, a 2-byte channel at an address ending in 6 starts at 4 * 2 + 2
        // = 10.
        offsets.push_back(4 * words + (c.size == 8 ? 0 : c.address % 4));
        words += c.size == 8 ? 2 : 1;
    }
    return offsets;
}

uint32_t SampleSize(const CaptureSettings& s)
{
    uint32_t words = 0;
    for (const CaptureChannel& c : s.channels)
        words += c.size == 8 ? 2 : 1;
    return 4 * words;
}

uint32_t CapacityFor(const CaptureSettings& s, const RecorderDeclared& d)
{
    const uint32_t size = SampleSize(s);
    // The division drops a partial sample at the buffer's end: 1000 bytes with 12-byte samples
    // hold 83. No channels means 0, not a division by zero.
    return size == 0 ? 0 : d.bufferSize / size;
}

uint32_t PreTriggerSamples(uint32_t capacity, uint32_t prePercent)
{
    if (capacity == 0)
        return 0;
    // Taking the share of capacity - 1 leaves room for the trigger sample itself: with 1000
    // samples, 50% gives 499 and 100% gives 999, the last index. The product can exceed 32 bits,
    // hence the wider type.
    return static_cast<uint32_t>(uint64_t{capacity - 1} * prePercent / 100);
}

// Returns the first objection found. The order matters: channel sizes are settled before they
// serve as divisor or width, and the trigger channel's index before it is used.
std::string CheckCaptureSettings(const CaptureSettings& s, const RecorderDeclared& d)
{
    if (s.channels.empty() || s.channels.size() > L::MAX_CHANNELS)
        return "a capture takes 1 to 8 channels";
    for (const CaptureChannel& c : s.channels) {
        if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8)
            return c.name + " has " + std::to_string(c.size) + " bytes; a channel has 1, 2, 4 or 8";
        if (c.kind == ChannelKind::Float && c.size < 4)
            return c.name + ": a float channel has 4 or 8 bytes";
        // The recorder reads the aligned word (two for 8 bytes) that holds it.
        const uint32_t word = c.address & ~3u;
        const uint64_t end = uint64_t{word} + (c.size == 8 ? 8 : 4);
        if (word < d.ramStart || end > uint64_t{d.ramStart} + d.ramSize)
            return c.name + " is outside the RAM the recorder may read";
        // An 8-byte channel needs only 4-byte alignment, as it is read as two words.
        if (c.address % (c.size < 4 ? c.size : 4) != 0)
            return c.name + " is not aligned to its size";
    }
    if (s.decimation < 1 || s.decimation > L::MAX_DECIMATION)
        return "the decimation must be 1 to 65535";
    if (s.prePercent > 100)
        return "the pre-trigger share must be 0 to 100%";
    if (s.triggerChannel >= s.channels.size())
        return "the trigger is on a channel that does not exist";
    const CaptureChannel& t = s.channels[s.triggerChannel];
    if (s.op > TriggerOp::AllClear)
        return "unknown trigger operator";
    if (s.op == TriggerOp::Changes && t.kind == ChannelKind::Float)
        return "'changes' needs an integer channel; " + t.name + " is a float";
    // A negative level must come cut to the channel's width: -1 on a one-byte channel is 0xFF, and
    // a sign-extended value is refused.
    if ((s.triggerValue & ~AllOnes(t.size)) != 0)
        return "the trigger value does not fit the " + std::to_string(t.size) + " bytes of " + t.name;
    if (s.mode > RecorderMode::Auto)
        return "unknown mode";
    if (s.mode == RecorderMode::Auto && s.autoTimeoutSamples == 0)
        return "auto mode needs a timeout";
    if (CapacityFor(s, d) < 1)
        return "the recorder's buffer of " + std::to_string(d.bufferSize) + " bytes holds no sample of " +
               std::to_string(SampleSize(s)) + " bytes";
    return {};
}

std::vector<uint8_t> EncodeSettings(const CaptureSettings& s)
{
    std::vector<uint8_t> out(L::SETTINGS_SIZE, 0);
    // Layout offsets count from the block's start but out begins at the settings, so CHANNELS_AT
    // (48) lands at index 20.
    const uint32_t base = L::SETTINGS_AT;
    out[L::CHANNEL_COUNT_AT - base] = static_cast<uint8_t>(s.channels.size());
    out[L::MODE_AT - base] = static_cast<uint8_t>(s.mode);
    out[L::PRE_PERCENT_AT - base] = static_cast<uint8_t>(s.prePercent);
    out[L::TRIGGER_CHANNEL_AT - base] = static_cast<uint8_t>(s.triggerChannel);
    out[L::TRIGGER_OP_AT - base] = static_cast<uint8_t>(s.op);
    Put16(out, L::DECIMATION_AT - base, s.decimation);
    Put32(out, L::AUTO_TIMEOUT_AT - base, s.autoTimeoutSamples);
    Put32(out, L::TRIGGER_LO_AT - base, static_cast<uint32_t>(s.triggerValue));
    Put32(out, L::TRIGGER_HI_AT - base, static_cast<uint32_t>(s.triggerValue >> 32));
    // Eight entries end at 20 + 8 * 8 = 84, exactly SETTINGS_SIZE; a ninth would be written past
    // the vector. Entries not used stay zero.
    for (size_t i = 0; i < s.channels.size() && i < L::MAX_CHANNELS; ++i) {
        const uint32_t at = L::CHANNELS_AT - base + static_cast<uint32_t>(i) * L::CHANNEL_SIZE;
        Put32(out, at, s.channels[i].address);
        out[at + 4] = static_cast<uint8_t>(s.channels[i].size);
        out[at + 5] = static_cast<uint8_t>(s.channels[i].kind);
    }
    return out;
}

uint32_t ArmWord(uint32_t tag)
{
    // The command sits in the low byte with the tag above it: tag 0x123456 gives 0x12345601.
    // Higher tag bits are dropped.
    return (tag & 0xFFFFFFu) << 8 | L::COMMAND_ARM;
}

uint32_t StopWord()
{
    return L::COMMAND_STOP;
}

bool MeetsTrigger(const CaptureSettings& s, const uint8_t* sample, const uint8_t* previous)
{
    const uint32_t offset = SampleOffsets(s)[s.triggerChannel];
    const CaptureChannel& c = s.channels[s.triggerChannel];
    const uint64_t raw = LoadLittle(sample + offset, c.size);
    const uint64_t key = OrderKey(raw, c.size, c.kind);
    // Sample and level must be on the same scale, so the level gets the same key mapping wherever
    // order is compared.
    const uint64_t level = Ordered(s.op) ? OrderKey(s.triggerValue, c.size, c.kind) : s.triggerValue;
    const bool havePrevious = previous != nullptr;
    const uint64_t before = havePrevious ? OrderKey(LoadLittle(previous + offset, c.size), c.size, c.kind) : 0;
    switch (s.op) {
    case TriggerOp::Eq: return key == level;
    case TriggerOp::Ne: return key != level;
    case TriggerOp::Gt: return key > level;
    case TriggerOp::Ge: return key >= level;
    case TriggerOp::Lt: return key < level;
    case TriggerOp::Le: return key <= level;
    // The earlier sample must lie strictly on the other side: with a level of 100, 99 to 100
    // rises, 100 to 101 does not.
    case TriggerOp::Rises: return havePrevious && before < level && key >= level;
    case TriggerOp::Falls: return havePrevious && before > level && key <= level;
    case TriggerOp::Changes: {
        // In the channel's width, as the recorder takes the difference.
        const uint64_t up = (key - before) & AllOnes(c.size);
        const uint64_t down = (before - key) & AllOnes(c.size);
        // The shorter way round is the change: on one unsigned byte, 250 to 4 is 10 up or 246
        // down, so 10. It must exceed the delta; an equal change does not trigger.
        return havePrevious && (up < down ? up : down) > s.triggerValue;
    }
    // A mask of 0 is met by every sample, here and for AllClear.
    case TriggerOp::AllSet: return (raw & s.triggerValue) == s.triggerValue;
    case TriggerOp::AllClear: return (raw & s.triggerValue) == 0;
    }
    return false;
}

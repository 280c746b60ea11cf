// The target's recorder compiled for the host, stepped on a small memory of
// its own that holds the demo's wave variables as the oracle computes them:
// the layout the host relies on, every trigger at every pre-trigger share,
// and the settings it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "capture/capture_data.h"
#include "recorder.h"
#include "wave_oracle.h"

namespace {

namespace L = recorder_layout;

// The host code reads and writes the block as raw bytes at the L:: offsets, while the recorder
// goes through the struct. A moved field or changed padding would make the two sides look at
// different bytes, so the fields are compared one by one with offsetof.
TEST(RecorderLayout, HostOffsetsAreTheFirmwaresOwn)
{
    EXPECT_EQ(sizeof(recorder_block), L::BLOCK_SIZE);
    EXPECT_EQ(offsetof(recorder_block, magic), L::MAGIC_AT);
    EXPECT_EQ(offsetof(recorder_block, version), L::VERSION_AT);
    EXPECT_EQ(offsetof(recorder_block, block_size), L::BLOCK_SIZE_AT);
    EXPECT_EQ(offsetof(recorder_block, buffer_address), L::BUFFER_ADDRESS_AT);
    EXPECT_EQ(offsetof(recorder_block, buffer_size), L::BUFFER_SIZE_AT);
    EXPECT_EQ(offsetof(recorder_block, step_period_ns), L::STEP_PERIOD_AT);
    EXPECT_EQ(offsetof(recorder_block, ram_start), L::RAM_START_AT);
    EXPECT_EQ(offsetof(recorder_block, ram_size), L::RAM_SIZE_AT);
    EXPECT_EQ(offsetof(recorder_block, channel_count), L::CHANNEL_COUNT_AT);
    EXPECT_EQ(offsetof(recorder_block, mode), L::MODE_AT);
    EXPECT_EQ(offsetof(recorder_block, pre_percent), L::PRE_PERCENT_AT);
    EXPECT_EQ(offsetof(recorder_block, trigger_channel), L::TRIGGER_CHANNEL_AT);
    EXPECT_EQ(offsetof(recorder_block, trigger_op), L::TRIGGER_OP_AT);
    EXPECT_EQ(offsetof(recorder_block, decimation), L::DECIMATION_AT);
    EXPECT_EQ(offsetof(recorder_block, auto_timeout), L::AUTO_TIMEOUT_AT);
    EXPECT_EQ(offsetof(recorder_block, trigger_lo), L::TRIGGER_LO_AT);
    EXPECT_EQ(offsetof(recorder_block, trigger_hi), L::TRIGGER_HI_AT);
    EXPECT_EQ(offsetof(recorder_block, channels), L::CHANNELS_AT);
    EXPECT_EQ(sizeof(recorder_channel), L::CHANNEL_SIZE);
    EXPECT_EQ(offsetof(recorder_block, control), L::CONTROL_AT);
    // The settings must end exactly where the control word begins, so that copying the encoded
    // settings stops just short of the word that arms the recorder.
    EXPECT_EQ(offsetof(recorder_block, control), L::SETTINGS_AT + L::SETTINGS_SIZE);
    EXPECT_EQ(offsetof(recorder_block, state), L::STATE_AT);
    EXPECT_EQ(offsetof(recorder_block, error), L::ERROR_AT);
    EXPECT_EQ(offsetof(recorder_block, sample_size), L::SAMPLE_SIZE_AT);
    EXPECT_EQ(offsetof(recorder_block, capacity), L::CAPACITY_AT);
    EXPECT_EQ(offsetof(recorder_block, arm_tag), L::ARM_TAG_AT);
    EXPECT_EQ(offsetof(recorder_block, write_index), L::WRITE_INDEX_AT);
    EXPECT_EQ(offsetof(recorder_block, trigger_index), L::TRIGGER_INDEX_AT);
    EXPECT_EQ(offsetof(recorder_block, sample_count), L::SAMPLE_COUNT_AT);
    EXPECT_EQ(offsetof(recorder_block, step_count), L::STEP_COUNT_AT);
    // step_count is the last field and four bytes wide; this fails if padding or a new field
    // appears behind it.
    EXPECT_EQ(L::STEP_COUNT_AT + 4, L::BLOCK_SIZE);
    EXPECT_EQ(uint32_t{RECORDER_MAGIC}, L::MAGIC);
    EXPECT_EQ(int{RECORDER_ALL_CLEAR}, static_cast<int>(TriggerOp::AllClear));
    EXPECT_EQ(int{RECORDER_INVALID}, static_cast<int>(RecorderState::Invalid));
}

// Keys must sort as the values do, across signs, zeros and infinities.
TEST(RecorderKey, OrdersSignedFloatAndDoubleValuesAsUnsignedNumbers)
{
    // Neighbours are compared with a strict less-than, so -0.0f must get a smaller key than 0.0f
    // although the two are equal as floats. The literals of 1e-45 round to the smallest denormals,
    // the closest values to zero on either side.
    const float floats[] = {-std::numeric_limits<float>::infinity(), -1e30f, -1.5f, -1e-45f, -0.0f, 0.0f,
                            1e-45f, 1.0f, 3e38f, std::numeric_limits<float>::infinity()};
    for (size_t i = 1; i < std::size(floats); ++i) {
        uint32_t a, b;
        // The key is made from the bit pattern, so the bytes are copied. A cast would convert the
        // number instead: 1.0f has the bits 0x3F800000, not the value 1.
        std::memcpy(&a, &floats[i - 1], 4);
        std::memcpy(&b, &floats[i], 4);
        EXPECT_LT(recorder_key(a, 4, RECORDER_FLOAT), recorder_key(b, 4, RECORDER_FLOAT)) << floats[i];
    }
    const double doubles[] = {-1e300, -2.0, -1e-300, 0.0, 1e-300, 2.5, 1e300};
    for (size_t i = 1; i < std::size(doubles); ++i) {
        uint64_t a, b;
        std::memcpy(&a, &doubles[i - 1], 8);
        std::memcpy(&b, &doubles[i], 8);
        EXPECT_LT(recorder_key(a, 8, RECORDER_FLOAT), recorder_key(b, 8, RECORDER_FLOAT)) << doubles[i];
    }
    // The casts to uint16_t below keep the upper bits clear: -1 arrives as 0xFFFF without sign
    // extension, and recorder_key has to work out the signed order from the size of 2.
    const int16_t shorts[] = {-32768, -1, 0, 1, 32767};
    for (size_t i = 1; i < std::size(shorts); ++i)
        EXPECT_LT(recorder_key(static_cast<uint16_t>(shorts[i - 1]), 2, RECORDER_SIGNED),
                  recorder_key(static_cast<uint16_t>(shorts[i]), 2, RECORDER_SIGNED));
}

// A target's RAM in miniature: the block, the wave variables at the offsets
// below, and the buffer, all inside one arena addressed from 0x1000.
class MiniTarget {
public:
    // Seen from the target, the block starts at 0x1000, the wave variables at 0x1200 and the
    // buffer at 0x1400, which ends at 0x1C00. The block therefore has to stay shorter than 0x200
    // bytes.
    static constexpr uint32_t kBase = 0x1000;
    static constexpr uint32_t kWaveAt = 0x200;
    static constexpr uint32_t kBufferAt = 0x400;
    static constexpr uint32_t kBufferSize = 0x800;
    // Bytes kept behind the buffer that nothing should write to; BeyondBufferUntouched looks at
    // them.
    static constexpr uint32_t kGuard = 64;

    MiniTarget()
    {
        // The fill comes before recorder_init, since afterwards it would wipe out what init put
        // into the block. 0xEE is also the pattern that BeyondBufferUntouched expects to find.
        std::memset(arena_, 0xEE, sizeof arena_);
        // The RAM size given is kBufferAt, so the RAM open to channels runs from 0x1000 to 0x13FF
        // and ends where the buffer begins. The last argument is the distance from target to host
        // addresses: added to 0x1200 it gives arena_ + 0x200.
        recorder_init(&r_, Block(), arena_ + kBufferAt, kBufferSize, 50000, kBase, kBufferAt,
                      reinterpret_cast<uintptr_t>(arena_) - kBase);
    }

    recorder_block* Block() { return reinterpret_cast<recorder_block*>(arena_); }

    // Offsets of the wave variables, in kWaveChannels' order.
    static uint32_t WaveAddress(size_t i)
    {
        // The triangle (2 bytes at 4) and the bits (1 byte at 6) share one word, which tests
        // channels smaller than a word at a nonzero offset within it. These numbers must match the
        // copies in Step.
        static const uint32_t offsets[] = {0, 4, 6, 8, 12, 16};
        return kBase + kWaveAt + offsets[i];
    }

    // Advances the waveform by one step and then runs the recorder, in that order, so that a
    // sample taken in this step holds the values of the new n_. The counter is raised first, which
    // makes the first step n = 1.
    void Step()
    {
        const WaveValues v = WaveAt(++n_);
        uint8_t* w = arena_ + kWaveAt;
        std::memcpy(w + 0, &v.count, 4);
        std::memcpy(w + 4, &v.triangle, 2);
        std::memcpy(w + 6, &v.bits, 1);
        std::memcpy(w + 8, &v.level, 4);
        std::memcpy(w + 12, &v.glitch, 4);
        std::memcpy(w + 16, &v.fine, 8);
        recorder_step(&r_);
    }

    // Appends one channel per wave variable without clearing the list, so s should come in with no
    // channels. The sizes and kinds are matched to kWaveChannels by position.
    void WaveSettings(CaptureSettings* s)
    {
        static const uint32_t sizes[] = {4, 2, 1, 4, 4, 8};
        static const ChannelKind kinds[] = {ChannelKind::Unsigned, ChannelKind::Signed, ChannelKind::Unsigned,
                                            ChannelKind::Float,    ChannelKind::Signed, ChannelKind::Float};
        for (size_t i = 0; i < kWaveChannels.size(); ++i)
            s->channels.push_back({kWaveChannels[i], WaveAddress(i), sizes[i], kinds[i]});
    }

    // Plays the host's part in arming: the settings go in first and the control word last, so the
    // command never stands in the block ahead of the settings it refers to. The recorder notices
    // it at the next Step. The same tag is handed to CheckWhole later, to tell this arm from
    // another.
    void Write(const CaptureSettings& s, uint32_t tag)
    {
        const std::vector<uint8_t> bytes = EncodeSettings(s);
        std::memcpy(arena_ + L::SETTINGS_AT, bytes.data(), bytes.size());
        const uint32_t word = ArmWord(tag);
        std::memcpy(arena_ + L::CONTROL_AT, &word, 4);
    }

    // Reads the recorder's own description of itself through the host's parser, which ties the
    // firmware side and the host side together. A parse error is recorded as a test failure, but
    // the caller still gets d back.
    RecorderDeclared Declared()
    {
        RecorderDeclared d;
        std::string why;
        EXPECT_EQ(ParseDeclared(arena_, L::DECLARED_SIZE, kBase, &d, &why), 0) << why;
        return d;
    }

    RecorderStatus Status() const { return ParseStatus(arena_ + L::STATUS_AT); }

    // The buffer as the host uploads it.
    std::vector<uint8_t> Upload(const RecorderDeclared& d, const RecorderStatus& s) const
    {
        // The ranges are joined in the order UploadRanges gives them. That order must put the
        // oldest sample first, because the tests take sample i at i times the sample size.
        // Subtracting kBase turns a target address into an index of arena_.
        std::vector<uint8_t> out;
        for (const ByteRange& r : UploadRanges(d, s))
            out.insert(out.end(), arena_ + (r.address - kBase), arena_ + (r.address - kBase) + r.size);
        return out;
    }

    bool BeyondBufferUntouched() const
    {
        // Checks indices 0xC00 to 0xC3F, the 64 guard bytes right behind the buffer.
        for (uint32_t i = kBufferAt + kBufferSize; i < sizeof arena_; ++i) {
            if (arena_[i] != 0xEE)
                return false;
        }
        return true;
    }

    // Steps made so far, which is also the n of the values now in memory. Tests read it when
    // arming, to work out which n each sample must hold.
    uint32_t n_ = 0;

private:
    // The block is reached through a cast of this array and holds words, and the 8-byte wave
    // variable lies at 0x210, so the array needs an alignment that plain bytes would not have.
    alignas(8) uint8_t arena_[kBufferAt + kBufferSize + kGuard];
    // Lives outside the arena, so a test that rewrites the block cannot change what the recorder
    // keeps here.
    recorder r_;
};

// Turns a textual trigger case into the settings a host would send, with all wave channels
// selected. The trigger value is stored as raw bits in the trigger channel's own type, so the text
// is parsed differently for each kind and size.
CaptureSettings CaseSettings(MiniTarget& t, const TriggerCase& c, uint32_t pre)
{
    CaptureSettings s;
    t.WaveSettings(&s);
    for (size_t i = 0; i < kWaveChannels.size(); ++i) {
        if (kWaveChannels[i] == c.channel)
            s.triggerChannel = static_cast<uint32_t>(i);
    }
    EXPECT_EQ(ParseTriggerOp(c.op, &s.op), 0);
    const CaptureChannel& ch = s.channels[s.triggerChannel];
    // From Changes onwards the operators take an unsigned amount or a mask, not a level, so this
    // test depends on the order of the enumerators. Base 0 accepts both "50" and "0xA5".
    if (s.op >= TriggerOp::Changes) {
        s.triggerValue = std::strtoull(c.value, nullptr, 0);
    } else if (ch.kind == ChannelKind::Float && ch.size == 4) {
        // A float level goes into the low 32 bits as its bit pattern: "-12.5" becomes 0xC1480000.
        // Copying through a uint32_t leaves the upper half zero.
        const float f = std::strtof(c.value, nullptr);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        s.triggerValue = bits;
    } else if (ch.kind == ChannelKind::Float) {
        const double f = std::strtod(c.value, nullptr);
        std::memcpy(&s.triggerValue, &f, 8);
    } else {
        // An integer level is cut to the channel's width: "-123" for the 2-byte triangle becomes
        // 0xFF85. Left sign-extended, it would be wider than the channel, which the recorder
        // refuses. Eight bytes are handled apart because shifting a 64-bit value by 64 is
        // undefined.
        const int64_t v = std::strtoll(c.value, nullptr, 0);
        s.triggerValue = static_cast<uint64_t>(v) & (ch.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * ch.size)) - 1);
    }
    s.prePercent = pre;
    return s;
}

// Each run captures with the real recorder, uploads as the host does and compares every sample
// with WaveAt. It then checks that the trigger sample meets the condition and that no eligible
// earlier sample did.
TEST(Recorder, EveryTriggerAtEveryPreTriggerShareHoldsTheWaveformWhole)
{
    for (const TriggerCase& c : kTriggerCases) {
        for (uint32_t pre : {0u, 25u, 50u, 100u}) {
            SCOPED_TRACE(std::string(c.channel) + " " + c.op + " " + c.value + ", pre " + std::to_string(pre));
            MiniTarget t;
            // Gives 777, 1102, 1427 and 2077 steps for the four shares, so the arms fall at
            // different points of the 2000-step triangle.
            for (uint32_t i = 0; i < 777 + pre * 13; ++i)  // arm at an arbitrary phase
                t.Step();
            const CaptureSettings s = CaseSettings(t, c, pre);
            const RecorderDeclared d = t.Declared();
            ASSERT_EQ(CheckCaptureSettings(s, d), "");
            t.Write(s, 0x123456);
            const uint32_t armedAt = t.n_;  // the first sample is taken at the next step
            // The limit only ends the loop if the trigger never comes; CheckWhole below then has
            // to report the unfinished capture.
            for (int i = 0; i < 20000 && t.Status().state != static_cast<uint8_t>(RecorderState::Done); ++i)
                t.Step();
            const RecorderStatus st = t.Status();
            ASSERT_EQ(CheckWhole(s, d, st, 0x123456), "");
            const std::vector<uint8_t> bytes = t.Upload(d, st);
            const uint32_t capacity = CapacityFor(s, d);
            // Seven words make one sample: one each for count, triangle, bits, level and glitch,
            // and two for fine.
            ASSERT_EQ(bytes.size(), size_t{capacity} * 28);
            const uint32_t pre_samples = PreTriggerSamples(capacity, pre);
            // The buffer keeps the last capacity samples, so the oldest one has the number
            // sampleCount - capacity. With a capacity of 73, 36 samples before the trigger and a
            // sampleCount of 500, the oldest is 427 and the trigger 463.
            const uint32_t trigger = st.sampleCount - capacity + pre_samples;  // its number since the arm
            for (uint32_t i = 0; i < capacity; ++i) {
                // Sample k of the arm is taken at step armedAt + 1 + k, and row i is sample
                // sampleCount - capacity + i.
                const uint32_t n = armedAt + 1 + (st.sampleCount - capacity) + i;
                const WaveValues v = WaveAt(n);
                // The words that hold each channel, in channel order:
                // count, triangle's word, bits' word (the same word, bits
                // at its byte 2), level, glitch, fine's two words.
                const uint8_t* p = bytes.data() + i * 28;
                ASSERT_EQ(std::memcmp(p, &v.count, 4), 0) << i;
                ASSERT_EQ(std::memcmp(p + 4, &v.triangle, 2), 0) << i;
                ASSERT_EQ(p[10], v.bits) << i;
                ASSERT_EQ(std::memcmp(p + 12, &v.level, 4), 0) << i;
                ASSERT_EQ(std::memcmp(p + 16, &v.glitch, 4), 0) << i;
                ASSERT_EQ(std::memcmp(p + 20, &v.fine, 8), 0) << i;
            }
            EXPECT_TRUE(OracleMeets(c, armedAt + 1 + trigger, trigger));
            // The search starts at pre_samples because a match while the pre-trigger part is still
            // filling must not fire. Samples already overwritten in the buffer are judged too,
            // since the oracle can recompute them.
            for (uint32_t k = pre_samples; k < trigger; ++k)
                ASSERT_FALSE(OracleMeets(c, armedAt + 1 + k, k)) << "sample " << k << " met it first";
            EXPECT_TRUE(t.BeyondBufferUntouched());
        }
    }
}

TEST(Recorder, RefusesImpossibleSettingsAndSamplesNothing)
{
    // One way to spoil valid settings and the error it must lead to. The lambdas capture nothing,
    // which lets them convert to a plain function pointer.
    struct Bad {
        const char* what;
        void (*spoil)(recorder_block* b);
        uint8_t error;
    };
    // Each entry breaks one rule and leaves the rest valid, so the error code can be traced to it.
    // Two lie at the edges: the 8-byte channel at 0x13FC would end at 0x1404, past the RAM's end
    // at 0x1400, and 0xFFFFFFFC + 4 wraps to 0 in 32 bits, which a simple end check would accept.
    const Bad cases[] = {
        {"no channels", [](recorder_block* b) { b->channel_count = 0; }, RECORDER_BAD_CHANNEL_COUNT},
        {"nine channels", [](recorder_block* b) { b->channel_count = 9; }, RECORDER_BAD_CHANNEL_COUNT},
        {"size 3", [](recorder_block* b) { b->channels[1].size = 3; }, RECORDER_BAD_CHANNEL_SIZE},
        {"a 2-byte float", [](recorder_block* b) { b->channels[1].type = RECORDER_FLOAT; }, RECORDER_BAD_CHANNEL_TYPE},
        {"type 7", [](recorder_block* b) { b->channels[0].type = 7; }, RECORDER_BAD_CHANNEL_TYPE},
        {"below the RAM", [](recorder_block* b) { b->channels[0].address = 0x0FFC; }, RECORDER_CHANNEL_OUTSIDE_RAM},
        {"past the RAM", [](recorder_block* b) { b->channels[5].address = 0x13FC; }, RECORDER_CHANNEL_OUTSIDE_RAM},
        {"wrapping the address space",
         [](recorder_block* b) { b->channels[0].address = 0xFFFFFFFC; }, RECORDER_CHANNEL_OUTSIDE_RAM},
        {"misaligned", [](recorder_block* b) { b->channels[0].address += 1; }, RECORDER_CHANNEL_OUTSIDE_RAM},
        {"outside the RAM after the host widened the block's copy of it",
         [](recorder_block* b) { b->ram_start = 0; b->ram_size = 0xFFFFFFFF; b->channels[0].address = 0x100; },
         RECORDER_CHANNEL_OUTSIDE_RAM},
        {"decimation 0", [](recorder_block* b) { b->decimation = 0; }, RECORDER_BAD_DECIMATION},
        {"pre 101", [](recorder_block* b) { b->pre_percent = 101; }, RECORDER_BAD_PRE_TRIGGER},
        {"mode 3", [](recorder_block* b) { b->mode = 3; }, RECORDER_BAD_MODE},
        {"trigger on channel 6 of 6", [](recorder_block* b) { b->trigger_channel = 6; }, RECORDER_BAD_TRIGGER_CHANNEL},
        {"operator 11", [](recorder_block* b) { b->trigger_op = 11; }, RECORDER_BAD_TRIGGER_OP},
        {"changes on a float",
         [](recorder_block* b) { b->trigger_channel = 3; b->trigger_op = RECORDER_CHANGES; }, RECORDER_BAD_TRIGGER_OP},
        {"a level wider than 2 bytes", [](recorder_block* b) { b->trigger_lo = 0x10000; }, RECORDER_BAD_TRIGGER_VALUE},
        {"auto without a timeout",
         [](recorder_block* b) { b->mode = RECORDER_AUTO; b->auto_timeout = 0; }, RECORDER_BAD_TIMEOUT},
        {"an unknown command", [](recorder_block* b) { b->control = 0x77; }, RECORDER_BAD_COMMAND},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        MiniTarget t;
        CaptureSettings s = CaseSettings(t, kTriggerCases[0], 50);
        // Channel 1 is the 2-byte triangle; the entry with the level 0x10000 needs a trigger
        // channel of that width.
        s.triggerChannel = 1;
        t.Write(s, 7);
        // Spoiling comes after Write, which would otherwise overwrite the damaged fields, and
        // before the first Step, at which the recorder reads them.
        c.spoil(t.Block());
        for (int i = 0; i < 100; ++i)
            t.Step();
        const RecorderStatus st = t.Status();
        EXPECT_EQ(st.state, RECORDER_INVALID);
        EXPECT_EQ(st.error, c.error) << RecorderErrorText(st.error);
        EXPECT_EQ(st.sampleCount, 0u);
        // A hundred steps have run, so zero here means that a refused arm leaves the step counter
        // still as well.
        EXPECT_EQ(st.stepCount, 0u);
        EXPECT_TRUE(t.BeyondBufferUntouched());
    }
}

TEST(Recorder, SettingsWrittenDuringACaptureWaitForTheNextArm)
{
    MiniTarget t;
    // Counting from n = 1, the triangle first reaches 300 at step 800, well within the loop below.
    CaptureSettings s = CaseSettings(t, {"wave_triangle", "==", "300"}, 50);
    t.Write(s, 9);
    // This one step makes the recorder accept the settings. Half the buffer must fill before the
    // trigger may fire, so the state is still FILLING when the block is rewritten.
    t.Step();
    ASSERT_EQ(t.Status().state, RECORDER_FILLING);
    // A host that rewrites the block meanwhile: channels outside the RAM, a
    // single channel, another size. The capture goes on as armed.
    recorder_block* b = t.Block();
    b->channel_count = 1;
    b->channels[0].address = 0xFFFFFFF0;
    b->channels[0].size = 8;
    b->decimation = 0;
    for (int i = 0; i < 5000 && t.Status().state != RECORDER_DONE; ++i)
        t.Step();
    const RecorderStatus st = t.Status();
    ASSERT_EQ(st.state, RECORDER_DONE);
    // The capture is checked against the settings it was armed with, not those now in the block. A
    // decimation of 0 would have been refused had it been read as a new arm.
    EXPECT_EQ(CheckWhole(s, t.Declared(), st, 9), "");
    EXPECT_TRUE(t.BeyondBufferUntouched());
}

TEST(Recorder, StopEndsACaptureAndAutoModeCapturesWithoutATrigger)
{
    MiniTarget t;
    // The triangle stays between -500 and 500, so a level of 600 is out of reach and the recorder
    // has to wait.
    CaptureSettings s = CaseSettings(t, {"wave_triangle", ">", "600"}, 25);  // never
    t.Write(s, 1);
    for (int i = 0; i < 3000; ++i)
        t.Step();
    // ARMED rather than FILLING: the pre-trigger part is full and only the trigger is missing.
    EXPECT_EQ(t.Status().state, RECORDER_ARMED);
    const uint32_t stop = StopWord();
    // The stop word goes to the same place as an arm word and takes effect at the next step, hence
    // the Step before the state is read.
    std::memcpy(reinterpret_cast<uint8_t*>(t.Block()) + L::CONTROL_AT, &stop, 4);
    t.Step();
    EXPECT_EQ(t.Status().state, RECORDER_IDLE);

    // The unreachable level stays in place, so in Auto mode only the timeout can end the wait.
    s.mode = RecorderMode::Auto;
    s.autoTimeoutSamples = 1000;
    t.Write(s, 2);
    const RecorderDeclared d = t.Declared();
    const uint32_t capacity = CapacityFor(s, d);
    const uint32_t pre = PreTriggerSamples(capacity, 25);
    for (int i = 0; i < 5000 && t.Status().state != RECORDER_DONE; ++i)
        t.Step();
    // The count expected below comes to capacity + 1000: pre + 1000 samples lie before the
    // trigger, and capacity - pre follow, the trigger included.
    const RecorderStatus st = t.Status();
    ASSERT_EQ(CheckWhole(s, d, st, 2), "");
    // Triggered by the timeout: the sample at pre + 1000 of the arm.
    EXPECT_EQ(st.sampleCount, pre + 1000 + (capacity - pre));
}

}  // namespace

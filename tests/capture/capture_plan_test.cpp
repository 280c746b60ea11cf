// The host's checks of a capture: a done status whose counters disagree is
// refused, the upload starts at the oldest sample, times print exactly.
#include <gtest/gtest.h>

#include "capture/capture_data.h"

namespace {

// The inputs of the checks, kept together so that each case can spoil one field of a fresh copy.
struct Fixture {
    CaptureSettings settings;
    RecorderDeclared declared;
    RecorderStatus status;
};

// A consistent done status: 100 samples of 8 bytes, pre 25%, decimation 2,
// 1234 samples taken since the arm.
Fixture Whole()
{
    Fixture f;
    f.settings.channels = {{"a", 0x20000000, 4, ChannelKind::Unsigned}, {"b", 0x20000004, 2, ChannelKind::Signed}};
    f.settings.prePercent = 25;
    f.settings.decimation = 2;
    // The buffer's 800 bytes at 0x20000200 hold exactly 100 samples of 8 bytes. The RAM runs from
    // 0x20000000 up to, but not including, 0x20002000.
    f.declared = {0x20000100, 0x20000200, 800, 50000, 0x20000000, 0x2000};
    f.status.state = static_cast<uint8_t>(RecorderState::Done);
    // Each channel takes whole 4-byte words, so the 2-byte channel counts as 4 and the sample has
    // 8 bytes.
    f.status.sampleSize = 8;
    f.status.capacity = 100;
    f.status.armTag = 0xABCDEF;
    f.status.sampleCount = 1234;
    // The first step is sampled and then every second one, so 1234 samples need 1 + 1233 * 2 =
    // 2467 steps.
    f.status.stepCount = 1 + 1233 * 2;
    f.status.writeIndex = 1234 % 100;
    const uint32_t pre = PreTriggerSamples(100, 25);
    // Counts back from the newest sample over those taken after the trigger. For a pre of 25 that
    // is 74 samples: 1233 - 74 = 1159, which is slot 59, or 25 past the oldest in slot 34.
    f.status.triggerIndex = (1234 - 1 - (100 - 1 - pre)) % 100;
    return f;
}

TEST(CaptureCheck, ACaptureWhoseCountersDisagreeIsRefused)
{
    const Fixture good = Whole();
    ASSERT_EQ(CheckWhole(good.settings, good.declared, good.status, 0xABCDEF), "");
    struct Spoilt {
        const char* what;
        void (*spoil)(RecorderStatus* s);
        const char* reason;
    };
    // Most cases break one counter against the rest. The "not full" case changes three together
    // (50 samples, 1 + 49 * 2 = 99 steps, index 50), so they agree and only the fill level is
    // wrong.
    const Spoilt cases[] = {
        {"armed again", [](RecorderStatus* s) { s->armTag = 0x111111; }, "another client"},
        {"still triggered", [](RecorderStatus* s) { s->state = 3; }, "triggered"},
        {"a step without its sample", [](RecorderStatus* s) { s->stepCount += 2; }, "step counter"},
        {"a sample missing", [](RecorderStatus* s) { s->sampleCount -= 1; }, "step counter"},
        {"the write index elsewhere", [](RecorderStatus* s) { s->writeIndex = 0; }, "write index"},
        {"the trigger elsewhere", [](RecorderStatus* s) { s->triggerIndex += 1; }, "trigger index"},
        {"another sample size", [](RecorderStatus* s) { s->sampleSize = 12; }, "layout"},
        {"not full", [](RecorderStatus* s) { s->sampleCount = 50; s->stepCount = 99; s->writeIndex = 50; }, "not full"},
    };
    for (const Spoilt& c : cases) {
        Fixture f = Whole();
        c.spoil(&f.status);
        const std::string why = CheckWhole(f.settings, f.declared, f.status, 0xABCDEF);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(CaptureCheck, UploadStartsAtTheOldestSample)
{
    Fixture f = Whole();
    // Once the buffer has wrapped, the next slot to write, 34, holds the oldest sample. The upload
    // is therefore slots 34 to 99 (528 bytes), then 0 to 33 (272 bytes).
    const std::vector<ByteRange> wrapped = UploadRanges(f.declared, f.status);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(wrapped[0].address, 0x20000200u + 34 * 8);
    EXPECT_EQ(wrapped[0].size, (100u - 34) * 8);
    EXPECT_EQ(wrapped[1].address, 0x20000200u);
    EXPECT_EQ(wrapped[1].size, 34u * 8);
    // With the write index at 0 the oldest sample is at the buffer's start, so one range covers
    // everything.
    f.status.writeIndex = 0;
    const std::vector<ByteRange> straight = UploadRanges(f.declared, f.status);
    ASSERT_EQ(straight.size(), 1u);
    EXPECT_EQ(straight[0].size, 800u);
    f.status.capacity = 101;  // more than the buffer holds
    EXPECT_TRUE(UploadRanges(f.declared, f.status).empty());
}

TEST(CaptureCheck, TimesAreExactNanoseconds)
{
    EXPECT_EQ(SecondsText(0), "0.000000000");
    EXPECT_EQ(SecondsText(-150000), "-0.000150000");
    EXPECT_EQ(SecondsText(1234567891234), "1234.567891234");
    Capture c;
    c.settings.decimation = 3;
    c.declared.stepPeriodNs = 100000;
    c.triggerSample = 10;
    // A sample lasts 3 * 100000 ns, and time counts from the trigger sample: sample 0 lies 10
    // samples before it, at -3000000 ns.
    EXPECT_EQ(c.TimeNs(10), 0);
    EXPECT_EQ(c.TimeNs(0), -3000000);
    EXPECT_EQ(c.TimeNs(11), 300000);
}

TEST(CaptureCheck, SettingsTheRecorderWouldRefuseAreRefusedFirst)
{
    const Fixture good = Whole();
    ASSERT_EQ(CheckCaptureSettings(good.settings, good.declared), "");
    struct Spoilt {
        const char* what;
        void (*spoil)(CaptureSettings* s);
    };
    // Addresses and indexes sit just past what is allowed where they can: 0x20002000 is the first
    // address after the RAM, and trigger channel 2 follows channels 0 and 1.
    const Spoilt cases[] = {
        {"size 3", [](CaptureSettings* s) { s->channels[0].size = 3; }},
        {"outside the RAM", [](CaptureSettings* s) { s->channels[0].address = 0x08000000; }},
        {"past the RAM's end", [](CaptureSettings* s) { s->channels[0].address = 0x20002000; }},
        {"misaligned", [](CaptureSettings* s) { s->channels[0].address = 0x20000002; }},
        {"decimation 0", [](CaptureSettings* s) { s->decimation = 0; }},
        {"no such trigger channel", [](CaptureSettings* s) { s->triggerChannel = 2; }},
        {"changes on a float",
         [](CaptureSettings* s) { s->channels[0].kind = ChannelKind::Float; s->op = TriggerOp::Changes; }},
        {"a mask wider than 4 bytes", [](CaptureSettings* s) { s->op = TriggerOp::AllSet; s->triggerValue = 1ull << 32; }},
        {"auto without a timeout", [](CaptureSettings* s) { s->mode = RecorderMode::Auto; }},
        {"a sample larger than the buffer", [](CaptureSettings* s) {
             // This makes 8 channels and 8 + 4 + 6 * 8 = 60 bytes a sample, against the 40-byte
             // buffer set in the loop below.
             for (int i = 0; i < 6; ++i)
                 s->channels.push_back({"d", 0x20000008, 8, ChannelKind::Float});
             s->channels[0].size = 8;
         }},
    };
    {
        // Inside the RAM, but the word the recorder reads is not.
        Fixture f = Whole();
        // The RAM now ends one byte early. The 2-byte channel at 0x20001FFC fits, but its 4-byte
        // word reaches 0x20001FFF, which is outside; the word at 0x20001FF8 fits.
        f.declared.ramSize = 0x1FFF;
        f.settings.channels[1].address = 0x20001FFC;
        EXPECT_NE(CheckCaptureSettings(f.settings, f.declared), "");
        f.settings.channels[1].address = 0x20001FF8;
        EXPECT_EQ(CheckCaptureSettings(f.settings, f.declared), "");
    }
    for (const Spoilt& c : cases) {
        Fixture f = Whole();
        c.spoil(&f.settings);
        // spoil sees only the settings, so the declared buffer is shrunk here.
        if (std::string(c.what) == "a sample larger than the buffer")
            f.declared.bufferSize = 40;
        EXPECT_NE(CheckCaptureSettings(f.settings, f.declared), "") << c.what;
    }
}

}  // namespace

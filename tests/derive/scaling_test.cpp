// Fixed-point formats, gain and offset, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "derive/scaling.h"

namespace {

// One raw integer and the value it stands for in a format. Q15 is 16 bits wide with 15 after the
// point, so 0x8000 is -32768 / 32768 = -1. In Q1.14, 0xA000 is (40960 - 65536) / 16384 = -1.5.
struct FixedCase {
    const char* format;
    uint64_t raw;
    double expected;
};

TEST(FixedPoint, RawIntegersReadAsTheFormat)
{
    const FixedCase cases[] = {
        {"Q15", 0x4000, 0.5},
        {"Q15", 0x8000, -1.0},  // the most negative Q15
        {"Q15", 0x7FFF, 32767.0 / 32768},
        {"Q15", 0xFFFF, -1.0 / 32768},
        {"Q1.14", 0x6000, 1.5},
        {"Q1.14", 0xA000, -1.5},
        {"UQ8.8", 0x0180, 1.5},
        {"UQ8.8", 0xFFFF, 255.99609375},
        {"Q15", 0x12344000, 0.5},  // bits above the format are not part of it
        {"Q31", 0x80000000, -1.0},
        {"UQ0.32", 0xFFFFFFFF, 4294967295.0 / 4294967296.0},
        {"Q63", 0x8000000000000000, -1.0},
    };
    for (const FixedCase& c : cases) {
        FixedPoint f;
        std::string error;
        ASSERT_EQ(ParseFixedPoint(c.format, &f, &error), 0) << c.format << ": " << error;
        EXPECT_DOUBLE_EQ(FixedPointValue(f, c.raw), c.expected) << c.format << " of " << std::hex << c.raw;
    }
}

TEST(FixedPoint, BadFormatsAndRowsTooSmallAreRefused)
{
    FixedPoint f;
    std::string error;
    // Q64 and UQ40.25 are well formed but need 65 bits, one more than a raw value holds; Q63 above
    // just fits.
    for (const char* bad : {"", "Q", "15", "Q1.", "Q.5", "QX", "Q64", "UQ40.25", "Q1.2.3", "Q-1"})
        EXPECT_EQ(ParseFixedPoint(bad, &f, &error), -1) << bad;
    ASSERT_EQ(ParseFixedPoint("Q15", &f, &error), 0);
    // Null means the format fits a row of that many bytes. Q15 takes 16 bits, so two bytes are
    // enough and one is not.
    EXPECT_EQ(CheckFixedPoint(f, 2), nullptr);
    EXPECT_NE(CheckFixedPoint(f, 1), nullptr);
}

TEST(Scaling, FixedPointThenGainAndOffset)
{
    Scaling s;
    s.gain = 0.1;
    s.offset = -40;
    // No format is set yet, so the second argument counts: 650 * 0.1 - 40 = 25.
    EXPECT_DOUBLE_EQ(Scale(s, 650, 0), 25);  // tenths of a degree, offset
    std::string error;
    ASSERT_EQ(ParseFixedPoint("Q15", &s.fixed, &error), 0);
    s.gain = 100;
    s.offset = 0;
    // With a format set, the raw bits are used and the 0 is not: (49152 - 65536) / 32768 = -0.5,
    // times 100.
    EXPECT_DOUBLE_EQ(Scale(s, 0, 0xC000), -50);  // a Q15 of -0.5 as a percentage
}

TEST(ShortestText, ReadsBackToTheSameDouble)
{
    for (double v : {0.1, 1.0 / 3, -2000.0, 1e-300, 25.0, 0.30000000000000004}) {
        const std::string text = ShortestText(v);
        // Exact equality on purpose: EXPECT_DOUBLE_EQ would accept a neighbouring double, such as
        // 0.3 for 0.30000000000000004.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(ShortestText(25.0), "25");
    EXPECT_EQ(ShortestText(NAN), "");
    EXPECT_EQ(ShortestText(INFINITY), "");
}

}  // namespace

/*
 * Checks how packed port settings become termios flags, working on plain structs with no terminal
 * opened. The frame and raw-mode tests start from CookedLine, whose flags mostly oppose the wanted
 * result, run one function on it and mask out the bits of interest. The last test covers the
 * packed settings word itself.
 */
#include <gtest/gtest.h>

#include "serial/line_settings.h"

namespace {

// A line as a freshly opened tty has it: cooked, echoing, with XON/XOFF.
termios CookedLine(tcflag_t extraCflag)
{
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // Seven data bits, parity and two stop bits start set, so a function that only adds bits
    // fails: the default settings must end as CS8 with PARENB and CSTOPB cleared.
    t.c_cflag = CS7 | PARENB | CSTOPB | HUPCL | extraCflag;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

TEST(MakeRawLine, LeavesOnlyTransparentBytesAndTheFlowControlAsFound)
{
    // Both starting values are needed: one catches flow control being switched on, the other
    // catches it being dropped.
    for (tcflag_t flow : {tcflag_t{0}, tcflag_t{CRTSCTS}}) {
        termios t = CookedLine(flow);
        MakeRawLine(&t);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | BRKINT), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_cflag & CRTSCTS, flow);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

struct LineCase {
    PortSettings settings;
    tcflag_t parityBits;  // of PARENB | PARODD
    bool twoStopBits;
    speed_t speed;        // B0: goes through the arbitrary-rate interface
    uint32_t arbitraryRate;
};

class ApplyPortSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ApplyPortSettingsTest, SetsTheRequestedFrame)
{
    const LineCase c = GetParam();
    // With PARENB, CMSPAR turns even and odd into space and mark parity, so it starts set to prove
    // that it is cleared.
    termios t = CookedLine(CRTSCTS | CMSPAR);
    // The nonzero start proves that 0 is written for a standard rate, not merely left in place.
    uint32_t arbitrary = 12345;
    ASSERT_EQ(ApplyPortSettings(c.settings, &t, &arbitrary), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityBits);
    EXPECT_EQ(t.c_cflag & CMSPAR, 0u) << "mark/space parity must not survive";
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(t.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
    EXPECT_EQ(arbitrary, c.arbitraryRate);
    if (c.speed != B0) {
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ApplyPortSettingsTest,
    ::testing::Values(LineCase{DEFAULT_PORT_SETTINGS, 0, false, B115200, 0},
                      LineCase{MakePortSettings(0, PARITY_ODD, STOP_BITS_ONE), PARENB | PARODD, false, B1200, 0},
                      LineCase{MakePortSettings(3, PARITY_EVEN, STOP_BITS_TWO), PARENB, true, B9600, 0},
                      LineCase{MakePortSettings(6, PARITY_NONE, STOP_BITS_TWO), 0, true, B57600, 0},
                      LineCase{MakePortSettings(8, PARITY_EVEN, STOP_BITS_ONE), PARENB, false, B0, 128000},
                      LineCase{MakePortSettings(9, PARITY_ODD, STOP_BITS_TWO), PARENB | PARODD, true, B0, 256000}));

TEST(PortSettingsPacking, FieldsComeBackFromTheirBytes)
{
    const PortSettings s = MakePortSettings(9, PARITY_EVEN, STOP_BITS_TWO);
    EXPECT_EQ(BaudIndexOf(s), 9);
    EXPECT_EQ(DataBitsOf(s), 8);
    EXPECT_EQ(ParityIndexOf(s), PARITY_EVEN);
    EXPECT_EQ(StopBitsIndexOf(s), STOP_BITS_TWO);
    // Each -1 is cut to the byte 0xFF, while the data bits, in the second-lowest byte, stay 08.
    EXPECT_EQ(MakePortSettings(-1, -1, -1), 0xFFFF08FFu) << "no selection gives 255 in each field";
}

}  // namespace

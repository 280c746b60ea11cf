#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "serial/com_port.h"
#include "serial/line_rate.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty()) << "openpty failed";
        ASSERT_TRUE(LetUserOpen(pty.path));
    }

    // Opens the test's port as the unprivileged user in a child; returns
    // the child's exit status: 0 opened, 1 refused with code 1, 2 other.
    int OpenAsUser(const UnprivilegedUser& user) const
    {
        const std::string path = pty.path;
        return RunAsUser(user, [path] {
            ComPort other;
            if (other.Open(path.c_str(), DEFAULT_PORT_SETTINGS) == 0)
                return 0;
            return other.errorCode == COMM_ERR_OPEN ? 1 : 2;
        });
    }

    termios SlaveAttributes() const
    {
        termios t{};
        EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
        return t;
    }

    PtyPair pty;
    ComPort port;
};

TEST_F(ComPortTest, OpenWriteCloseKeepsTheRecordConsistent)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
    EXPECT_EQ(port.isOpen, 1);
    EXPECT_GE(port.handle, 0);
    EXPECT_GE(port.readWake, 0);
    EXPECT_GE(port.writeWake, 0);
    EXPECT_EQ(port.errorCode, COMM_OK);
    EXPECT_STREQ(port.portName, pty.path.c_str());

    const std::vector<uint8_t> request = Pattern(READ_REQUEST_SIZE);
    EXPECT_EQ(port.Write(request.data(), READ_REQUEST_SIZE), READ_REQUEST_SIZE);
    EXPECT_EQ(ReadFor(pty.master, request.size(), 2s), request);

    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.handle, -1);
    EXPECT_EQ(port.isOpen, 0);
    EXPECT_EQ(port.errorCode, COMM_OK);
    EXPECT_STREQ(port.portName, pty.path.c_str());
    EXPECT_EQ(port.Close(), 0) << "closing a closed port is not a failure";
    EXPECT_EQ(port.Write(request.data(), READ_REQUEST_SIZE), 0);
}

TEST_F(ComPortTest, OpenResetsTheReplyAssembler)
{
    port.assembler.state = RX_PAYLOAD;
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    EXPECT_EQ(port.assembler.state, RX_IDLE);
}

// A fresh pty is cooked: it echoes, turns CR into NL, eats ^Q/^S and adds CR
// before NL on output. Every byte value must pass both ways untouched.
TEST_F(ComPortTest, LineIsTransparentBothWays)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    for (uint8_t special : {0x11, 0x13, 0x0D, 0x0A, 0x00, 0x03, 0x04, 0x1A, 0x7F, 0xFF, 0x0D, 0x0A})
        bytes.push_back(special);

    ASSERT_TRUE(WriteAll(pty.master, bytes));
    EXPECT_EQ(ReadFor(port.handle, bytes.size(), 2s), bytes);

    ASSERT_EQ(port.Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    // An echo of the first half would arrive ahead of these bytes.
    EXPECT_EQ(ReadFor(pty.master, bytes.size(), 2s), bytes);
}

struct AppliedCase {
    PortSettings settings;
    uint32_t rate;
    bool twoStopBits;
};

class AppliedSettingsTest : public ComPortTest, public ::testing::WithParamInterface<AppliedCase> {};

// Parity cannot be checked here: a pty forces CS8 and no parity on every
// change. The termios bits for parity are checked in line_settings_test.
TEST_P(AppliedSettingsTest, DriverHoldsTheRequestedLine)
{
    const AppliedCase c = GetParam();
    ASSERT_EQ(port.Open(pty.path.c_str(), c.settings), 0) << CommErrorText(port);
    uint32_t rate = 0;
    ASSERT_EQ(GetLineRate(pty.slave, &rate), 0);
    EXPECT_EQ(rate, c.rate);
    const termios t = SlaveAttributes();
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AppliedSettingsTest,
                         ::testing::Values(AppliedCase{MakePortSettings(0, PARITY_NONE, STOP_BITS_ONE), 1200, false},
                                           AppliedCase{DEFAULT_PORT_SETTINGS, 115200, false},
                                           AppliedCase{MakePortSettings(3, PARITY_EVEN, STOP_BITS_TWO), 9600, true},
                                           AppliedCase{MakePortSettings(8, PARITY_ODD, STOP_BITS_ONE), 128000, false},
                                           AppliedCase{MakePortSettings(9, PARITY_NONE, STOP_BITS_TWO), 256000, true}));

class BadSettingsTest : public ComPortTest, public ::testing::WithParamInterface<PortSettings> {};

TEST_P(BadSettingsTest, RefusedWithCode3AndThePortReleased)
{
    EXPECT_EQ(port.Open(pty.path.c_str(), GetParam()), -1);
    EXPECT_EQ(port.errorCode, COMM_ERR_CONFIG);
    EXPECT_EQ(port.isOpen, 0);
    EXPECT_EQ(port.handle, -1);
    EXPECT_STREQ(port.portName, pty.path.c_str());
    EXPECT_EQ(CommErrorText(port), pty.path + " 无法配置串口");

    // The lock went with the descriptor: another program gets the port.
    ComPort other;
    EXPECT_EQ(other.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(other);
}

constexpr PortSettings WithDataBits(PortSettings s, uint8_t bits) { return (s & ~0xFF00u) | uint32_t{bits} << 8; }

INSTANTIATE_TEST_SUITE_P(Codes, BadSettingsTest,
                         ::testing::Values(MakePortSettings(10, 0, 0), MakePortSettings(-1, 0, 0),
                                           MakePortSettings(7, 3, 0), MakePortSettings(7, -1, 0),
                                           MakePortSettings(7, 0, STOP_BITS_ONE_HALF), MakePortSettings(7, 0, 3),
                                           WithDataBits(DEFAULT_PORT_SETTINGS, 4),
                                           WithDataBits(DEFAULT_PORT_SETTINGS, 9)));

TEST_F(ComPortTest, BusyPortGivesCode1AndLeavesTheHolderWorking)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    ComPort second;
    EXPECT_EQ(second.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), -1);
    EXPECT_EQ(second.errorCode, COMM_ERR_OPEN);
    EXPECT_EQ(second.isOpen, 0);
    EXPECT_EQ(second.handle, -1);
    EXPECT_EQ(CommErrorText(second), pty.path + " 串口被占用或是不存在");

    const std::vector<uint8_t> bytes = Pattern(64);
    EXPECT_EQ(port.Write(bytes.data(), 64), 64);
    EXPECT_EQ(ReadFor(pty.master, 64, 2s), bytes);

    ASSERT_EQ(port.Close(), 0);
    EXPECT_EQ(second.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(second);
}

struct NameCase {
    const char* label;
    std::string name;
    bool keepsPrevious;  // the refused name is not stored
};

class NameTest : public ComPortTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, RefusedWithCode1)
{
    const std::string previous = "/dev/tavrin-no-such-tty0";
    ASSERT_EQ(port.Open(previous.c_str(), DEFAULT_PORT_SETTINGS), -1);
    ASSERT_EQ(port.errorCode, COMM_ERR_OPEN);

    const NameCase c = GetParam();
    port.errorCode = COMM_OK;
    EXPECT_EQ(port.Open(c.name.c_str(), DEFAULT_PORT_SETTINGS), -1);
    EXPECT_EQ(port.errorCode, COMM_ERR_OPEN);
    EXPECT_EQ(port.isOpen, 0);
    EXPECT_EQ(port.handle, -1);
    const std::string shown = c.keepsPrevious ? previous : c.name;
    EXPECT_STREQ(port.portName, shown.c_str());
    EXPECT_EQ(CommErrorText(port), shown + " 串口被占用或是不存在");
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(NameCase{"empty", "", true}, NameCase{"three", "COM", true},
                                           NameCase{"tooLong", "/dev/" + std::string(251, 'x'), true},
                                           NameCase{"missing", "/dev/tavrin-missing-tty", false},
                                           NameCase{"directory", "/dev/pts", false},
                                           NameCase{"notATerminal", "/dev/null", false},
                                           NameCase{"longestMissing", "/dev/" + std::string(250, 'y'), false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ComPortName, ShortNameBeforeAnyAttemptShowsCom)
{
    ComPort port;
    EXPECT_EQ(port.Open("COM", DEFAULT_PORT_SETTINGS), -1);
    EXPECT_EQ(CommErrorText(port), "COM 串口被占用或是不存在");
}

TEST(CommErrorTextTest, EveryCodeHasItsWords)
{
    const std::pair<int32_t, const char*> cases[] = {
        {COMM_OK, "串口无误"},
        {COMM_ERR_OPEN, "串口被占用或是不存在"},
        {COMM_ERR_SETUP, "无法初始化串口"},
        {COMM_ERR_CONFIG, "无法配置串口"},
        {COMM_ERR_READ_EVENT, "重叠读创建事件对象失败"},
        {COMM_ERR_WRITE_EVENT, "重叠写创建事件对象失败"},
        {COMM_ERR_CLOSE, "串口无法关闭"},
        {6, "未知串口错误"},
        {99, "未知串口错误"},
        {-1, "未知串口错误"},
    };
    ComPort port;
    std::strcpy(port.portName, "/dev/ttyACM3");
    for (const auto& [code, words] : cases) {
        port.errorCode = code;
        EXPECT_EQ(CommErrorText(port), std::string("/dev/ttyACM3 ") + words) << "code " << code;
    }
}

TEST_F(ComPortTest, FailedCloseGivesCode100AndForgetsTheDescriptor)
{
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    close(port.handle);  // pulled from under the port
    EXPECT_EQ(port.Close(), -1);
    EXPECT_EQ(port.errorCode, COMM_ERR_CLOSE);
    EXPECT_EQ(port.systemError, EBADF);
    EXPECT_EQ(CommErrorText(port), pty.path + " 串口无法关闭");
    EXPECT_EQ(port.handle, -1);
    EXPECT_EQ(port.isOpen, 0);
    // Nothing of the lost descriptor keeps a normal user out (root would
    // pass a stale exclusive flag unnoticed).
    EXPECT_EQ(OpenAsUser(user), 0);
    EXPECT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
}

// kill -9 runs no clean-up: what the port set on the terminal must not
// outlive the holder, since the terminal itself lives on (here the test
// holds both ends, as the simulator or a socat pair would).
TEST_F(ComPortTest, KilledHolderLeavesThePortToNormalUsers)
{
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    const std::string path = pty.path;
    const pid_t holder = StartHolderAsUser(user, [path] {
        static ComPort held;  // never closed: the child dies holding it
        return held.Open(path.c_str(), DEFAULT_PORT_SETTINGS) == 0 ? 0 : 1;
    });
    ASSERT_GT(holder, 0) << "the holder could not open the port";
    EXPECT_EQ(OpenAsUser(user), 1) << "the living holder's lock keeps others out";
    KillAndReap(holder);
    EXPECT_EQ(OpenAsUser(user), 0) << "the port stayed locked after its holder was killed";
}

struct BusyCase {
    const char* label;
    bool holderIsUser;  // else the test's own process holds the port
    bool secondIsUser;  // else the test's own process tries the second open
};

class BusyForEveryoneTest : public ComPortTest, public ::testing::WithParamInterface<BusyCase> {};

// The lock keeps out a second Tavrin whoever runs either, root included.
TEST_P(BusyForEveryoneTest, SecondOpenRefusedWithCode1)
{
    const BusyCase c = GetParam();
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    const std::string path = pty.path;
    pid_t holder = -1;
    if (c.holderIsUser) {
        holder = StartHolderAsUser(user, [path] {
            static ComPort held;
            return held.Open(path.c_str(), DEFAULT_PORT_SETTINGS) == 0 ? 0 : 1;
        });
        ASSERT_GT(holder, 0) << "the holder could not open the port";
    } else {
        ASSERT_EQ(port.Open(path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
    }
    if (c.secondIsUser) {
        EXPECT_EQ(OpenAsUser(user), 1);
    } else {
        ComPort second;
        EXPECT_EQ(second.Open(path.c_str(), DEFAULT_PORT_SETTINGS), -1);
        EXPECT_EQ(second.errorCode, COMM_ERR_OPEN);
    }
    KillAndReap(holder);
}

INSTANTIATE_TEST_SUITE_P(Holders, BusyForEveryoneTest,
                         ::testing::Values(BusyCase{"userAfterSelf", false, true},
                                           BusyCase{"selfAfterUser", true, false},
                                           BusyCase{"userAfterUser", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ComPortTest, SecondOpenClosesTheFirstPort)
{
    PtyPair other;
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    ASSERT_EQ(port.Open(other.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    ComPort next;
    EXPECT_EQ(next.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << "the first port is still held";
}

TEST_F(ComPortTest, WriteToAFullDriverQueueGivesUpWhenCancelled)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    // Nobody reads the master: the write blocks once the pty's buffers fill.
    std::vector<uint8_t> flood(1 << 20, 0x55);
    std::atomic<bool> returned{false};
    bool drained = false;
    std::thread canceller([&] {
        // A cancel that comes before the write has started waiting is
        // forgotten by it, so keep cancelling until it returns. Should it
        // not give up, the bytes are read off after a while so that it ends
        // anyway, whole, and the test fails instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!returned.load() && std::chrono::steady_clock::now() < giveUp) {
            port.CancelWrite();
            std::this_thread::sleep_for(20ms);
        }
        while (!returned.load()) {
            drained = true;
            ReadAvailable(pty.master);
            std::this_thread::sleep_for(1ms);
        }
    });
    const int32_t taken = port.Write(flood.data(), static_cast<int32_t>(flood.size()));
    returned = true;
    canceller.join();
    EXPECT_FALSE(drained) << "the write did not give up when cancelled";
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<int32_t>(flood.size()));
}

// A cancel meant for an earlier write, made while no write waited, must not
// end the next write that has to wait: it is forgotten, and that write
// finishes whole once the reader drains the line.
TEST_F(ComPortTest, CancelFromBeforeAWriteDoesNotEndIt)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    const std::vector<uint8_t> small = Pattern(READ_REQUEST_SIZE);
    port.CancelWrite();
    EXPECT_EQ(port.Write(small.data(), READ_REQUEST_SIZE), READ_REQUEST_SIZE) << "a write taken whole at once";
    port.CancelWrite();
    std::vector<uint8_t> flood(1 << 20, 0x55);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);  // long enough for the write to be waiting
        while (!returned.load()) {
            ReadAvailable(pty.master);
            std::this_thread::sleep_for(1ms);
        }
    });
    const int32_t taken = port.Write(flood.data(), static_cast<int32_t>(flood.size()));
    returned = true;
    reader.join();
    EXPECT_EQ(taken, static_cast<int32_t>(flood.size())) << "a stale cancel ended the write";
}

// A pulled adapter, played by closing the master.
TEST_F(ComPortTest, LostDeviceRefusesWritesAndClosesCleanly)
{
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    pty.CloseMaster();
    const std::vector<uint8_t> request = Pattern(READ_REQUEST_SIZE);
    EXPECT_EQ(port.Write(request.data(), READ_REQUEST_SIZE), 0);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), -1) << "the device is gone";
    EXPECT_EQ(port.errorCode, COMM_ERR_OPEN);

    PtyPair back;
    ASSERT_EQ(port.Open(back.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
    EXPECT_EQ(port.Write(request.data(), READ_REQUEST_SIZE), READ_REQUEST_SIZE);
    EXPECT_EQ(ReadFor(back.master, request.size(), 2s), request);
}

}  // namespace

// tavrin-cli read against the board variant of the demo firmware running on
// QEMU's stm32vldiscovery: the firmware's own responder answers through a
// real UART model, and the variables move by the firmware's own code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../sim/child_process.h"
#include "demo_extremes.h"
#include "protocol/frame.h"
#include "qemu_board.h"
#include "qemu_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kMovingVariables = {
    "tick_count", "uptime_seconds", "loop_count", "led_state", "operating_mode", "adc_raw",
    "sine_index", "sine_value",     "temperature_c", "error_flags", "sample_window", "motor", "trace_head"};

// Never written by the firmware: equal to the image however long it runs.
const std::vector<std::string> kConstants = {"boot_signature", "sine_table", "firmware_version", "motor_defaults"};

class QemuEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(board_.Start(BoardElfPath()), 0) << board_.Error(); }

    QemuBoard board_;
    const ElfImage32 image_{BoardElfPath()};
};

TEST_F(QemuEndToEnd, EveryDemoVariableIsShownAndTheConstantsEqualTheImage)
{
    const Symbol trace = Lookup("trace_buffer");
    ASSERT_EQ(trace.size, 600u) << "the trace no longer needs more than one reply frame";
    std::vector<std::string> targets = kMovingVariables;
    targets.insert(targets.end(), kConstants.begin(), kConstants.end());
    targets.push_back(trace.name);

    const ProcessResult r = RunProcess(ReadCommand(board_.Port(), targets));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

    for (const std::string& name : kConstants) {
        const Symbol s = Lookup(name);
        EXPECT_EQ(ShownBytes(r.out, s), image_.At(s.address, s.size)) << name;
    }
    // Anchors from the firmware's source, in case image and reading agree on
    // something wrong.
    EXPECT_EQ(Number(ShownBytes(r.out, Lookup("boot_signature"))), 0xC0DEFEEDu);
    EXPECT_NE(r.out.find("64 65 6D 6F 2D 66 77 20 \n31 2E 32 2E 30 00 00 00 \n"), std::string::npos)
        << "firmware_version is \"demo-fw 1.2.0\"";

    // The moving ones hold what the firmware's update code can produce.
    const uint32_t ticks = Number(ShownBytes(r.out, Lookup("tick_count")));
    EXPECT_GT(ticks, 0u) << "SysTick is not running";
    const uint32_t uptime = Number(ShownBytes(r.out, Lookup("uptime_seconds")));
    EXPECT_TRUE(uptime == ticks / 1000 || uptime == ticks / 1000 + 1) << uptime << " s at tick " << ticks;
    EXPECT_GT(Number(ShownBytes(r.out, Lookup("loop_count"))), 0u) << "the main loop never ran an update";
    EXPECT_LE(Number(ShownBytes(r.out, Lookup("led_state"))), 1u);
    const uint32_t mode = Number(ShownBytes(r.out, Lookup("operating_mode")));
    EXPECT_TRUE(mode >= 1 && mode <= 3) << mode;
    EXPECT_LE(Number(ShownBytes(r.out, Lookup("adc_raw"))), 0x0FFFu);
    const uint32_t index = Number(ShownBytes(r.out, Lookup("sine_index")));
    EXPECT_LT(index, 64u);
    const Bytes table = image_.At(Lookup("sine_table").address, 128);
    const Bytes sine = ShownBytes(r.out, Lookup("sine_value"));
    EXPECT_NE(std::search(table.begin(), table.end(), sine.begin(), sine.end()), table.end())
        << "sine_value is not an entry of sine_table";
    const uint32_t head = Number(ShownBytes(r.out, Lookup("trace_head")));
    EXPECT_TRUE(head < 600 && head % 4 == 0) << head;
    EXPECT_EQ(ShownBytes(r.out, Lookup("sample_window")).size(), 16u);
    EXPECT_EQ(ShownBytes(r.out, Lookup("motor")).size(), 16u);

    // The trace, read in pieces: one record of four bytes (tick / 10, mode,
    // motor state, ADC high byte) every 10 ticks.
    const Bytes records = ShownBytes(r.out, trace);
    ASSERT_EQ(records.size(), trace.size);
    const bool wrapped = Number(ShownBytes(r.out, Lookup("error_flags"))) & (1u << 8);
    const uint32_t written = wrapped ? trace.size : head;
    EXPECT_GT(written, 0u) << "no trace record yet at tick " << ticks;
    for (uint32_t at = 0; at + 4 <= written; at += 4) {
        EXPECT_TRUE(records[at + 1] >= 1 && records[at + 1] <= 3) << "mode in the record at " << at;
        EXPECT_LE(records[at + 2], 3) << "motor state in the record at " << at;
        // A pass of the main loop that comes late skips that record, so the
        // tick numbers grow but need not count by one (nor wrap this early).
        if (!wrapped && ticks < 2560 && at >= 4) {
            EXPECT_GT(records[at], records[at - 4]) << "record at " << at;
        }
    }
}

// Requests written as fast as the terminal takes them, while the replies are
// read as they come: every one must come back, in order, as a sound frame
// with the image's bytes.
TEST_F(QemuEndToEnd, ThousandBackToBackRequestsAllGetValidReplies)
{
    const std::vector<Symbol> asked = {Lookup("boot_signature"), Lookup("firmware_version"), Lookup("sine_table"),
                                       Lookup("motor_defaults")};
    constexpr int kRequests = 1000;
    std::vector<uint8_t> requests;
    std::vector<const Symbol*> order;
    for (int i = 0; i < kRequests; ++i) {
        const Symbol& s = asked[i % asked.size()];
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(static_cast<uint16_t>(s.size), s.address, request);
        requests.insert(requests.end(), request, request + READ_REQUEST_SIZE);
        order.push_back(&s);
    }
    size_t expectedBytes = 0;
    for (const Symbol* s : order)
        expectedBytes += FRAME_OVERHEAD + 4 + s->size;

    const int fd = board_.Terminal();
    std::vector<uint8_t> received;
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (received.size() < expectedBytes && Clock::now() < deadline) {
        pollfd p = {fd, static_cast<short>(POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0};
        ASSERT_GE(poll(&p, 1, 1000), 0);
        if ((p.revents & POLLOUT) && sent < requests.size()) {
            const ssize_t n = write(fd, requests.data() + sent, requests.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        if (p.revents & POLLIN) {
            uint8_t buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                received.insert(received.end(), buffer, buffer + n);
        }
    }
    ASSERT_EQ(sent, requests.size());
    ASSERT_EQ(received.size(), expectedBytes) << "not every request was answered within 30 s";

    size_t at = 0;
    int bad = 0;
    for (int i = 0; i < kRequests && bad < 5; ++i) {
        const Symbol& s = *order[i];
        const size_t length = FRAME_OVERHEAD + 4 + s.size;
        const std::string problem = CheckReadReplyFrame(received.data() + at, length, static_cast<uint16_t>(s.size));
        const Bytes data(received.begin() + at + 12, received.begin() + at + 12 + s.size);
        if (!problem.empty() || data != image_.At(s.address, s.size)) {
            ADD_FAILURE() << "reply " << i << " (" << s.name << "): " << (problem.empty() ? "wrong bytes" : problem);
            ++bad;
        }
        at += length;
    }
}

// The largest read of one reply frame, and one that takes two requests.
TEST_F(QemuEndToEnd, LongReadsEqualTheFlashImage)
{
    constexpr uint32_t kFlash = 0x08000000;
    for (const uint32_t size : {static_cast<uint32_t>(MAX_READ_REPLY_DATA), 600u}) {
        const ProcessResult r = RunProcess({CliPath(), "read", "--port", board_.Port(), AddressTarget(kFlash, size)});
        ASSERT_EQ(r.exitCode, 0) << size << " bytes: " << r.err << r.out;
        EXPECT_EQ(ShownBytes(r.out, HeadOf("0x8000000", size, kFlash), size), image_.At(kFlash, size)) << size;
    }
}

// The board's responder takes writes to the demo's variables only: the UART
// driver's ring beside them and flash are refused by the firmware itself
// (no --elf, so tavrin-cli sends them), and the line keeps working.
TEST_F(QemuEndToEnd, WritesReachTheVariablesOnly)
{
    const Symbol signature = Lookup("boot_signature");
    ProcessResult r = RunProcess({CliPath(), "write", "--port", board_.Port(), "--elf", BoardElfPath(),
                                  "boot_signature", "0x12345678"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    struct Refused {
        const char* what;
        uint32_t address;
    };
    for (const Refused& c : {Refused{"the UART driver's receive ring", Lookup("rx_ring").address},
                             Refused{"flash", 0x08000000u}}) {
        r = RunProcess({CliPath(), "write", "--port", board_.Port(), AddressTarget(c.address, 4), "00000000"});
        EXPECT_EQ(r.exitCode, 4) << c.what << ": " << r.err;
    }
    r = RunProcess(ReadCommand(board_.Port(), {"boot_signature"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Number(ShownBytes(r.out, signature)), 0x12345678u);
}

// Every writable demo variable at each of its extremes, written while the
// board's firmware runs (a trace_head past the buffer's end once made it
// write beyond it): the board must still answer and its tick still move.
TEST_F(QemuEndToEnd, EveryWritableVariableAtItsExtremesLeavesTheFirmwareRunning)
{
    for (const std::string& name : kWritableDemoVariables) {
        const Symbol s = Lookup(name);
        for (const Bytes& bytes : ExtremeBytes(s.size)) {
            for (const RawWrite& w : RawWrites(s.address, bytes)) {
                // The firmware moves some of them at once: what it holds
                // afterwards is not the point here.
                const ProcessResult r =
                    RunProcess({CliPath(), "write", "--port", board_.Port(), "--no-verify", w.target, w.hex});
                ASSERT_EQ(r.exitCode, 0) << name << " " << w.target << " = " << w.hex << ": " << r.err;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));  // a few trace records
        }
    }
    const Symbol ticks = Lookup("tick_count");
    ProcessResult r = RunProcess(ReadCommand(board_.Port(), {"tick_count"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const uint32_t first = Number(ShownBytes(r.out, ticks));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = RunProcess(ReadCommand(board_.Port(), {"tick_count"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Number(ShownBytes(r.out, ticks)), first) << "the board's tick has stopped";
}

// tavrin-cli leaves the line settings it found, or its own (VMIN = 0), on
// the terminal the launcher holds; round trips through the held terminal
// still work afterwards.
TEST_F(QemuEndToEnd, HeldTerminalStillAnswersAfterACliSession)
{
    const ProcessResult r = RunProcess(ReadCommand(board_.Port(), {"boot_signature"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Symbol s = Lookup("firmware_version");
    Bytes data;
    std::string error;
    ASSERT_EQ(ReadMemoryRoundTrip(board_.Terminal(), s.address, static_cast<uint16_t>(s.size), 5000, &data, &error),
              0)
        << error;
    EXPECT_EQ(data, image_.At(s.address, s.size));
}

TEST_F(QemuEndToEnd, QemuKilledDuringALongReadGivesTheLostDeviceExit)
{
    // Far more reads than can finish before QEMU goes (508 bytes each), and a
    // reply timeout longer than the wait below: only noticing the lost
    // device ends the command in time.
    std::vector<std::string> targets(3000, AddressTarget(0x08000000, MAX_READ_REPLY_DATA));
    std::vector<std::string> argv = {CliPath(), "read", "--port", board_.Port(), "--timeout", "60000"};
    argv.insert(argv.end(), targets.begin(), targets.end());
    RunningChild cli = StartChild(argv);
    ASSERT_GT(cli.pid, 0);
    std::string output;
    // A few replies first, so that QEMU goes in the middle of the run.
    const bool answered = ReadUntil(cli.out, "Value List:\n", 2, 10000, &output);
    board_.Stop();
    const int exitCode = WaitExit(cli.pid, 10000);
    close(cli.out);
    ASSERT_TRUE(answered) << output;
    EXPECT_EQ(exitCode, 2) << (exitCode == -1 ? "tavrin-cli still ran 10 s after QEMU was killed" : output);
}

// Whatever the probing took, the caller starts on a quiet line: no reply to
// an earlier probe arrives after Start() has returned, and the first request
// gets its own answer.
TEST(QemuLauncher, StartLeavesNoStaleReplyOnTheLine)
{
    QemuBoard board;
    ASSERT_EQ(board.Start(BoardElfPath()), 0) << board.Error();
    pollfd p = {board.Terminal(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "bytes arrived after start-up";
    const Symbol s = Lookup("boot_signature");
    Bytes data;
    std::string error;
    ASSERT_EQ(ReadMemoryRoundTrip(board.Terminal(), s.address, 4, 5000, &data, &error), 0) << error;
    EXPECT_EQ(Number(data), 0xC0DEFEEDu);
}

// The launcher's promise that nothing outlives the process that started
// QEMU, even one that dies without running a destructor.
TEST(QemuLauncher, QemuEndsWhenItsStarterIsKilled)
{
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        QemuBoard board;
        pid_t qemu = board.Start(BoardElfPath()) == 0 ? board.Pid() : -1;
        (void)!write(pipeFds[1], &qemu, sizeof qemu);
        raise(SIGKILL);
    }
    close(pipeFds[1]);
    pid_t qemu = -1;
    pollfd p = {pipeFds[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 40000), 1);
    ASSERT_EQ(read(pipeFds[0], &qemu, sizeof qemu), static_cast<ssize_t>(sizeof qemu));
    close(pipeFds[0]);
    int status = 0;
    waitpid(starter, &status, 0);
    ASSERT_GT(qemu, 0) << "the starter could not start QEMU";

    // QEMU was our grandchild: once dead, it is reaped by whoever adopted
    // it, or lingers as a zombie, which counts as gone.
    auto alive = [qemu] {
        std::ifstream stat("/proc/" + std::to_string(qemu) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state))
            return false;
        return state != "Z" && state != "X";
    };
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (alive() && Clock::now() < deadline)
        usleep(20 * 1000);
    EXPECT_FALSE(alive()) << "QEMU " << qemu << " outlived the process that started it";
    if (alive())
        kill(qemu, SIGKILL);
}

// The script behind `scripts/run.sh --qemu`: the command it runs reaches the
// firmware through {port}, and QEMU is gone once it returns.
TEST(QemuLauncher, ScriptRunsTheCommandOnTheBoardAndStopsQemu)
{
    const ProcessResult r = RunProcess({std::string(TAVRIN_SOURCE_DIR) + "/scripts/qemu.sh", TAVRIN_BINARY_DIR,
                                        CliPath(), "read", "--port", "{port}", "--elf", BoardElfPath(),
                                        "boot_signature"},
                                       40000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Symbol s = Lookup("boot_signature");
    EXPECT_EQ(r.out, HeadOf(s.name, s.size, s.address) + ",= 0xC0DEFEED\n");
    const size_t at = r.err.find("QEMU pid ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string pid = std::to_string(std::stol(r.err.substr(at + 9)));
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string self, name, state;
    const bool running = static_cast<bool>(stat >> self >> name >> state) && state != "Z";
    EXPECT_FALSE(running) << "QEMU " << pid << " still runs after the script returned";
}

}  // namespace

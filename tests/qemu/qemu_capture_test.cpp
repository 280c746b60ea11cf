// tavrin-cli capture against the board variant of the demo firmware on QEMU:
// the recorder runs from the board's 10 kHz SysTick, and every trigger
// condition at every pre-trigger share must give the waveform whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "qemu_board.h"
#include "wave_oracle.h"

namespace {

constexpr uint64_t kBoardPeriodNs = 100000;   // 10 kHz
constexpr uint32_t kBoardCapacity = 4096 / 28;  // the six wave channels take 7 words

class QemuCapture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(board_.Start(BoardElfPath()), 0) << board_.Error(); }

    ProcessResult Capture(const TriggerCase& c, uint32_t pre, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {CliPath(), "capture", "--port", board_.Port(), "--elf", BoardElfPath()};
        argv.insert(argv.end(), kWaveChannels.begin(), kWaveChannels.end());
        argv.insert(argv.end(), {"--trigger", std::string(c.channel) + " " + c.op + " " + c.value, "--pre",
                                 std::to_string(pre)});
        argv.insert(argv.end(), more.begin(), more.end());
        return RunProcess(argv, 30000);
    }

    QemuBoard board_;
};

TEST_F(QemuCapture, EveryTriggerAtEveryPreTriggerShareMatchesTheWaveform)
{
    for (const TriggerCase& c : kTriggerCases) {
        for (uint32_t pre : {0u, 25u, 50u, 100u}) {
            SCOPED_TRACE(std::string(c.channel) + " " + c.op + " " + c.value + ", pre " + std::to_string(pre));
            const ProcessResult r = Capture(c, pre);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(CheckWaveCapture(r.out, r.err, c, pre, 1, kBoardPeriodNs, kBoardCapacity), "");
        }
    }
}

TEST_F(QemuCapture, NoTriggerBeforeTheTimeoutIsStatusSix)
{
    const ProcessResult r = Capture({"wave_triangle", ">", "600"}, 50, {"--timeout", "0.5"});
    EXPECT_EQ(r.exitCode, 6) << r.err;
    // The recorder was stopped on the way out: a capture right after works.
    const TriggerCase c{"wave_triangle", "==", "5"};
    const ProcessResult again = Capture(c, 50);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(CheckWaveCapture(again.out, again.err, c, 50, 1, kBoardPeriodNs, kBoardCapacity), "");
}

}  // namespace

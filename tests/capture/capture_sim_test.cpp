// tavrin-cli capture against tavrin-sim on the demo firmware, whose recorder
// the simulator steps at 20 kHz: every trigger condition at every
// pre-trigger share, checked sample by sample against the waveform, and the
// command's exit statuses.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "wave_oracle.h"

namespace {

constexpr uint64_t kSimPeriodNs = 50000;              // 20 kHz
// The division drops the 16 bytes left over, giving 292 samples.
constexpr uint32_t kDemoCapacity = 8192 / 28;  // the six wave channels take 7 words

// Asks for all the wave channels, whichever one triggers, so that the check can compare complete
// samples. The trigger's channel, operator and value form a single argument with spaces in it.
std::vector<std::string> CaptureCommand(const std::string& port, const TriggerCase& c, uint32_t pre)
{
    std::vector<std::string> argv = {CliPath(), "capture", "--port", port, "--elf", DemoElfPath()};
    argv.insert(argv.end(), kWaveChannels.begin(), kWaveChannels.end());
    argv.insert(argv.end(), {"--trigger", std::string(c.channel) + " " + c.op + " " + c.value, "--pre",
                             std::to_string(pre)});
    return argv;
}

TEST(CaptureSim, EveryTriggerAtEveryPreTriggerShareMatchesTheWaveform)
{
    // One simulator serves every case, so the recorder must also accept a new arm after each
    // finished capture.
    SimProcess sim({}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    for (const TriggerCase& c : kTriggerCases) {
        // 0 and 100 are the ends of the range, where the trigger has the fewest and the most
        // samples before it.
        for (uint32_t pre : {0u, 25u, 50u, 100u}) {
            SCOPED_TRACE(std::string(c.channel) + " " + c.op + " " + c.value + ", pre " + std::to_string(pre));
            const ProcessResult r = RunProcess(CaptureCommand(sim.Port(), c, pre));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The check returns a description of the first thing wrong, and an empty string when
            // the capture matches.
            EXPECT_EQ(CheckWaveCapture(r.out, r.err, c, pre, 1, kSimPeriodNs, kDemoCapacity), "");
        }
    }
}

TEST(CaptureSim, DecimationKeepsEveryNthStepAndStretchesTime)
{
    SimProcess sim({}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const TriggerCase c{"wave_triangle", "falls", "-7"};
    std::vector<std::string> argv = CaptureCommand(sim.Port(), c, 50);
    // Keeping every third step makes the samples 3 * 50000 = 150000 ns apart, while their number
    // stays at the buffer's capacity.
    argv.insert(argv.end(), {"--decimate", "3"});
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CheckWaveCapture(r.out, r.err, c, 50, 3, kSimPeriodNs, kDemoCapacity), "");
}

TEST(CaptureSim, ConfigurableStepRateIsDeclaredToTheHost)
{
    // Only the simulator is given the rate, so the command has to learn it from the target. At
    // 40000 steps a second the period is 25000 ns, the value checked below.
    SimProcess sim({"--recorder-rate", "40000"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const TriggerCase c{"wave_triangle", "==", "77"};
    const ProcessResult r = RunProcess(CaptureCommand(sim.Port(), c, 25));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CheckWaveCapture(r.out, r.err, c, 25, 1, 25000, kDemoCapacity), "");
}

// One run of the command: how its simulator is started, what it is asked, and the status and
// message expected.
struct ExitCase {
    const char* what;
    std::vector<std::string> simOptions;
    std::vector<std::string> arguments;  // after --port and --elf
    int exitCode;
    const char* message;  // a part of standard error
};

TEST(CaptureSim, ExitStatusesSayWhatWentWrong)
{
    // The first two cases rely on wave_triangle staying at or below 600, so the trigger never
    // comes: normal mode then ends with status 6, and auto mode captures and ends with 0. Refused
    // arguments give 1, and a target that does not answer the arming gives 3.
    const std::vector<ExitCase> cases = {
        {"no trigger in time", {}, {"wave_triangle", "--trigger", "wave_triangle > 600", "--timeout", "0.3"}, 6,
         "no trigger within"},
        {"auto mode captures anyway", {}, {"wave_triangle", "--trigger", "wave_triangle > 600", "--mode", "auto",
         "--timeout", "0.2"}, 0, "captured anyway"},
        {"a channel of 3 bytes", {}, {"0x20000000:3", "--trigger", "0x20000000:3 == 1"}, 1, "1, 2, 4 or 8"},
        {"a channel outside the RAM", {}, {"0x08000000:4", "--trigger", "0x08000000:4 == 1"}, 1, "outside the RAM"},
        {"changes on a float", {}, {"wave_level", "--trigger", "wave_level changes 1"}, 1, "integer channel"},
        {"a mask wider than the channel", {}, {"wave_bits", "--trigger", "wave_bits all-set 0x100"}, 1, "does not fit"},
        {"an unknown operator", {}, {"wave_bits", "--trigger", "wave_bits ~ 1"}, 1, "unknown trigger operator"},
        {"a pre-trigger share above 100", {}, {"wave_bits", "--trigger", "wave_bits == 1", "--pre", "101"}, 1, "--pre"},
        {"a decimation of 0", {}, {"wave_bits", "--trigger", "wave_bits == 1", "--decimate", "0"}, 1, "--decimate"},
        {"nine channels", {}, {"wave_count", "wave_triangle", "wave_bits", "wave_level", "wave_glitch", "wave_fine",
         "tick_count", "adc_raw", "sine_value", "--trigger", "wave_bits == 1"}, 1, "1 to 8 channels"},
        {"a target that ignores writes", {"--no-writes"}, {"wave_bits", "--trigger", "wave_bits == 1",
         "--reply-timeout", "200"}, 3, "arming"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own simulator, since the options differ and a case may leave the
        // recorder armed.
        SimProcess sim(c.simOptions, DemoElfPath());
        ASSERT_FALSE(sim.Port().empty());
        std::vector<std::string> argv = {CliPath(), "capture", "--port", sim.Port(), "--elf", DemoElfPath()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Checking the message as well tells apart the many cases that share status 1.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(CaptureSim, PortThatCannotBeOpenedIsStatusTwo)
{
    // No simulator is needed here, because the command stops at opening the port.
    const ProcessResult r = RunProcess({CliPath(), "capture", "--port", "/dev/nonexistent-tty", "--elf",
                                        DemoElfPath(), "wave_bits", "--trigger", "wave_bits == 1"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
}

TEST(CaptureSim, FirmwareWithoutARecorderIsStatusOneWithHowToAddOne)
{
    const std::string elf = std::string(TAVRIN_SOURCE_DIR) + "/tests/elf/fixtures/firmware_dwarf2.elf";
    // /dev/null is no serial port, so status 1 instead of 2 shows that the missing recorder is
    // reported ahead of any trouble with the port.
    const ProcessResult r =
        RunProcess({CliPath(), "capture", "--port", "/dev/null", "--elf", elf, "0x20000000:4", "--trigger",
                    "0x20000000:4 == 1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("no recorder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("recorder_step()"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("docs/recorder.md"), std::string::npos) << r.err;
}

// The simulator goes away while the command waits for the trigger: a clear
// message and status 2, no CSV.
TEST(CaptureSim, LinkLostMidCaptureIsStatusTwoAndNoCapture)
{
    SimProcess sim({}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    ProcessResult r;
    // RunProcess returns only when the command has ended, so it runs in a thread while this one
    // stops the simulator. r is read only after the join, which keeps the two threads from using
    // it at once.
    std::thread capture([&] {
        r = RunProcess({CliPath(), "capture", "--port", sim.Port(), "--elf", DemoElfPath(), "wave_triangle",
                        "--trigger", "wave_triangle > 600", "--timeout", "5"});
    });
    // Half a second lets the command arm the recorder and begin waiting. Its 5 second timeout is
    // far from over, so a timeout cannot be what ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // SIGKILL cannot be caught, so the simulator gets no chance to end the link in an orderly way.
    sim.Terminate(SIGKILL);
    capture.join();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // Standard output must stay empty, so that a script never takes part of a capture for a whole
    // one.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tavrin-cli capture: "), std::string::npos) << r.err;
}

}  // namespace

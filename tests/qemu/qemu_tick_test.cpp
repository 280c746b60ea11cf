// The board's SysTick against the host's clock, read with tavrin-cli. Run
// alone (RUN_SERIAL): an emulator starved of the host's processors for more
// than a millisecond merges tick interrupts, and the test command's own
// parallel load would measure that instead of the firmware's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../sim/child_process.h"
#include "qemu_board.h"
#include "qemu_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(QemuTick, TickCountAdvancesAtOneKilohertzOfWallTime)
{
    QemuBoard board;
    ASSERT_EQ(board.Start(BoardElfPath()), 0) << board.Error();
    const Symbol tick = Lookup("tick_count");
    // Each reading happened somewhere inside its command's run; the middle
    // of the run is the estimate, off by at most half the run.
    auto reading = [&](double* seconds) {
        const auto before = Clock::now();
        const ProcessResult r = RunProcess(ReadCommand(board.Port(), {"tick_count"}));
        const auto after = Clock::now();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        *seconds = std::chrono::duration<double>((before - Clock::time_point()) + (after - before) / 2).count();
        return Number(ShownBytes(r.out, tick));
    };
    double t0 = 0, t1 = 0;
    const uint32_t first = reading(&t0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint32_t second = reading(&t1);
    const double rate = (second - first) / (t1 - t0);
    EXPECT_GT(rate, 900.0) << second - first << " ticks in " << t1 - t0 << " s";
    EXPECT_LT(rate, 1100.0) << second - first << " ticks in " << t1 - t0 << " s";
}

}  // namespace

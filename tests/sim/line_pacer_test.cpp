// The simulator's line pacing: absolute times from the bits carried.
#include <gtest/gtest.h>

#include "line_pacer.h"

namespace {

using Clock = LinePacer::Clock;
using std::chrono::nanoseconds;

TEST(LinePacerTest, BytesQueueBehindEachOtherAndIdleRestartsTheClock)
{
    struct Step {
        int64_t atNs;     // when the bytes are handed over, from the start
        size_t count;
        int64_t doneNs;   // when their last bit is through
    };
    struct Case {
        uint32_t rate, bits;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // 115200 baud 8N1: 18 bytes take 180 bits = 1562500 ns.
        {115200, 10, {{0, 18, 1562500}, {100, 18, 3125000}, {5000000, 1, 5086805}}},
        // 9600 baud with parity: 11 bits a byte.
        {9600, 11, {{0, 1, 1145833}, {1145833, 1, 2291666}}},
        // 921600 baud: a byte is 10850 ns; a burst handed over at once.
        {921600, 10, {{0, 36, 390625}}},
    };
    for (const Case& c : cases) {
        LinePacer pacer(c.rate, c.bits);
        const Clock::time_point start = Clock::now();
        for (const Step& s : c.steps) {
            const Clock::time_point done = pacer.Carry(start + nanoseconds(s.atNs), s.count);
            EXPECT_EQ((done - start).count(), s.doneNs) << c.rate << " at " << s.atNs;
        }
    }
}

// A million bytes back to back end exactly where the rate puts them: the
// times are computed from the total, not summed byte by byte.
TEST(LinePacerTest, NoDriftOverAMillionBytes)
{
    LinePacer pacer(921600, 10);
    const Clock::time_point start = Clock::now();
    Clock::time_point done{};
    for (int i = 0; i < 1000000; ++i)
        done = pacer.Carry(start, 1);
    EXPECT_EQ((done - start).count(), 10000000ll * 1000000000ll / 921600);
}

TEST(LinePacerTest, UnpacedIsImmediate)
{
    LinePacer pacer(0, 10);
    const Clock::time_point now = Clock::now();
    EXPECT_FALSE(pacer.Paced());
    EXPECT_EQ(pacer.Carry(now, 1000), now);
}

}  // namespace

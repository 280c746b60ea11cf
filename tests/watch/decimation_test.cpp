// Decimation against a brute-force reference: every sample's column computed
// on its own with 128-bit arithmetic, the extents gathered column by column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "watch/minmax_decimation.h"
#include "watch/sample_ring.h"

namespace {

// Runs the same samples through DecimateMinMax as plain arrays and through SampleRing::Decimate,
// and holds both results against BruteForce. Each row of kTraces goes through MakeTrace into a
// ring that may be smaller than the trace, so the reference gets just the newest samples, those
// the ring still has. Two more tests do without the reference: one follows a lone spike through
// several widths, the other covers refused arguments and times at the ends of int64_t.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Puts each sample of the half-open window [t0, t1) in column (t - t0) * columns / (t1 - t0),
// rounded down. With t0 = 0, t1 = 10 and 4 columns, a sample at 7 goes to 28 / 10 = column 2 and
// one at 10 is left out. Needs t1 > t0, columns > 0 and as many values as times.
std::vector<ColumnExtent> BruteForce(const std::vector<int64_t>& times, const std::vector<double>& values,
                                     int64_t t0, int64_t t1, int columns)
{
    // The infinities are the wrong way round so that the first number replaces both. A column
    // holding nothing but NaN keeps them, with a count above zero.
    std::vector<ColumnExtent> out(static_cast<size_t>(columns), ColumnExtent{kInf, -kInf, 0, 0, 0});
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] < t0 || times[i] >= t1)
            continue;
        // Widened before the subtraction, since t - t0 alone can exceed int64_t. As t < t1, the
        // quotient stays below columns and is a valid index.
        const __int128 column = (static_cast<__int128>(times[i]) - t0) * columns / (static_cast<__int128>(t1) - t0);
        ColumnExtent& e = out[static_cast<size_t>(column)];
        // Must come before the count goes up, as a count of zero marks the column's first sample.
        if (e.count == 0)
            e.first = values[i];
        e.last = values[i];
        ++e.count;
        // NaN takes part in count, first and last, but not in min and max.
        if (!std::isnan(values[i])) {
            e.min = std::min(e.min, values[i]);
            e.max = std::max(e.max, values[i]);
        }
    }
    return out;
}

// first and last may be NaN, which == would report as different from itself.
bool SameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// An ASSERT here leaves this function only, so the calling test goes on. For an empty column
// nothing but the count is compared; its other fields may hold anything.
void ExpectSame(const std::vector<ColumnExtent>& want, const std::vector<ColumnExtent>& got, const char* what)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t c = 0; c < want.size(); ++c) {
        SCOPED_TRACE(testing::Message() << what << " column " << c);
        ASSERT_EQ(want[c].count, got[c].count);
        if (want[c].count == 0)
            continue;
        EXPECT_EQ(want[c].min, got[c].min);
        EXPECT_EQ(want[c].max, got[c].max);
        EXPECT_TRUE(SameDouble(want[c].first, got[c].first));
        EXPECT_TRUE(SameDouble(want[c].last, got[c].last));
    }
}

struct Trace {
    const char* name;
    size_t samples;
    size_t capacity;      // of the ring; smaller than samples makes it wrap
    int64_t maxStep;      // time step drawn from [0, maxStep] (0: all at one instant)
    int64_t t0Offset;     // window relative to the first sample held
    int64_t span;
    int columns;
    // Chance of each sample being NaN, from 0 to 1.
    double nanShare;
};

// Samples with random steps (repeated times included), random walks with
// spikes, optionally some NaN.
void MakeTrace(const Trace& t, uint32_t seed, std::vector<int64_t>* times, std::vector<double>* values)
{
    std::mt19937_64 rng(seed);
    // Steps are zero or more, so times do not decrease.
    std::uniform_int_distribution<int64_t> step(0, t.maxStep);
    std::normal_distribution<double> walk(0, 1);
    std::uniform_real_distribution<double> unit(0, 1);
    int64_t now = -5000;
    double v = 0;
    for (size_t i = 0; i < t.samples; ++i) {
        now += step(rng);
        v += walk(rng);
        // About one sample in a thousand is scaled up; v itself is untouched, so the walk goes on
        // from where it was.
        double sample = unit(rng) < 0.001 ? v * 1000 : v;
        if (unit(rng) < t.nanShare)
            sample = std::nan("");
        times->push_back(now);
        values->push_back(sample);
    }
}

// In the wrapped ring 300000 samples meet 70001 slots, so the oldest 229999 are gone. A span of 37
// over 600 columns leaves at least 563 of them empty, as times are whole numbers.
const Trace kTraces[] = {
    {"dense, window inside", 200000, 300000, 3, 1000, 400000, 1600, 0},
    {"wrapped ring, odd capacity", 300000, 70001, 5, 0, 200000, 1599, 0},
    {"sparse, more columns than samples", 500, 1000, 2000, -3000, 1200000, 1600, 0},
    {"window starts before and ends after", 50000, 50000, 10, -100000, 10000000, 800, 0},
    {"with NaN", 100000, 40000, 7, 5000, 300000, 1000, 0.05},
    {"one column", 100000, 100000, 2, 0, 1 << 30, 1, 0},
    {"columns wider than the time span", 1000, 1000, 1, 0, 37, 600, 0},
    {"every sample at one instant", 10000, 4096, 0, 0, 1, 3, 0},
    {"ring of one sample", 10, 1, 3, -100, 1000, 10, 0},
    {"block boundary capacity", 270000, 262144, 1, 7000, 262144, 4096, 0},
};

}  // namespace

TEST(Decimation, ArraysAndRingAgreeWithBruteForce)
{
    for (const Trace& t : kTraces) {
        SCOPED_TRACE(t.name);
        std::vector<int64_t> times;
        std::vector<double> values;
        MakeTrace(t, 11, &times, &values);
        SampleRing ring(t.capacity);
        for (size_t i = 0; i < times.size(); ++i)
            ring.Append(times[i], values[i]);
        // What the ring still holds is the reference's input.
        const size_t kept = std::min(times.size(), t.capacity);
        std::vector<int64_t> heldTimes(times.end() - static_cast<ptrdiff_t>(kept), times.end());
        std::vector<double> heldValues(values.end() - static_cast<ptrdiff_t>(kept), values.end());
        ASSERT_EQ(ring.Count(), kept);
        // Counted from the oldest sample still held, not the first one made, so the window keeps
        // its place relative to the data after a wrap.
        const int64_t t0 = heldTimes.front() + t.t0Offset;
        const int64_t t1 = t0 + t.span;
        const auto want = BruteForce(heldTimes, heldValues, t0, t1, t.columns);

        std::vector<ColumnExtent> fromArrays(static_cast<size_t>(t.columns));
        ASSERT_EQ(0, DecimateMinMax(heldTimes.data(), heldValues.data(), kept, t0, t1, t.columns, fromArrays.data()));
        ExpectSame(want, fromArrays, "arrays");

        std::vector<ColumnExtent> fromRing(static_cast<size_t>(t.columns));
        ASSERT_EQ(0, ring.Decimate(t0, t1, t.columns, fromRing.data()));
        ExpectSame(want, fromRing, "ring");
    }
}

TEST(Decimation, OneSampleSpikeReachesItsColumn)
{
    // A million flat samples with one spike: whatever the width, the column
    // holding the spike has it as its maximum and no other column does.
    SampleRing ring;
    const size_t spikeAt = 777777;
    for (size_t i = 0; i < 1000000; ++i)
        ring.Append(static_cast<int64_t>(i), i == spikeAt ? 1e6 : 1.0);
    for (int columns : {1, 7, 800, 1600, 3840}) {
        SCOPED_TRACE(columns);
        std::vector<ColumnExtent> out(static_cast<size_t>(columns));
        ASSERT_EQ(0, ring.Decimate(0, 1000000, columns, out.data()));
        int spikes = 0;
        for (const ColumnExtent& e : out)
            spikes += e.max == 1e6;
        EXPECT_EQ(1, spikes);
        // Times equal indices and t0 is 0, so the column formula shortens to this: for 7 columns,
        // 5444439 / 1000000 = 5.
        const auto column = static_cast<size_t>(spikeAt * static_cast<size_t>(columns) / 1000000);
        EXPECT_EQ(1e6, out[column].max);
    }
}

TEST(Decimation, RefusesEmptyWindowsAndExtremeTimesDoNotOverflow)
{
    // The last time is one below the maximum because the window's end, the maximum itself, is
    // exclusive.
    const int64_t times[] = {std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max() - 1};
    const double values[] = {1, 2, 3};
    ColumnExtent out[4];
    EXPECT_EQ(-1, DecimateMinMax(times, values, 3, 10, 10, 4, out));
    EXPECT_EQ(-1, DecimateMinMax(times, values, 3, 0, 10, 0, out));
    // The span is 2^64 - 1, too wide for int64_t. Time 0 lies 2^63 into it, and 2^63 * 4 / (2^64 -
    // 1) rounds down to 2, so column 1 stays empty.
    ASSERT_EQ(0, DecimateMinMax(times, values, 3, std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max(), 4, out));
    EXPECT_EQ(1u, out[0].count);
    EXPECT_EQ(1.0, out[0].min);
    EXPECT_EQ(1u, out[2].count);
    EXPECT_EQ(2.0, out[2].min);
    EXPECT_EQ(1u, out[3].count);
    EXPECT_EQ(3.0, out[3].max);
    EXPECT_EQ(0u, out[1].count);
}

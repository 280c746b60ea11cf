// Statistics merged block by block, as a ring's summaries will be, against
// a plain two-pass computation over the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/trace_stats.h"

namespace {

// min and max start at opposite infinities, so the first finite value replaces both.
struct Reference {
    uint64_t count = 0, nonFinite = 0;
    double min = INFINITY, max = -INFINITY, mean = 0, variance = 0, rms = 0;
};

// The first pass finds the mean and the second sums squared distances from it, so the variance
// never comes from subtracting two huge sums. It divides by count, not count - 1.
Reference TwoPass(const std::vector<double>& v)
{
    Reference r;
    long double sum = 0;
    for (double x : v) {
        if (!std::isfinite(x)) {
            ++r.nonFinite;
            continue;
        }
        ++r.count;
        sum += x;
        r.min = std::min(r.min, x);
        r.max = std::max(r.max, x);
    }
    // With no finite value the divisions below would be by zero; mean, variance and rms stay 0.
    if (r.count == 0)
        return r;
    r.mean = static_cast<double>(sum / r.count);
    long double squares = 0, deviations = 0;
    for (double x : v) {
        if (!std::isfinite(x))
            continue;
        deviations += (x - static_cast<long double>(r.mean)) * (x - static_cast<long double>(r.mean));
        squares += static_cast<long double>(x) * x;
    }
    r.variance = static_cast<double>(deviations / r.count);
    r.rms = std::sqrt(static_cast<double>(squares / r.count));
    return r;
}

// Summaries of blocks of 16, merged pairwise up a pyramid, as a ring does.
TraceStats Pyramid(const std::vector<double>& v)
{
    std::vector<TraceStats> level;
    // The last block may be short: 40 values give blocks of 16, 16 and 8.
    for (size_t i = 0; i < v.size(); i += 16) {
        TraceStats s;
        for (size_t j = i; j < std::min(v.size(), i + 16); ++j)
            s.Add(v[j]);
        level.push_back(s);
    }
    while (level.size() > 1) {
        std::vector<TraceStats> up;
        for (size_t i = 0; i < level.size(); i += 2) {
            TraceStats s = level[i];
            // An odd summary at the end moves up unmerged, so 5 summaries become 3, then 2, then
            // 1.
            if (i + 1 < level.size())
                s.Merge(level[i + 1]);
            up.push_back(s);
        }
        level.swap(up);
    }
    return level.empty() ? TraceStats{} : level[0];
}

// The tolerance is relative for large values and absolute for small ones: 1e-9 when want is 0.5,
// 1e-6 when it is 1000.
void ExpectNear(double got, double want, const char* what, const char* name)
{
    const double scale = std::max(1.0, std::fabs(want));
    EXPECT_LE(std::fabs(got - want), 1e-9 * scale) << name << ": " << what << " " << got << " vs " << want;
}

std::vector<double> Random(size_t n, double offset, double spread, unsigned seed)
{
    std::mt19937_64 g(seed);
    std::normal_distribution<double> d(offset, spread);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(g);
    return v;
}

TEST(TraceStats, MatchTheTwoPassReference)
{
    struct Case {
        const char* name;
        std::vector<double> values;
    };
    std::vector<double> spike(100000, 21.5);
    spike[54321] = 1e6;
    std::vector<double> nanRuns = Random(5000, -3, 2, 2);
    // These 300 NaNs cover 18 whole blocks (112 to 399), so summaries without a finite value take
    // part in the merging.
    for (size_t i = 100; i < 400; ++i)
        nanRuns[i] = NAN;
    // The infinities fall in the first block and in the short last one, which brings nonFinite to
    // 302.
    nanRuns[4999] = INFINITY;
    nanRuns[0] = -INFINITY;
    std::vector<double> allNan(50, NAN);
    const Case cases[] = {
        {"random around 0", Random(1000003, 0, 1, 1)},
        {"a large offset", Random(200000, 1e9, 1e-3, 3)},  // catastrophic for a naive sum of squares
        {"one spike", spike},
        {"NaN runs and infinities", nanRuns},
        {"nothing but NaN", allNan},
        {"one sample", {42}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        const Reference r = TwoPass(c.values);
        const TraceStats s = Pyramid(c.values);
        EXPECT_EQ(s.count, r.count) << c.name;
        EXPECT_EQ(s.nonFinite, r.nonFinite) << c.name;
        if (r.count == 0)
            continue;
        // Merging only selects among existing values for min and max, so they must match exactly,
        // unlike the sums.
        EXPECT_EQ(s.min, r.min) << c.name;
        EXPECT_EQ(s.max, r.max) << c.name;
        ExpectNear(s.mean, r.mean, "mean", c.name);
        ExpectNear(s.Rms(), r.rms, "rms", c.name);
        const double sd = std::sqrt(r.variance);
        // The second term allows for rounding that grows with the mean. For the single sample 42
        // the deviation is 0, and the limit is about 4.2e-11.
        EXPECT_LE(std::fabs(s.StdDev() - sd), 1e-9 * std::max(sd, 1e-300) + 1e-12 * std::fabs(r.mean))
            << c.name << ": " << s.StdDev() << " vs " << sd;
    }
}

TEST(TraceStats, AConstantRingHasNoDeviationAtAll)
{
    for (double value : {0.1, -2000.0, 26.475, 1e9 + 0.5}) {
        // 1 << 20 values make 65536 full blocks, which halve evenly through 16 rounds of merging.
        // The comparisons are exact, so a rounding error in any round that reached the result
        // would show.
        const TraceStats s = Pyramid(std::vector<double>(1 << 20, value));
        EXPECT_EQ(s.StdDev(), 0.0) << value;
        EXPECT_EQ(s.mean, value);
        EXPECT_EQ(s.min, value);
        EXPECT_EQ(s.max, value);
    }
}

}  // namespace

// Statistics of a trace's samples that merge: count, min, max, mean and the
// sum of squared deviations from the mean (Welford's update, and Chan's
// pairwise merge), so that blocks of a ring summarised once can be combined
// for any range. A constant run has a deviation of exactly 0. Values that
// are not finite (NaN, infinities) are counted apart and never enter.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

struct TraceStats {
    uint64_t count = 0;
    uint64_t nonFinite = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double mean = 0;
    double m2 = 0;  // sum of squared deviations from the mean

    void Add(double value)
    {
        if (!std::isfinite(value)) {
            ++nonFinite;
            return;
        }
        ++count;
        min = value < min ? value : min;
        max = value > max ? value : max;
        const double delta = value - mean;
        mean += delta / static_cast<double>(count);
        m2 += delta * (value - mean);
    }

    void Merge(const TraceStats& other);

    // Over the samples themselves (divided by count, not count - 1): the
    // trace is the whole population being looked at. 0 without samples.
    double Variance() const { return count ? m2 / static_cast<double>(count) : 0; }
    double StdDev() const { return std::sqrt(Variance()); }
    double Rms() const { return count ? std::sqrt(mean * mean + Variance()) : 0; }
};

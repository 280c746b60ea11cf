/*
 * Combines two summaries without going back to their samples.
 */
#include "analysis/trace_stats.h"

void TraceStats::Merge(const TraceStats& other)
{
    nonFinite += other.nonFinite;
    if (other.count == 0)
        return;
    if (count == 0) {
        // The copy would overwrite the non-finite total already added up above.
        const uint64_t keep = nonFinite;
        *this = other;
        nonFinite = keep;
        return;
    }
    const double n = static_cast<double>(count + other.count);
    const double delta = other.mean - mean;
    const double weight = static_cast<double>(other.count) / n;
    mean += delta * weight;
    // Example: {1, 3} (mean 2, m2 2) merged with {5} has delta 3 and weight 1/3, giving mean 3 and
    // m2 2 + 9 * 2 / 3 = 8.
    m2 += other.m2 + delta * delta * static_cast<double>(count) * weight;
    count += other.count;
    min = other.min < min ? other.min : min;
    max = other.max > max ? other.max : max;
}

#include "watch/minmax_decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

int64_t ColumnStart(int64_t t0, int64_t t1, int columns, int column)
{
    // The span and the product overflow 64 bits for windows near the ends of
    // the time range; 128 bits hold both, but their division is slow, so it
    // is kept for the windows that need it.
    const uint64_t narrowSpan = static_cast<uint64_t>(t1) - static_cast<uint64_t>(t0);
    if (narrowSpan < (uint64_t{1} << 62) / static_cast<uint64_t>(columns + 1)) {
        const uint64_t scaled = narrowSpan * static_cast<uint64_t>(column);
        const uint64_t offset = (scaled + static_cast<uint64_t>(columns) - 1) / static_cast<uint64_t>(columns);
        return static_cast<int64_t>(static_cast<uint64_t>(t0) + offset);
    }
    const __int128 span = static_cast<__int128>(t1) - t0;
    const __int128 scaled = span * column;
    const __int128 offset = (scaled + columns - 1) / columns;  // ceil: the first t with floor(...) == column
    return static_cast<int64_t>(static_cast<__int128>(t0) + offset);
}

int DecimateMinMax(const int64_t* times, const double* values, size_t count, int64_t t0, int64_t t1,
                   int columns, ColumnExtent* out)
{
    if (t0 >= t1 || columns < 1)
        return -1;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (int c = 0; c < columns; ++c)
        out[c] = ColumnExtent{kInf, -kInf, 0, 0, 0};
    size_t i = static_cast<size_t>(std::lower_bound(times, times + count, t0) - times);
    for (int c = 0; c < columns && i < count; ++c) {
        const int64_t end = ColumnStart(t0, t1, columns, c + 1);
        ColumnExtent& extent = out[c];
        for (; i < count && times[i] < end; ++i) {
            const double v = values[i];
            if (extent.count == 0)
                extent.first = v;
            extent.last = v;
            ++extent.count;
            if (!std::isnan(v)) {
                extent.min = std::min(extent.min, v);
                extent.max = std::max(extent.max, v);
            }
        }
    }
    return 0;
}

// Min-max decimation: the samples of a time window reduced to one extent per
// pixel column, so that the plot's cost follows its width and not the number
// of samples, and a spike of a single sample still reaches the screen as the
// end of its column's vertical line.
#pragma once

#include <cstddef>
#include <cstdint>

// What one column of the window holds. A column with no samples has count 0.
// min and max skip NaN values (an all-NaN column has min > max); first and
// last are the column's first and last samples as they are, NaN included.
struct ColumnExtent {
    double min;
    double max;
    double first;
    double last;
    uint32_t count;
};

// The window [t0, t1) is cut into `columns` equal columns; a sample at time t
// falls into column floor((t - t0) * columns / (t1 - t0)). Returns the first
// time of column `column` (0 <= column <= columns; `columns` gives t1).
// Requires: t0 < t1, columns > 0.
int64_t ColumnStart(int64_t t0, int64_t t1, int columns, int column);

// Reduces `count` samples, times in non-decreasing order, to `columns`
// extents in out[0 .. columns). Samples outside the window are ignored.
// Returns 0, or -1 (out untouched) when t0 >= t1 or columns < 1.
int DecimateMinMax(const int64_t* times, const double* values, size_t count, int64_t t0, int64_t t1,
                   int columns, ColumnExtent* out);

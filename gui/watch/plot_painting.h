// Drawing decimated columns straight into the plot's canvas image: each
// pixel column gets one vertical run from its minimum to its maximum,
// stretched to the previous column's last value so that neighbours join up.
// A run of pixels written in place costs far less than a painter's path of
// four points per column, and draws the same picture at one pixel's width.
#pragma once

#include <QImage>
#include <QRgb>

#include <vector>

#include "watch/minmax_decimation.h"

struct PlotYRange {
    double lo = 0;
    double hi = 1;
};

// Widens `range` to hold the finite extents of `columns`.
void GrowYRange(const std::vector<ColumnExtent>& columns, bool* any, PlotYRange* range);

// Draws `columns` (column i into pixel column i of `canvas`, which must be
// 32 bits per pixel) in `colour`. Columns with only NaN leave a gap; runs of
// empty columns between two samples are bridged with a straight line.
void DrawColumns(QImage& canvas, const PlotYRange& range, const std::vector<ColumnExtent>& columns, QRgb colour);

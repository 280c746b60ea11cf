#include "watch/plot_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

void GrowYRange(const std::vector<ColumnExtent>& columns, bool* any, PlotYRange* range)
{
    for (const ColumnExtent& c : columns) {
        if (c.count == 0 || c.min > c.max)
            continue;
        // Infinities would stretch the scale to nothing; they are drawn clipped.
        const double lo = std::isfinite(c.min) ? c.min : c.max;
        const double hi = std::isfinite(c.max) ? c.max : c.min;
        if (!std::isfinite(lo) || !std::isfinite(hi))
            continue;
        if (!*any) {
            range->lo = lo;
            range->hi = hi;
            *any = true;
        } else {
            range->lo = std::min(range->lo, lo);
            range->hi = std::max(range->hi, hi);
        }
    }
}

namespace {

// Pixel rows far outside the canvas are held at a distance that still
// clips exactly and never overflows an int.
constexpr double kFarPixels = 1e6;

double PixelRow(int height, const PlotYRange& range, double value)
{
    const double row = (height - 1) - (value - range.lo) / (range.hi - range.lo) * (height - 1);
    if (std::isnan(row))
        return kFarPixels;
    return std::clamp(row, -kFarPixels, kFarPixels);
}

void VerticalRun(QImage& canvas, int x, double fromRow, double toRow, QRgb colour)
{
    int top = static_cast<int>(std::lround(std::min(fromRow, toRow)));
    int bottom = static_cast<int>(std::lround(std::max(fromRow, toRow)));
    top = std::max(top, 0);
    bottom = std::min(bottom, canvas.height() - 1);
    if (top > bottom)
        return;
    const qsizetype stride = canvas.bytesPerLine() / 4;
    auto* pixel = reinterpret_cast<QRgb*>(canvas.bits()) + top * stride + x;
    for (int y = top; y <= bottom; ++y, pixel += stride)
        *pixel = colour;
}

}  // namespace

void DrawColumns(QImage& canvas, const PlotYRange& range, const std::vector<ColumnExtent>& columns, QRgb colour)
{
    const int width = std::min(canvas.width(), static_cast<int>(columns.size()));
    const int height = canvas.height();
    if (height < 1 || !(range.hi > range.lo))
        return;
    bool havePrevious = false;
    int previousX = 0;
    double previousRow = 0;
    for (int x = 0; x < width; ++x) {
        const ColumnExtent& c = columns[static_cast<size_t>(x)];
        if (c.count == 0)
            continue;
        if (c.min > c.max) {  // only NaN: a gap in the line
            havePrevious = false;
            continue;
        }
        const double first = PixelRow(height, range, std::isnan(c.first) ? c.min : c.first);
        double top = PixelRow(height, range, c.max);
        double bottom = PixelRow(height, range, c.min);
        if (havePrevious && previousX == x - 1) {
            top = std::min(top, previousRow);
            bottom = std::max(bottom, previousRow);
        } else if (havePrevious) {
            // Few samples over many columns: the bridge is a real line, and
            // this case is cheap because it only arises when samples are sparse.
            QPainter painter(&canvas);
            painter.setPen(QPen(QColor(colour), 0));
            painter.drawLine(QPointF(previousX, previousRow), QPointF(x, first));
        }
        VerticalRun(canvas, x, top, bottom, colour);
        previousRow = PixelRow(height, range, std::isnan(c.last) ? c.max : c.last);
        previousX = x;
        havePrevious = true;
    }
}

/*
 * Draws several sample rings against a shared time axis and turns mouse input into changes of that
 * view. The view is m_windowUs plus an end time: WindowEnd follows the newest sample while live
 * and stays at m_frozenEndUs once paused. A paint decimates the series into pixel columns, settles
 * m_yRange, fills the canvas and then adds labels, legend and cursor. With autoscale on, the paint
 * rewrites m_yRange, so a zoom in value starts from the range last shown. The rings are not owned
 * here and must stay alive while their series is listed.
 */
#include "watch/plot_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <limits>

#include "watch/sample_ring.h"

namespace {

constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 8;
constexpr int kLegendHeight = 20;
constexpr int kBottomMargin = 20;

// 1, 2 or 5 times a power of ten: the tick step that gives about `ticks` ticks.
double NiceStep(double span, int ticks)
{
    // Written as a negation so that a NaN span also ends here, before the logarithm.
    if (!(span > 0) || ticks < 1)
        return 1;
    // For a span of 10 and 4 ticks, raw is 2.5 and power 1, so the step is 5; a raw of 7 passes
    // all three and gives 10.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw)
            return m * power;
    }
    return 10 * power;
}

QString ValueText(double v)
{
    return QString::number(v, 'g', 7);
}

}  // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves would arrive only with a button held and the cursor readout would
    // not follow the mouse.
    setMouseTracking(true);
    setMinimumSize(200, 120);
    // Qt then does not clear the background first, so paintEvent has to cover the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

QColor PlotWidget::PaletteColour(int n)
{
    // Hues spread by the golden angle stay apart however many there are.
    const int hue = static_cast<int>(std::fmod(n * 137.508, 360.0));
    // Every eight colours the brightness switches between 200 and 150, which helps to tell nearby
    // hues apart.
    const int value = (n / 8) % 2 == 0 ? 200 : 150;
    return QColor::fromHsv(hue, 220, value);
}

// Returns the id that RemoveSeries and SeriesColour take. Ids count up and are not reused after a
// removal, and the default colour follows the id, so removing one series does not recolour the
// others.
int PlotWidget::AddSeries(const QString& name, const SampleRing* ring, QColor colour)
{
    if (!colour.isValid())
        colour = PaletteColour(m_nextId - 1);
    m_series.push_back(Series{m_nextId, name, ring, colour});
    update();
    return m_nextId++;
}

// An unknown id removes nothing. Call this before the ring is destroyed, as the next paint or
// readout would still read it.
void PlotWidget::RemoveSeries(int id)
{
    m_series.erase(std::remove_if(m_series.begin(), m_series.end(), [id](const Series& s) { return s.id == id; }),
                   m_series.end());
    update();
}

void PlotWidget::ClearSeries()
{
    m_series.clear();
    update();
}

// An unknown id gives an invalid QColor.
QColor PlotWidget::SeriesColour(int id) const
{
    for (const Series& s : m_series) {
        if (s.id == id)
            return s.colour;
    }
    return QColor();
}

void PlotWidget::SetWindow(int64_t us)
{
    m_windowUs = std::clamp(us, kMinWindowUs, kMaxWindowUs);
    update();
}

void PlotWidget::SetPaused(bool paused)
{
    // The end is taken only on the step from live to paused, so pausing again does not lose a
    // position the user has scrolled to.
    if (paused && !m_paused)
        m_frozenEndUs = NewestTime();
    m_paused = paused;
    update();
}

// Pauses at the end now shown and leaves an existing pause alone. It asks for no repaint, so its
// callers do that.
void PlotWidget::Freeze()
{
    if (!m_paused) {
        m_frozenEndUs = WindowEnd();
        m_paused = true;
    }
}

void PlotWidget::SetAutoscale(bool on)
{
    m_autoscale = on;
    update();
}

void PlotWidget::SetYRange(double lo, double hi)
{
    // An empty range is refused because the scale divides by hi - lo.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi)
        return;
    if (lo > hi)
        std::swap(lo, hi);
    m_yRange = PlotYRange{lo, hi};
    // Autoscale has to go off, or the next paint would replace the range just set.
    m_autoscale = false;
    update();
}

// The end is exclusive, hence one past the newest sample. With no samples it is the origin plus
// one window, so an empty plot starts at t = 0.
int64_t PlotWidget::NewestTime() const
{
    int64_t newest = std::numeric_limits<int64_t>::min();
    for (const Series& s : m_series) {
        if (s.ring->Count() > 0)
            newest = std::max(newest, s.ring->TimeAt(s.ring->Count() - 1));
    }
    return newest == std::numeric_limits<int64_t>::min() ? m_originUs + m_windowUs : newest + 1;
}

int64_t PlotWidget::WindowEnd() const
{
    return m_paused ? m_frozenEndUs : NewestTime();
}

// At least one pixel each way, since the width and height are used as divisors and as the canvas
// size.
QRect PlotWidget::PlotArea() const
{
    return QRect(kLeftMargin, kLegendHeight, std::max(1, width() - kLeftMargin - kRightMargin),
                 std::max(1, height() - kLegendHeight - kBottomMargin));
}

// Positions outside the plot count as its first or last column.
int64_t PlotWidget::TimeAtX(int x) const
{
    const QRect area = PlotArea();
    const int64_t end = WindowEnd();
    const int64_t start = end - m_windowUs;
    const int column = std::clamp(x - area.left(), 0, area.width() - 1);
    return ColumnStart(start, end, area.width(), column);
}

PlotWidget::Readout PlotWidget::ReadoutAt(int x) const
{
    Readout readout;
    const QRect area = PlotArea();
    const int column = std::clamp(x - area.left(), 0, area.width() - 1);
    const int64_t start = WindowEnd() - m_windowUs;
    // The last time inside the column: a sample drawn in it is read out.
    readout.timeUs = ColumnStart(start, WindowEnd(), area.width(), column + 1) - 1;
    for (const Series& s : m_series) {
        // Finds the last sample at or before timeUs, even one older than the window. With samples
        // at 10 and 20 and timeUs 15, the bound for 16 is index 1, so sample 0 is read; index 0
        // means there is none yet.
        const size_t after = s.ring->LowerBound(readout.timeUs + 1);
        readout.values.push_back(after == 0 ? QStringLiteral("-") : ValueText(s.ring->ValueAt(after - 1)));
    }
    return readout;
}

QString PlotWidget::ReadoutText(int x) const
{
    const Readout r = ReadoutAt(x);
    QString text = QStringLiteral("t = %1 s").arg(static_cast<double>(r.timeUs - m_originUs) / 1e6, 0, 'f', 6);
    // ReadoutAt fills values in the order of m_series, so one index serves both.
    for (size_t i = 0; i < m_series.size(); ++i)
        text += QStringLiteral("\n%1 = %2").arg(m_series[i].name, r.values[i]);
    return text;
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    const QRect area = PlotArea();
    // Taken once, so that all series are decimated over the same window.
    const int64_t end = WindowEnd();
    const int64_t start = end - m_windowUs;

    // Decimate every series first: autoscale needs all their extents. The
    // walk through the rings waits on memory more than it computes, so the
    // series go to the thread pool side by side; the rings are only read
    // here, and only this thread appends to them.
    m_columns.resize(m_series.size());
    std::vector<size_t> series(m_series.size());
    // All buffers get their size before the parallel part, where each task then writes only to its
    // own series' columns.
    for (size_t i = 0; i < series.size(); ++i) {
        series[i] = i;
        m_columns[i].resize(static_cast<size_t>(area.width()));
    }
    QtConcurrent::blockingMap(series, [&](size_t i) {
        m_series[i].ring->Decimate(start, end, area.width(), m_columns[i].data());
    });
    bool any = false;
    PlotYRange range;
    if (m_autoscale) {
        for (const std::vector<ColumnExtent>& columns : m_columns)
            GrowYRange(columns, &any, &range);
    }
    if (m_autoscale) {
        if (!any)
            range = PlotYRange{0, 1};
        // Adds 5% on both sides: 0 to 10 becomes -0.5 to 10.5. A flat line has no span, so it gets
        // 5% of its value but at least 1: 100 gives 95 to 105, and 0 gives -1 to 1.
        const double pad = range.hi > range.lo ? (range.hi - range.lo) * 0.05 : std::max(1.0, std::fabs(range.lo) * 0.05);
        m_yRange = PlotYRange{range.lo - pad, range.hi + pad};
    }

    if (m_canvas.size() != area.size())
        m_canvas = QImage(area.size(), QImage::Format_RGB32);
    m_canvas.fill(Qt::white);
    std::vector<std::pair<int, QString>> yLabels;
    std::vector<std::pair<int, QString>> tLabels;
    {
        // The block ends this painter before DrawColumns writes to the canvas, because DrawColumns
        // may open a painter of its own and an image takes only one at a time.
        QPainter grid(&m_canvas);
        DrawGrid(grid, &yLabels, &tLabels);
    }
    // Later series are drawn over earlier ones.
    for (size_t i = 0; i < m_series.size(); ++i)
        DrawColumns(m_canvas, m_yRange, m_columns[i], m_series[i].colour.rgb());

    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
    painter.drawImage(area.topLeft(), m_canvas);
    painter.setPen(QColor(90, 90, 90));
    // Grown by one pixel to the top and left, so that the frame lies just outside the canvas.
    painter.drawRect(area.adjusted(-1, -1, 0, 0));
    const QFontMetrics metrics(font());
    for (const auto& [y, text] : yLabels)
        painter.drawText(QRect(0, area.top() + y - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    for (const auto& [x, text] : tLabels)
        painter.drawText(QRect(area.left() + x - 60, area.bottom() + 2, 120, kBottomMargin - 2),
                         Qt::AlignHCenter | Qt::AlignTop, text);
    DrawLegend(painter);
    DrawCursor(painter, area);
}

// Draws the grid lines and hands back the label positions in canvas pixels; paintEvent shifts them
// into the margins, which the canvas does not cover.
void PlotWidget::DrawGrid(QPainter& painter, std::vector<std::pair<int, QString>>* yLabels,
                          std::vector<std::pair<int, QString>>* tLabels) const
{
    const int w = m_canvas.width();
    const int h = m_canvas.height();
    painter.setPen(QColor(225, 225, 225));
    const double ySpan = m_yRange.hi - m_yRange.lo;
    const double yStep = NiceStep(ySpan, std::max(2, h / 60));
    // Starts at the first multiple of the step inside the range: -0.5 to 10.5 with a step of 5
    // gives 0, 5 and 10.
    for (double v = std::ceil(m_yRange.lo / yStep) * yStep; v <= m_yRange.hi; v += yStep) {
        const int y = (h - 1) - static_cast<int>((v - m_yRange.lo) / ySpan * (h - 1));
        painter.drawLine(0, y, w - 1, y);
        // Repeated adding can leave a tiny remainder where zero is meant, and this labels it as 0.
        yLabels->emplace_back(y, ValueText(std::fabs(v) < yStep * 1e-9 ? 0.0 : v));
    }
    // Tick times count from m_originUs, as in the readout, so the two agree.
    const double startS = static_cast<double>(WindowEnd() - m_windowUs - m_originUs) / 1e6;
    const double spanS = static_cast<double>(m_windowUs) / 1e6;
    const double tStep = NiceStep(spanS, std::max(2, w / 120));
    for (double t = std::ceil(startS / tStep) * tStep; t <= startS + spanS; t += tStep) {
        const int x = static_cast<int>((t - startS) / spanS * w);
        painter.drawLine(x, 0, x, h - 1);
        tLabels->emplace_back(x, QString::number(t, 'g', 8) + QStringLiteral(" s"));
    }
}

void PlotWidget::DrawLegend(QPainter& painter)
{
    const QFontMetrics metrics(font());
    int x = kLeftMargin;
    for (const Series& s : m_series) {
        painter.fillRect(QRect(x, 6, 10, 10), s.colour);
        painter.setPen(Qt::black);
        painter.drawText(x + 14, 4, width(), kLegendHeight - 4, Qt::AlignLeft | Qt::AlignTop, s.name);
        x += 14 + metrics.horizontalAdvance(s.name) + 12;
    }
    if (m_paused) {
        painter.setPen(QColor(160, 0, 0));
        painter.drawText(QRect(0, 4, width() - kRightMargin, kLegendHeight - 4), Qt::AlignRight | Qt::AlignTop,
                         tr("paused"));
    }
}

void PlotWidget::DrawCursor(QPainter& painter, const QRect& area)
{
    // Also hides the cursor after leaveEvent, whose -1 lies left of the plot.
    if (m_cursorX < area.left() || m_cursorX > area.right())
        return;
    painter.setPen(QPen(QColor(0, 0, 0, 120), 0, Qt::DashLine));
    painter.drawLine(m_cursorX, area.top(), m_cursorX, area.bottom());
    const QString text = ReadoutText(m_cursorX);
    const QFontMetrics metrics(font());
    QRect box = metrics.boundingRect(QRect(0, 0, 400, 400), Qt::AlignLeft | Qt::AlignTop, text).adjusted(-4, -2, 4, 2);
    box.moveTopLeft(QPoint(m_cursorX + 8, area.top() + 4));
    // Near the right edge the box moves to the other side of the cursor line.
    if (box.right() > area.right())
        box.moveRight(m_cursorX - 8);
    painter.fillRect(box, QColor(255, 255, 225, 230));
    painter.setPen(Qt::black);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, text);
}

void PlotWidget::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    // One notch is 120 units, so two notches up give a factor of 0.64.
    const double factor = std::pow(0.8, steps);  // wheel up zooms in
    const QRect area = PlotArea();
    const int x = static_cast<int>(event->position().x());
    if (event->modifiers() & Qt::ControlModifier) {
        const double y = event->position().y();
        // 0 at the bottom row and 1 at the top, since pixel rows count downwards.
        const double fraction = std::clamp((area.bottom() - y) / std::max(1, area.height() - 1), 0.0, 1.0);
        const double anchor = m_yRange.lo + fraction * (m_yRange.hi - m_yRange.lo);
        // The value under the mouse keeps its place: 0 to 10 with the mouse at 5 and factor 0.8
        // becomes 1 to 9.
        SetYRange(anchor - (anchor - m_yRange.lo) * factor, anchor + (m_yRange.hi - anchor) * factor);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        Freeze();
        // Each notch moves the view by a tenth of the window, wheel up towards older samples.
        m_frozenEndUs += static_cast<int64_t>(static_cast<double>(m_windowUs) * 0.1 * -steps);
        update();
    } else {
        // The time under the mouse stays where it is; live, the right edge does.
        const int64_t anchor = m_paused ? TimeAtX(x) : WindowEnd();
        // End and window length are saved before SetWindow changes the length.
        const int64_t end = WindowEnd();
        const int64_t oldWindow = m_windowUs;
        SetWindow(std::llround(static_cast<double>(m_windowUs) * factor));
        if (m_paused) {
            // Uses the length SetWindow really set, which may have been clamped. With a 10 s
            // window ending at 100 s and the mouse at 95 s, right is 0.5; zooming to 8 s puts the
            // end at 99 s, and 95 s is still halfway.
            const double right = static_cast<double>(end - anchor) / static_cast<double>(oldWindow);
            m_frozenEndUs = anchor + static_cast<int64_t>(right * static_cast<double>(m_windowUs));
        }
    }
    event->accept();
    emit ViewChanged();
}

void PlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Moves are measured from this snapshot and not from the previous move, so rounding does not
    // add up and new samples do not shift the view under the mouse.
    m_dragging = true;
    m_dragFrom = event->position().toPoint();
    m_dragEndUs = WindowEnd();
    m_dragRange = m_yRange;
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    m_cursorX = at.x();
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const QRect area = PlotArea();
        const int dx = at.x() - m_dragFrom.x();
        const int dy = at.y() - m_dragFrom.y();
        // On a live plot even a purely vertical drag pauses it, at the end seen when the button
        // went down.
        if (dx != 0 || !m_paused) {
            if (!m_paused)
                Freeze();
            // Dragging right shows older samples: 100 of 500 pixels in a 10 s window moves the end
            // back by 2 s.
            m_frozenEndUs = m_dragEndUs - static_cast<int64_t>(static_cast<double>(dx) / area.width() *
                                                               static_cast<double>(m_windowUs));
        }
        // Skipped under autoscale, where the next paint would overwrite the shift.
        if (!m_autoscale && dy != 0) {
            // Moving down raises the range, so the curve follows the mouse: 50 of 200 rows over a
            // span of 8 turns 0 to 8 into 2 to 10.
            const double shift = static_cast<double>(dy) / std::max(1, area.height() - 1) * (m_dragRange.hi - m_dragRange.lo);
            m_yRange = PlotYRange{m_dragRange.lo + shift, m_dragRange.hi + shift};
        }
        emit ViewChanged();
    }
    // Needed without a drag too, as the cursor line and its readout have moved.
    update();
}

void PlotWidget::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

// Back to the live, autoscaled view; the window length stays as zoomed.
void PlotWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    m_paused = false;
    m_autoscale = true;
    update();
    emit ViewChanged();
}

void PlotWidget::leaveEvent(QEvent*)
{
    m_cursorX = -1;
    update();
}

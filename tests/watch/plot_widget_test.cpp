// The plot widget as the window shows it, drawn offscreen: spikes reach the
// screen, each series has its colour in the picture and the legend, the
// mouse and wheel move the window, and the cursor reads out what is there.
#include <QApplication>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

#include "watch/plot_widget.h"
#include "watch/sample_ring.h"

// Draws a PlotWidget into an image and looks for a series' exact colour in single pixel columns,
// then compares the rows found with those ExpectedRow works out from the widget's own PlotArea and
// YRange. Other tests send wheel and mouse events and check the time window, the value range and
// the paused state. Times are in microseconds, and the window is the span of length Window() that
// ends at WindowEnd(). The widget gets plain pointers to the rings, so each test declares its
// rings first and they outlive it.
class PlotWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void spikeReachesThePicture_data();
    void spikeReachesThePicture();
    void eachSeriesHasItsColourInPlotAndLegend();
    void fixedRangePlacesValues();
    void wheelZoomsTimeWithinLimits();
    void dragPansAndPausesDoubleClickResumes();
    void ctrlWheelZoomsYAndLeavesAutoscale();
    void readoutMatchesTheSamples();
};

namespace {

// The image has the widget's size, so widget coordinates serve as pixel coordinates. Without an
// alpha channel its pixels read back as opaque and can be compared with QColor::rgb().
QImage Render(PlotWidget& plot)
{
    QImage image(plot.size(), QImage::Format_RGB32);
    plot.render(&image);
    return image;
}

// The rows of pixel column x (widget coordinates) inside the plot area that
// have exactly `colour`.
std::vector<int> RowsWithColour(const QImage& image, const QRect& area, int x, QColor colour)
{
    // Filled from top to bottom, so front() is the highest row on screen and back() the lowest.
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (image.pixel(x, y) == colour.rgb())
            rows.push_back(y);
    }
    return rows;
}

// Rows count downwards, so range.hi falls on the top row and range.lo on the bottom one. In an
// area 101 rows high with a range of 0 to 10, the value 2.5 is at row 100 - 25 = 75 below the top.
// The range must not be empty, as its width is the divisor.
int ExpectedRow(const QRect& area, const PlotYRange& range, double v)
{
    return area.top() + static_cast<int>(std::lround((area.height() - 1) - (v - range.lo) / (range.hi - range.lo) * (area.height() - 1)));
}

// A notch is 120 units of angle delta; positive steps zoom in. Several steps arrive as one event
// with a larger delta, not as several events. sendEvent returns after the widget has handled it,
// so the caller can check the result at once.
void Wheel(QWidget* w, QPoint at, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

}  // namespace

void PlotWidgetTest::spikeReachesThePicture_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("samples");
    QTest::newRow("1M samples, 1600 px") << 1600 << 1000000;
    QTest::newRow("1M samples, 333 px") << 333 << 1000000;
    QTest::newRow("100k samples, 1000 px") << 1000 << 100000;
}

void PlotWidgetTest::spikeReachesThePicture()
{
    QFETCH(int, width);
    QFETCH(int, samples);
    // Flat at 0 with a single sample at 100 two thirds of the way in, 1 µs apart.
    SampleRing ring(static_cast<size_t>(samples));
    const int spikeAt = samples * 2 / 3;
    for (int i = 0; i < samples; ++i)
        ring.Append(i, i == spikeAt ? 100.0 : 0.0);
    PlotWidget plot;
    plot.resize(width, 300);
    plot.SetTimeOrigin(0);
    plot.SetWindow(PlotWidget::kMinWindowUs);  // 1 s holds every sample
    plot.SetPaused(true);
    const int id = plot.AddSeries(QStringLiteral("flat"), &ring);
    const QImage image = Render(plot);
    const QRect area = plot.PlotArea();
    const PlotYRange range = plot.YRange();
    // No range was set, so this one is autoscaled; it has to leave room beyond both levels, or the
    // rows checked below would lie on the edge.
    QVERIFY(range.lo < 0 && range.hi > 100);
    // The window ends just after the newest sample; the spike's column follows.
    const int64_t end = plot.WindowEnd();
    const int64_t start = end - plot.Window();
    // With 100000 samples the window ends at 100000 and starts at -900000, so the spike at 66666
    // is 966666 µs into it, close to the right edge. The 128-bit product matches the arithmetic of
    // the decimation tests.
    const int column = static_cast<int>((static_cast<__int128>(spikeAt) - start) * area.width() / (end - start));
    const std::vector<int> rows = RowsWithColour(image, area, area.left() + column, plot.SeriesColour(id));
    QVERIFY2(!rows.empty(), "the spike's column is not drawn");
    // Only the ends of the vertical stroke are compared: its top at the spike's value, its bottom
    // on the flat level.
    QCOMPARE(rows.front(), ExpectedRow(area, range, 100.0));
    QCOMPARE(rows.back(), ExpectedRow(area, range, 0.0));
    // Its neighbours stay on the zero line.
    for (int dx : {-3, 3}) {
        const std::vector<int> flat = RowsWithColour(image, area, area.left() + column + dx, plot.SeriesColour(id));
        QCOMPARE(flat, std::vector<int>{ExpectedRow(area, range, 0.0)});
    }
}

void PlotWidgetTest::eachSeriesHasItsColourInPlotAndLegend()
{
    constexpr int kSeries = 16;
    std::vector<std::unique_ptr<SampleRing>> rings;
    PlotWidget plot;
    plot.resize(1600, 400);
    QSet<QRgb> colours;
    for (int s = 0; s < kSeries; ++s) {
        // Each ring is allocated on its own, so its address stays the same when the vector grows;
        // the plot holds that address.
        rings.push_back(std::make_unique<SampleRing>(1000));
        for (int i = 0; i < 1000; ++i)
            rings.back()->Append(i * 1000, s * 10.0);  // one level per series, apart
        plot.AddSeries(QStringLiteral("s%1").arg(s), rings.back().get());
    }
    // Ids count from 1 in the order the series were added. Equal colours would merge in the set
    // and make it smaller than kSeries.
    for (int id = 1; id <= kSeries; ++id)
        colours.insert(plot.SeriesColour(id).rgb());
    QCOMPARE(colours.size(), kSeries);
    // The levels run from 0 to 150 in tens, so a range of -5 to 165 keeps every line inside the
    // area and apart from the others.
    plot.SetYRange(-5, kSeries * 10 + 5);
    const QImage image = Render(plot);
    const QRect area = plot.PlotArea();
    const int64_t end = plot.WindowEnd();
    // Mid-way through the samples (0 .. 1 s of a 10 s window ending at 1 s).
    const int x = area.left() + static_cast<int>((500000 - (end - plot.Window())) * area.width() / plot.Window());
    QSet<QRgb> inLegend;
    // The legend is looked for above the plot area; stopping at area.top() keeps the plotted lines
    // themselves from counting as swatches.
    for (int y = 0; y < area.top(); ++y) {
        for (int lx = 0; lx < image.width(); ++lx)
            inLegend.insert(image.pixel(lx, y));
    }
    for (int s = 0; s < kSeries; ++s) {
        const QColor colour = plot.SeriesColour(s + 1);
        // Asks for exactly one row, so a thicker line or one hidden by another series fails.
        QCOMPARE(RowsWithColour(image, area, x, colour), std::vector<int>{ExpectedRow(area, plot.YRange(), s * 10.0)});
        QVERIFY2(inLegend.contains(colour.rgb()), qPrintable(QStringLiteral("no legend swatch for series %1").arg(s)));
    }
}

void PlotWidgetTest::fixedRangePlacesValues()
{
    SampleRing ring(100);
    for (int i = 0; i < 100; ++i)
        ring.Append(i * 10000, i < 50 ? 2.5 : 7.5);
    PlotWidget plot;
    plot.resize(600, 301);
    const int id = plot.AddSeries(QStringLiteral("step"), &ring);
    plot.SetYRange(10, 0);  // given upside down
    // Setting a range by hand switches autoscaling off.
    QVERIFY(!plot.Autoscale());
    const QImage image = Render(plot);
    const QRect area = plot.PlotArea();
    QCOMPARE(plot.YRange().lo, 0.0);
    QCOMPARE(plot.YRange().hi, 10.0);
    const int64_t start = plot.WindowEnd() - plot.Window();
    // Same mapping from time to column as in the picture. The two times used below lie well inside
    // the halves of the step, which changes at 500000.
    auto xOf = [&](int64_t t) { return area.left() + static_cast<int>((t - start) * area.width() / plot.Window()); };
    QCOMPARE(RowsWithColour(image, area, xOf(200000), plot.SeriesColour(id)), std::vector<int>{ExpectedRow(area, plot.YRange(), 2.5)});
    QCOMPARE(RowsWithColour(image, area, xOf(800000), plot.SeriesColour(id)), std::vector<int>{ExpectedRow(area, plot.YRange(), 7.5)});
}

void PlotWidgetTest::wheelZoomsTimeWithinLimits()
{
    SampleRing ring(10);
    ring.Append(0, 1);
    PlotWidget plot;
    plot.resize(800, 300);
    plot.AddSeries(QStringLiteral("x"), &ring);
    plot.SetWindow(10 * 1000000LL);
    const QPoint middle = plot.PlotArea().center();
    // One notch in multiplies the window by 0.8, from 10 s to 8 s. Two notches out divide by 0.8
    // twice: 8 / 0.64 = 12.5 s.
    Wheel(&plot, middle, 1);
    QCOMPARE(plot.Window(), 8 * 1000000LL);
    Wheel(&plot, middle, -2);
    QCOMPARE(plot.Window(), 12500000LL);
    // Unlimited, 50 notches would shrink 12.5 s to under 200 µs, so the result shows the lower
    // limit; the 80 notches out do the same for the upper one.
    Wheel(&plot, middle, 50);
    QCOMPARE(plot.Window(), PlotWidget::kMinWindowUs);
    Wheel(&plot, middle, -80);
    QCOMPARE(plot.Window(), PlotWidget::kMaxWindowUs);
}

void PlotWidgetTest::dragPansAndPausesDoubleClickResumes()
{
    SampleRing ring(1000);
    for (int i = 0; i < 1000; ++i)
        ring.Append(i * 10000, i);
    PlotWidget plot;
    plot.resize(800, 300);
    plot.AddSeries(QStringLiteral("ramp"), &ring);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    // Taken before the drag, while the window still follows the newest sample.
    const int64_t liveEnd = plot.WindowEnd();
    const QRect area = plot.PlotArea();
    const QPoint from = area.center();
    const QPoint to = from + QPoint(area.width() / 4, 0);
    QTest::mousePress(&plot, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&plot, to);
    QTest::mouseRelease(&plot, Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY(plot.Paused());
    // Dragging right by a quarter of the width shows a quarter window earlier.
    QCOMPARE(plot.WindowEnd(), liveEnd - plot.Window() / 4);
    // New samples do not move a paused window.
    ring.Append(20000000, 5);
    // A window that still followed the data would end at 20000001 by now.
    QCOMPARE(plot.WindowEnd(), liveEnd - plot.Window() / 4);
    QTest::mouseDClick(&plot, Qt::LeftButton, Qt::NoModifier, from);
    QVERIFY(!plot.Paused());
    // Live again, the window ends one past the newest sample, which keeps the sample at 20000000
    // inside a window whose end is exclusive.
    QCOMPARE(plot.WindowEnd(), 20000001LL);
}

void PlotWidgetTest::ctrlWheelZoomsYAndLeavesAutoscale()
{
    SampleRing ring(10);
    ring.Append(0, 0);
    ring.Append(1, 100);
    PlotWidget plot;
    // The cursor below is exactly half-way up only if the plot area has an odd number of rows: 125
    // of 250 steps for 251 rows, but 124 of 249 for 250 rows.
    plot.resize(800, 301);
    plot.AddSeries(QStringLiteral("x"), &ring);
    plot.SetYRange(0, 100);
    // Has to follow SetYRange, which turns autoscaling off; otherwise the check after the wheel
    // event would pass without the wheel doing anything.
    plot.SetAutoscale(true);
    Render(plot);
    const PlotYRange before = plot.YRange();
    const QRect area = plot.PlotArea();
    // At the value half-way up, one notch in keeps that value where it is.
    const QPoint at(area.center().x(), area.top() + (area.height() - 1) / 2);
    const double anchor = before.lo + 0.5 * (before.hi - before.lo);
    Wheel(&plot, at, 1, Qt::ControlModifier);
    QVERIFY(!plot.Autoscale());
    const PlotYRange after = plot.YRange();
    QVERIFY(std::fabs((after.hi - after.lo) - 0.8 * (before.hi - before.lo)) < 1e-9);
    // The anchor was the middle of the old range, so keeping it in place makes it the middle of
    // the new one too.
    QVERIFY(std::fabs((after.lo + after.hi) / 2 - anchor) < 1e-9);
}

void PlotWidgetTest::readoutMatchesTheSamples()
{
    // Irregular samples: the read-out is the newest sample at or before the
    // cursor's column, for two series with different times.
    SampleRing a(1000);
    SampleRing b(1000);
    std::vector<std::pair<int64_t, double>> sa;
    std::vector<std::pair<int64_t, double>> sb;
    for (int i = 0; i < 200; ++i) {
        // The gaps in this series widen as i grows (50, 150, 250 µs and so on) while those of the
        // other stay at 7919 µs, so the two seldom share a time. The second series also starts
        // 500000 µs later.
        const int64_t ta = 1000000 + i * i * 50;
        const int64_t tb = 1500000 + i * 7919;
        a.Append(ta, i * 0.5);
        b.Append(tb, -i);
        sa.emplace_back(ta, i * 0.5);
        sb.emplace_back(tb, -i);
    }
    PlotWidget plot;
    plot.resize(700, 300);
    plot.SetTimeOrigin(1000000);
    plot.AddSeries(QStringLiteral("a"), &a);
    plot.AddSeries(QStringLiteral("b"), &b);
    const QRect area = plot.PlotArea();
    // Relies on ascending times: the last match overwrites earlier ones and is the newest. Before
    // a series' first sample the result stays "-", and numbers are given to 7 significant digits,
    // as the read-out must show them.
    auto newestAtOrBefore = [](const std::vector<std::pair<int64_t, double>>& s, int64_t t) -> QString {
        QString value = QStringLiteral("-");
        for (const auto& [time, v] : s) {
            if (time <= t)
                value = QString::number(v, 'g', 7);
        }
        return value;
    };
    for (int x = area.left(); x <= area.right(); x += 37) {
        // The expected values are looked up at the time the read-out itself reports, so this
        // checks the values for that time, not the mapping from column to time.
        const PlotWidget::Readout r = plot.ReadoutAt(x);
        QCOMPARE(r.values.size(), size_t{2});
        // Values come in the order the series were added.
        QCOMPARE(r.values[0], newestAtOrBefore(sa, r.timeUs));
        QCOMPARE(r.values[1], newestAtOrBefore(sb, r.timeUs));
    }
    const QString text = plot.ReadoutText(area.right());
    QVERIFY2(text.startsWith(QStringLiteral("t = ")) && text.contains(QStringLiteral("\na = ")) &&
                 text.contains(QStringLiteral("\nb = ")),
             qPrintable(text));
}

// Creates the QApplication that widgets need before any of them is constructed.
QTEST_MAIN(PlotWidgetTest)
#include "plot_widget_test.moc"

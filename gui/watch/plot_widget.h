// The watch window's plot: every plotted item's samples straight from its
// ring, min-max decimated per pixel column, each series in its own colour
// with a legend along the top.
//
// Time runs left to right over a window of 1 s to 1 h. Live, the window's
// right edge follows the newest sample; panning (dragging, or the wheel with
// Shift over the plot) or Pause freezes it, and Resume (or a double-click)
// goes live again. The wheel zooms time around the mouse; with Ctrl it zooms
// the Y axis, which leaves autoscale. A cursor under the mouse reads out the
// time and each series' value there.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

#include "watch/plot_painting.h"

class SampleRing;

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kMinWindowUs = 1000000;
    static constexpr int64_t kMaxWindowUs = 3600LL * 1000000;

    explicit PlotWidget(QWidget* parent = nullptr);

    // The ring must outlive the series (RemoveSeries before it goes).
    // Returns the series' id.
    int AddSeries(const QString& name, const SampleRing* ring, QColor colour = QColor());
    void RemoveSeries(int id);
    void ClearSeries();
    int SeriesCount() const { return static_cast<int>(m_series.size()); }
    QColor SeriesColour(int id) const;

    // The n-th colour of the palette the series take in turn.
    static QColor PaletteColour(int n);

    // Times are shown in seconds after this one.
    void SetTimeOrigin(int64_t us) { m_originUs = us; }

    void SetWindow(int64_t us);  // clamped to 1 s .. 1 h
    int64_t Window() const { return m_windowUs; }
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // The window's right edge: the newest sample when live.
    int64_t WindowEnd() const;

    void SetAutoscale(bool on);
    bool Autoscale() const { return m_autoscale; }
    void SetYRange(double lo, double hi);  // fixed range; leaves autoscale
    PlotYRange YRange() const { return m_yRange; }  // as last drawn

    // The pixel rectangle the samples are drawn into.
    QRect PlotArea() const;

    // The time under pixel column x of the plot area, and each series'
    // newest sample at or before it ("-" where there is none).
    struct Readout {
        int64_t timeUs = 0;
        std::vector<QString> values;  // in series order
    };
    Readout ReadoutAt(int x) const;
    QString ReadoutText(int x) const;

signals:
    void ViewChanged();  // window, pause or Y range changed by the user

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Series {
        int id;
        QString name;
        const SampleRing* ring;
        QColor colour;
    };
    int64_t NewestTime() const;
    int64_t TimeAtX(int x) const;
    void Freeze();
    void DrawGrid(QPainter& painter, std::vector<std::pair<int, QString>>* yLabels,
                  std::vector<std::pair<int, QString>>* tLabels) const;
    void DrawLegend(QPainter& painter);
    void DrawCursor(QPainter& painter, const QRect& area);

    std::vector<Series> m_series;
    int m_nextId = 1;
    int64_t m_originUs = 0;
    int64_t m_windowUs = 10 * 1000000LL;
    bool m_paused = false;
    int64_t m_frozenEndUs = 0;
    bool m_autoscale = true;
    PlotYRange m_yRange;
    bool m_dragging = false;
    QPoint m_dragFrom;
    int64_t m_dragEndUs = 0;
    PlotYRange m_dragRange;
    int m_cursorX = -1;  // in widget pixels; -1: no cursor
    QImage m_canvas;     // the plot area, drawn into directly
    std::vector<std::vector<ColumnExtent>> m_columns;  // per series, reused by each paint
};

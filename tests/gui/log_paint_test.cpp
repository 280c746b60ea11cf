// The log draws what it was given once the event loop has a turn, and a
// burst of runs in one turn is drawn together: one paint, not one per run.
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include "app_fixture.h"
#include "log/log_message.h"

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// How many pixels of the viewport have the given colour.
int PixelsOf(QWidget* viewport, const QColor& colour)
{
    const QImage image = viewport->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

}  // namespace

class LogPaintTest : public QObject {
    Q_OBJECT
private slots:
    void runsOfOneTurnAreDrawnInOnePaint_data();
    void runsOfOneTurnAreDrawnInOnePaint();
};

void LogPaintTest::runsOfOneTurnAreDrawnInOnePaint_data()
{
    QTest::addColumn<int>("runs");
    QTest::newRow("one run") << 1;
    QTest::newRow("a reply's value list") << 200;
}

void LogPaintTest::runsOfOneTurnAreDrawnInOnePaint()
{
    QFETCH(int, runs);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    QWidget* viewport = log.viewport();
    QTRY_VERIFY(viewport->isVisible());
    QCoreApplication::processEvents();
    const QColor red(255, 0, 0);
    QCOMPARE(PixelsOf(viewport, red), 0);

    PaintCounter counter;
    viewport->installEventFilter(&counter);
    for (int i = 0; i < runs; ++i)
        LogMessage(LOG_RED, "%02X ", i & 0xFF);
    const int paintsWhileAppending = counter.paints;
    QTRY_VERIFY(counter.paints > 0);
    QCoreApplication::processEvents();
    viewport->removeEventFilter(&counter);

    QCOMPARE(paintsWhileAppending, 0);
    QVERIFY2(counter.paints <= 2, qPrintable(QStringLiteral("%1 paints for %2 runs").arg(counter.paints).arg(runs)));
    // The red runs are on screen once the held runs are shown; a paint the
    // window system asks for (an expose) can come while they are held.
    QTRY_VERIFY(PixelsOf(viewport, red) > 0);
}

QTEST_MAIN(LogPaintTest)
#include "log_paint_test.moc"

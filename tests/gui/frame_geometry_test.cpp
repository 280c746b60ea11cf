// Where the frame goes: where its first rectangle is placed, the shrink to the
// form, and both on the real frame for screens of several sizes.
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "app/frame_geometry.h"
#include "app_fixture.h"

// The placement arithmetic is checked first, then the frame that results from it. initialRect and
// shrinkToForm pass plain numbers to the two geometry functions and need no window. realFrame and
// fitsAfterALoad start the application for a given screen size and read the geometry back from the
// frame and the view. realFrame takes its starting rectangle from InitialFrameRect, so a failure
// in initialRect is the one to look at first.
class FrameGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void initialRect_data();
    void initialRect();
    void shrinkToForm_data();
    void shrinkToForm();
    void realFrame_data();
    void realFrame();
    void fitsAfterALoad_data();
    void fitsAfterALoad();
};

void FrameGeometryTest::initialRect_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("frame");
    // Width 4 * 1024 / 5 = 819 and left edge 819 / 8 = 102; height 4 * 768 / 5 = 614 and top edge
    // 614 / 8 = 76.
    QTest::newRow("1024x768") << QSize(1024, 768) << QRect(102, 76, 819, 614);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(192, 108, 1536, 864);
    // Truncating divisions: 4 * 1366 / 5 = 1092, 1092 / 8 = 136.
    QTest::newRow("1366x768") << QSize(1366, 768) << QRect(136, 76, 1092, 614);
    QTest::newRow("800x600") << QSize(800, 600) << QRect(80, 60, 640, 480);
}

void FrameGeometryTest::initialRect()
{
    QFETCH(QSize, screen);
    QFETCH(QRect, frame);
    QCOMPARE(InitialFrameRect(screen), frame);
}

void FrameGeometryTest::shrinkToForm_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("shrunk");
    // In each row the frame exceeds its client area by 2 across and 94 down. What the client has
    // beyond the form comes off the frame: in the first row 817 - 800 = 17 and 819 - 17 = 802, 520
    // - 419 = 101 and 614 - 101 = 513.
    const QSize form(800, 419);
    QTest::newRow("larger both ways") << QRect(102, 76, 819, 614) << QSize(817, 520) << QRect(102, 76, 802, 513);
    QTest::newRow("smaller both ways") << QRect(80, 60, 640, 480) << QSize(638, 386) << QRect(80, 60, 640, 480);
    // The dimensions are handled apart: 998 - 800 = 198 comes off the width, while a client height
    // of 306 is below 419 and leaves the height at 400.
    QTest::newRow("wider only") << QRect(10, 20, 1000, 400) << QSize(998, 306) << QRect(10, 20, 802, 400);
    QTest::newRow("taller only") << QRect(10, 20, 700, 900) << QSize(698, 806) << QRect(10, 20, 700, 513);
    QTest::newRow("exact") << QRect(5, 5, 802, 513) << form << QRect(5, 5, 802, 513);
}

void FrameGeometryTest::shrinkToForm()
{
    QFETCH(QRect, frame);
    QFETCH(QSize, client);
    QFETCH(QRect, shrunk);
    // The form size is not a column, so it is written again here and must agree with the one in
    // the data function.
    QCOMPARE(ShrinkFrameToForm(frame, client, QSize(800, 419)), shrunk);
}

void FrameGeometryTest::realFrame_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("fitsWidth");
    QTest::addColumn<bool>("fitsHeight");
    QTest::newRow("1024x768: shrinks to the form") << QSize(1024, 768) << true << true;
    QTest::newRow("800x600: the form scrolls") << QSize(800, 600) << false << false;
    // The first frame is 4 * 1280 / 5 = 1024 wide and 4 * 560 / 5 = 448 high: room enough across,
    // too little down.
    QTest::newRow("1280x560: narrower, scrolls down") << QSize(1280, 560) << true << false;
}

// The view's client area holds the form exactly in each dimension in which
// the first frame was larger, and the frame keeps its top-left corner.
void FrameGeometryTest::realFrame()
{
    QFETCH(QSize, screen);
    QFETCH(bool, fitsWidth);
    QFETCH(bool, fitsHeight);
    RunningApp running = StartApp(screen);
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    CTavrinView* view = running.View();
    const QRect first = InitialFrameRect(screen);
    // The placement is the outer frame's, title bar and border included.
    QCOMPARE(frame->frameGeometry().topLeft(), first.topLeft());
    // Equal limits mean the frame has a fixed size.
    QCOMPARE(frame->minimumSize(), frame->maximumSize());

    const QSize form = view->FormSize();
    // The viewport is the area without the scroll bars, so for 1280x560 the full form width must
    // remain beside the vertical bar.
    const QSize client = view->viewport()->size();
    if (fitsWidth) {
        QCOMPARE(client.width(), form.width());
        QVERIFY(!view->horizontalScrollBar()->isVisible());
    } else {
        // A dimension that was too small from the start is left alone, so the frame still has its
        // first size there.
        QCOMPARE(frame->frameGeometry().width(), first.width());
        QVERIFY(view->horizontalScrollBar()->isVisible());
    }
    if (fitsHeight) {
        QCOMPARE(client.height(), form.height());
        QVERIFY(!view->verticalScrollBar()->isVisible());
    } else {
        QCOMPARE(frame->frameGeometry().height(), first.height());
        QVERIFY(view->verticalScrollBar()->isVisible());
    }
}

void FrameGeometryTest::fitsAfterALoad_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("rows");
    const QString elf = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf");
    // An assembler source gives a load that ends without rows; the frame must come out the same as
    // after a successful one.
    const QString notElf = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.s");
    for (const QSize screen : {QSize(1024, 768), QSize(1280, 1024)}) {
        const QByteArray name = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height());
        QTest::newRow(name + ", rows") << screen << elf << true;
        QTest::newRow(name + ", no rows") << screen << notElf << false;
    }
}

// A load shows its progress in the status bar; the bar keeps its height, so
// the form still fits the frame exactly afterwards, with no scroll bar.
void FrameGeometryTest::fitsAfterALoad()
{
    QFETCH(QSize, screen);
    QFETCH(QString, file);
    QFETCH(bool, rows);
    RunningApp running = StartApp(screen);
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    CTavrinView* view = running.View();
    const QRect before = frame->frameGeometry();
    const int statusHeight = frame->m_wndStatusBar->height();
    // The spy is connected before the load starts, so the signal cannot be missed.
    QSignalSpy loaded(&view->ElfLoader(), &SymbolLoader::AllLoaded);
    view->LoadElfFile(file);
    QVERIFY(view->ElfLoader().ProgressBar()->isVisible());
    QCOMPARE(frame->m_wndStatusBar->height(), statusHeight);
    // wait() answers to a signal that arrives while it waits, so AllLoaded has to come from the
    // event loop and not from within LoadElfFile.
    QVERIFY(loaded.wait(10000));
    // Confirms that the row took the path it was meant to, with symbols or without.
    QCOMPARE(view->SymbolModel().rowCount() > 0, rows);
    QTest::qWait(50);  // the layout settles on posted events

    QCOMPARE(frame->m_wndStatusBar->height(), statusHeight);
    QCOMPARE(view->viewport()->size(), view->FormSize());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(!view->verticalScrollBar()->isVisible());
    QCOMPARE(frame->frameGeometry(), before);
}

QTEST_MAIN(FrameGeometryTest)
#include "frame_geometry_test.moc"

// The tool end to end: an ELF file through File > Open into the symbol list,
// a double-click sending the row's read request over a real pseudo-terminal,
// and the target's replies coming back through the receive thread into the
// log behind the request's line.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <thread>

#include "app_fixture.h"
#include "elf/elf_segments.h"
#include "protocol/frame.h"
#include "pty_qt.h"

namespace {

const QString kFixture = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf");

QStringList Rows(const SymbolListModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column)).toString();
        rows << cells.join(QLatin1Char(' '));
    }
    return rows;
}

void OpenFile(RunningApp& running, const QString& path)
{
    running.View()->m_chooseElfFile = [path](QWidget*) { return path; };
    running.Frame()->m_wndToolBar->actions().first()->trigger();
    // The file loads in the background; its rows arrive all at once.
    QTRY_VERIFY_WITH_TIMEOUT(!running.View()->ElfLoader().Busy(), 10000);
}

int RowNamed(const SymbolListModel& model, const char* name)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.NameText(row) == name)
            return row;
    return -1;
}

// A double-click as the mouse makes one: a click, then the double-click.
void DoubleClickAt(QTableView* list, QPoint at)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void DoubleClickRow(CTavrinView* view, int row, int column = 0)
{
    QTableView& list = view->m_symbolList;
    const QModelIndex index = list.model()->index(row, column);
    list.scrollTo(index);
    DoubleClickAt(&list, list.visualRect(index).center());
}

// A started application connected to a pseudo-terminal whose path was typed
// into the port list.
struct Connected {
    RunningApp running;
    PtyPair target{PtyMode::Raw};
};

bool Connect(Connected& c)
{
    if (!c.running.app || !c.target.IsOpen())
        return false;
    CTavrinView* view = c.running.View();
    view->m_cbPort.setEditText(SlavePath(c.target));
    static_cast<QPushButton*>(view->Control(IDC_OPEN))->click();
    return view->Connected();
}

}  // namespace

class WatchTest : public QObject {
    Q_OBJECT
private slots:
    void openFileDialogAsked();
    void symbolRowsInNameOrder();
    void unreadableFilesAddNothing();
    void doubleClickSendsRequestAndReplyCompletesTheLine();
    void requestFromAnyColumn();
    void largeSymbolIsReadInPieces();
    void nextReadGoesOutWithoutWaitingForTheGuiThread();
    void closingMarksTheReadsStillWaiting();
    void withoutPortTheRequestIsMarked();
    void hugeSizeIsRefusedBeforeSending();
    void belowTheLastRowNothingHappens();
    void replies_data();
    void replies();
    void unrequestedFramesAreNotShown();
};

// The real dialog: its caption, filter and starting name; cancelling it
// loads nothing.
void WatchTest::openFileDialogAsked()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    running.View()->m_chooseElfFile = nullptr;
    QString title;
    QStringList filters;
    QString typedName;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            typedName = name->text();
        dialog->reject();
    });
    QTest::keyClick(&running.View()->m_log, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(title, QString::fromUtf8("打开文件"));
    QCOMPARE(filters, QStringList{QStringLiteral("ELF File (*.elf)")});
    QCOMPARE(typedName, QStringLiteral("*.elf"));
    QCOMPARE(running.View()->SymbolModel().rowCount(), 0);
}

void WatchTest::symbolRowsInNameOrder()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const QString title = running.Frame()->windowTitle();
    OpenFile(running, kFixture);
    // Delivered beta, Alpha, _init, alpha, counter, kilo, big_buffer, everything.
    const QStringList once = {
        "_init 0x08000100 8",       "alpha 0x20000008 1", "Alpha 0x20000004 2",   "beta 0x20000000 4",
        "big_buffer 0x20001000 70000", "counter 0x20000010 4", "everything 0x20002000 -1",
        "kilo 0x00000400 16"};
    QCOMPARE(Rows(running.View()->SymbolModel()), once);

    // A second load adds every row again, in front of the rows whose names
    // compare equal: a twin stands beside its twin, and alpha and Alpha,
    // equal without regard to case, take turns.
    OpenFile(running, kFixture);
    QStringList twice;
    for (const QString& row : once)
        twice << row << row;
    std::swap(twice[3], twice[4]);  // alpha Alpha alpha Alpha
    QCOMPARE(Rows(running.View()->SymbolModel()), twice);
    QCOMPARE(running.Frame()->windowTitle(), title);
    QVERIFY(running.View()->m_symbolList.updatesEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

void WatchTest::unreadableFilesAddNothing()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const QString log = LogText(running.View()->m_log);
    for (const QString& path : {QStringLiteral("/nonexistent/firmware.elf"),
                                QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.s")}) {
        OpenFile(running, path);
        QCOMPARE(running.View()->SymbolModel().rowCount(), 0);
    }
    QCOMPARE(LogText(running.View()->m_log), log);
    QVERIFY(!QApplication::activeModalWidget());
}

void WatchTest::doubleClickSendsRequestAndReplyCompletesTheLine()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    const int row = RowNamed(view->SymbolModel(), "counter");
    DoubleClickRow(view, row);

    // The barrier every open sends first: a read of another size, which
    // never shows in the log. It reads the start of the file's lowest
    // loadable segment, or, in a file without one as this fixture is, the
    // row's own address.
    const QByteArray barrier = AnswerBarrier(c.target);
    QCOMPARE(barrier.size(), READ_REQUEST_SIZE);
    QVERIFY(barrier[10] != 0x04 || barrier[11] != 0x00);
    uint32_t lowest = 0x20000010, lowestSize = 0;
    LowestLoadRange(kFixture.toLocal8Bit().constData(), 16, &lowest, &lowestSize);
    uint32_t barrierAddress = 0;
    for (int i = 0; i < 4; ++i)
        barrierAddress |= static_cast<uint32_t>(static_cast<uint8_t>(barrier[12 + i])) << (8 * i);
    QCOMPARE(barrierAddress, lowest);
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE).toHex(' '),
             Hex("75 43 50 72 08 00 00 00 02 00 04 00 10 00 00 20 C1 2F").toHex(' '));
    QCOMPARE(LogAfterBuildLine(view->m_log), QStringLiteral("counter(4) = 0x20000010"));
    QVERIFY(view->m_symbolList.selectionModel()->isRowSelected(row, {}));
    QCOMPARE(view->m_symbolList.currentIndex().row(), row);

    // The reply in two pieces: the first is fed before the second is sent.
    const QByteArray reply = FramedBytes(Hex("02 80 04 00 2A 00 00 00"));
    QVERIFY(WriteBytes(c.target, reply.left(7)));
    QTRY_VERIFY(view->Link().Counters().bytesReceived >= 7);
    QCOMPARE(LogAfterBuildLine(view->m_log), QStringLiteral("counter(4) = 0x20000010"));
    QVERIFY(WriteBytes(c.target, reply.mid(7)));
    QTRY_COMPARE(LogAfterBuildLine(view->m_log), QStringLiteral("counter(4) = 0x20000010,= 0x0000002A\n"));
}

// Three quick double-clicks on any column of the row: one request on the
// line at a time, each line written when its request goes out, and each
// reply behind its own line.
void WatchTest::requestFromAnyColumn()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    const int row = RowNamed(view->SymbolModel(), "counter");
    for (int column = 0; column < 3; ++column)
        DoubleClickRow(view, row, column);
    const QByteArray one = Hex("75 43 50 72 08 00 00 00 02 00 04 00 10 00 00 20 C1 2F");
    QString expected;
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE), one);
        QCOMPARE(ReadBytes(c.target, 1, 100), QByteArray());  // the next waits for this reply
        QCOMPARE(LogAfterBuildLine(view->m_log), expected + QStringLiteral("counter(4) = 0x20000010"));
        QVERIFY(WriteBytes(c.target, FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00")))));
        expected += QStringLiteral("counter(4) = 0x20000010,= 0x0000002A\n");
        QTRY_VERIFY(LogAfterBuildLine(view->m_log).startsWith(expected));
    }
    QCOMPARE(LogAfterBuildLine(view->m_log), expected);
}

// A symbol larger than one reply frame is asked for in pieces of 508 bytes;
// when a piece is not answered the whole read is marked.
void WatchTest::largeSymbolIsReadInPieces()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    DoubleClickRow(view, RowNamed(view->SymbolModel(), "big_buffer"));
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    for (uint32_t piece = 0; piece < 2; ++piece) {
        uint8_t expected[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(508, 0x20001000 + 508 * piece, expected);
        QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE), QByteArray(reinterpret_cast<const char*>(expected), READ_REQUEST_SIZE));
        QByteArray data(508, '\x5A');
        QVERIFY(WriteBytes(c.target, FramedBytes(Hex("02 80 FC 01") + data)));
    }
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE).size(), READ_REQUEST_SIZE);  // the third piece, never answered
    QCOMPARE(LogAfterBuildLine(view->m_log), QStringLiteral("big_buffer(70000) = 0x20001000"));
    QTRY_COMPARE_WITH_TIMEOUT(LogAfterBuildLine(view->m_log),
                              QStringLiteral("big_buffer(70000) = 0x20001000 (no reply)\n"), 5000);
}

// The read behind the one on the line goes out as soon as that one's reply
// is in, from the connection's own thread: the line is not left idle until
// the GUI thread has shown the reply. Nothing here runs the event loop
// between the first reply and the second request.
void WatchTest::nextReadGoesOutWithoutWaitingForTheGuiThread()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    DoubleClickRow(view, RowNamed(view->SymbolModel(), "counter"));
    DoubleClickRow(view, RowNamed(view->SymbolModel(), "alpha"));
    uint8_t counter[READ_REQUEST_SIZE], alpha[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(4, 0x20000010, counter);
    BuildReadMemoryRequest(1, 0x20000008, alpha);
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE), QByteArray(reinterpret_cast<const char*>(counter), READ_REQUEST_SIZE));
    QCOMPARE(ReadBytes(c.target, 1, 100), QByteArray());  // one read on the line at a time
    QVERIFY(WriteBytes(c.target, FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00")))));
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE), QByteArray(reinterpret_cast<const char*>(alpha), READ_REQUEST_SIZE));

    // The log still has each reply behind its own request's line.
    const QString first = QStringLiteral("counter(4) = 0x20000010,= 0x0000002A\n");
    QTRY_COMPARE(LogAfterBuildLine(view->m_log), first + QStringLiteral("alpha(1) = 0x20000008"));
    QVERIFY(WriteBytes(c.target, FramedBytes(ReadReplyPayloadBytes(Hex("07")))));
    QTRY_COMPARE(LogAfterBuildLine(view->m_log), first + QStringLiteral("alpha(1) = 0x20000008,= 0x07\n"));
}

// Close while one read is on the line and two wait behind it: the one on the
// line is not answered, the others were never sent, whether or not they had
// reached the connection yet.
void WatchTest::closingMarksTheReadsStillWaiting()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    for (const char* name : {"counter", "alpha", "Alpha"})
        DoubleClickRow(view, RowNamed(view->SymbolModel(), name));
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE).size(), READ_REQUEST_SIZE);
    static_cast<QPushButton*>(view->Control(IDC_OPEN))->click();
    QVERIFY(!view->Connected());
    QTRY_COMPARE(LogAfterBuildLine(view->m_log),
                 QStringLiteral("counter(4) = 0x20000010 (no reply)\n"
                                "alpha(1) = 0x20000008 (port not open)\n"
                                "Alpha(2) = 0x20000004 (port not open)\n"));
    QCOMPARE(ReadBytes(c.target, 1, 100), QByteArray());
}

void WatchTest::withoutPortTheRequestIsMarked()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    OpenFile(running, kFixture);
    DoubleClickRow(running.View(), RowNamed(running.View()->SymbolModel(), "counter"));
    const CVoRichEdit& log = running.View()->m_log;
    const QString line = QStringLiteral("counter(4) = 0x20000010");
    QCOMPARE(LogAfterBuildLine(log), line + QStringLiteral(" (port not open)\n"));
    const int start = LogText(log).indexOf(QLatin1Char('\n')) + 1;
    for (int i = 0; i < 16; ++i)
        QCOMPARE(LogColourAt(log, start + line.size() + i), QColor(255, 0, 0));
    QVERIFY(!QApplication::activeModalWidget());
}

// Size -1 (0xFFFFFFFF) would take days to read: refused before anything is
// sent, with the reason behind the line.
void WatchTest::hugeSizeIsRefusedBeforeSending()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    DoubleClickRow(view, RowNamed(view->SymbolModel(), "everything"));
    QCOMPARE(LogAfterBuildLine(view->m_log),
             QStringLiteral("everything(-1) = 0x20002000 (larger than the 1 MiB a read may ask for)\n"));
    QCOMPARE(ReadBytes(c.target, 1, 200), QByteArray());
}

void WatchTest::belowTheLastRowNothingHappens()
{
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    QTableView& list = view->m_symbolList;
    DoubleClickAt(&list, QPoint(20, 20));  // empty list
    OpenFile(c.running, kFixture);
    const QRect last = list.visualRect(list.model()->index(list.model()->rowCount() - 1, 0));
    QVERIFY(last.bottom() + 20 < list.viewport()->height());
    DoubleClickAt(&list, QPoint(last.center().x(), last.bottom() + 15));
    QCOMPARE(LogAfterBuildLine(view->m_log), QString());
    QCOMPARE(ReadBytes(c.target, 1, 200), QByteArray());
}

QByteArray WithChecksum(QByteArray frame, char checksum)
{
    frame[frame.size() - 2] = checksum;
    return frame;
}

void WatchTest::replies_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1 byte") << "alpha" << FramedBytes(ReadReplyPayloadBytes(Hex("07"))) << ",= 0x07\n";
    QTest::newRow("2 bytes") << "Alpha" << FramedBytes(ReadReplyPayloadBytes(Hex("34 12"))) << ",= 0x1234\n";
    QTest::newRow("4 bytes") << "counter" << FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00"))) << ",= 0x0000002A\n";
    QTest::newRow("8 bytes") << "_init" << FramedBytes(ReadReplyPayloadBytes(Hex("00 01 02 03 04 05 06 07")))
                             << ",Value List:\n00 01 02 03 04 05 06 07 \n\n";
    QTest::newRow("16 bytes") << "kilo" << FramedBytes(ReadReplyPayloadBytes(Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")))
                              << ",Value List:\n00 01 02 03 04 05 06 07 \n08 09 0A 0B 0C 0D 0E 0F \n\n";
    QTest::newRow("bad checksum, value") << "counter" << WithChecksum(FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00"))), 0)
                                         << ",= 0x0000002A (bad checksum)\n";
    QTest::newRow("bad checksum, value list")
        << "_init" << WithChecksum(FramedBytes(ReadReplyPayloadBytes(Hex("00 01 02 03 04 05 06 07"))), 0)
        << ",Value List:\n00 01 02 03 04 05 06 07 \n (bad checksum)\n";
    QTest::newRow("request's command first") << "counter"
                                             << FramedBytes(Hex("02 00 04 00 2A 00 00 00")) + FramedBytes(ReadReplyPayloadBytes(Hex("2B 00 00 00")))
                                             << ",= 0x0000002B\n";
    QTest::newRow("wrong length") << "counter" << FramedBytes(ReadReplyPayloadBytes(Hex("2A 00"))) << " (wrong length)\n";
    // A frame of the wrong length does not cost the reply behind it.
    QTest::newRow("wrong length first") << "counter"
                                        << FramedBytes(ReadReplyPayloadBytes(Hex("2A 00"))) +
                                               FramedBytes(ReadReplyPayloadBytes(Hex("2B 00 00 00")))
                                        << ",= 0x0000002B\n";
    QTest::newRow("3-byte payload") << "counter" << FramedBytes(Hex("02 80 04")) << " (wrong length)\n";
    QTest::newRow("1-byte payload") << "counter" << FramedBytes(Hex("02")) << " (no reply)\n";
    QTest::newRow("duplicated") << "counter"
                                << FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00"))) + FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00")))
                                << ",= 0x0000002A\n";
}

// Each reply is checked against the double-clicked row's request: what
// checks out shows as before, in red; anything else gets its red mark.
void WatchTest::replies()
{
    QFETCH(QString, symbol);
    QFETCH(QByteArray, stream);
    QFETCH(QString, shown);
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    const int row = RowNamed(view->SymbolModel(), symbol.toUtf8().constData());
    DoubleClickRow(view, row);
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE).size(), READ_REQUEST_SIZE);
    const CVoRichEdit& log = view->m_log;
    const QString line = LogAfterBuildLine(log);
    QVERIFY(WriteBytes(c.target, stream));
    QTRY_VERIFY_WITH_TIMEOUT(LogAfterBuildLine(log).endsWith(QLatin1Char('\n')), 5000);
    QCOMPARE(LogAfterBuildLine(log), line + shown);

    // Every character shown behind the line is red, but the line breaks that
    // close a value list's rows (a line break has no colour to see).
    const int start = LogText(log).indexOf(QLatin1Char('\n')) + 1 + static_cast<int>(line.size());
    for (int i = 0; i < shown.size(); ++i)
        if (shown[i] != QLatin1Char('\n'))
            QCOMPARE(LogColourAt(log, start + i), QColor(255, 0, 0));
}

// Thousands of frames nobody asked for, as fast as the line takes them:
// none is shown, and a double-click afterwards is answered as usual.
void WatchTest::unrequestedFramesAreNotShown()
{
    constexpr int kFrames = 3000;
    Connected c{StartApp()};
    QVERIFY(Connect(c));
    CTavrinView* view = c.running.View();
    OpenFile(c.running, kFixture);
    const CVoRichEdit& log = view->m_log;

    QByteArray stream;
    for (int i = 0; i < kFrames; ++i) {
        const uint32_t value = 0xA5000000u + static_cast<uint32_t>(i);
        QByteArray data(4, '\0');
        for (int b = 0; b < 4; ++b)
            data[b] = static_cast<char>(value >> (8 * b));
        stream += FramedBytes(ReadReplyPayloadBytes(data));
    }
    std::atomic<bool> written{false};
    std::thread writer([&] { written = WriteBytes(c.target, stream); });
    QTRY_COMPARE_WITH_TIMEOUT(view->Link().Counters().bytesReceived, static_cast<uint64_t>(stream.size()), 60000);
    writer.join();
    QVERIFY(written);
    QCOMPARE(LogAfterBuildLine(log), QString());
    QCOMPARE(view->Link().Counters().bytesDropped, static_cast<uint64_t>(stream.size()));

    // Frames nobody asked for: the next request waits behind a barrier.
    DoubleClickRow(view, RowNamed(view->SymbolModel(), "counter"));
    QVERIFY(!AnswerBarrier(c.target).isEmpty());
    QCOMPARE(ReadBytes(c.target, READ_REQUEST_SIZE).size(), READ_REQUEST_SIZE);
    QVERIFY(WriteBytes(c.target, FramedBytes(ReadReplyPayloadBytes(Hex("2A 00 00 00")))));
    QTRY_COMPARE(LogAfterBuildLine(log), QStringLiteral("counter(4) = 0x20000010,= 0x0000002A\n"));
}

QTEST_MAIN(WatchTest)
#include "watch_test.moc"

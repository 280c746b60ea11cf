// The Watch window inside the program: `--watch` opens it beside the main
// form with the command line's ELF file, File > Watch window brings it up,
// and the session it had when the program ended comes back the next time,
// its port and line settings put on the form only while its port is closed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QTest>

#include "app/commands.h"
#include "app_fixture.h"
#include "pty_qt.h"
#include "watch/watch_placement.h"
#include "watch/watch_window.h"

// Most of these tests start the whole program with StartApp and look at it through the main frame,
// the form and the window that Watch() returns. The state they share on disk is the last-session
// file: a test writes it with SaveWatchSession or by hand, or lets ExitInstance write it, and
// OnViewWatch reads it back when it opens the window. The init slot removes it first, so that one
// test's session does not decide another's result. The command line and placement tests call their
// functions directly and start no program.
class WatchAppTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandLineOption_data();
    void commandLineOption();
    void watchOptionOpensTheWindow();
    void menuItemOpensTheWindowAndTheSessionComesBack();
    void theCommandLinesElfComesBeforeTheSessions();
    void aSavedSessionHasThePortInUse();
    void anUnreadableLastSessionIsKeptAside();
    void sessionLineSettingsReachTheFormOnlyWhileClosed_data();
    void sessionLineSettingsReachTheFormOnlyWhileClosed();
    void placement_data();
    void placement();
    void opensBesideTheForm_data();
    void opensBesideTheForm();
};

namespace {

const QString kFirmware = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/watch/fixtures/firmware_v1.elf");

// Finds the item by its command id, so a changed label does not hide it. The search goes one level
// deep, through the popups of the menu bar, and gives nullptr when no item has the id.
QAction* WatchMenuItem(CMainFrame* frame)
{
    // Each action on the bar must own a popup menu, because menu() is used at once. An item
    // without data, such as a separator, reads as id 0 and is passed over.
    for (QAction* popup : frame->menuBar()->actions()) {
        for (QAction* item : popup->menu()->actions()) {
            if (item->data().toInt() == ID_VIEW_WATCH)
                return item;
        }
    }
    return nullptr;
}

// The four settings as text, just as the form shows them. The defaulted comparison takes in every
// field, so one QCOMPARE covers the port and the line settings together.
struct FormLine {
    QString port, baud, parity, stopBits;
    bool operator==(const FormLine&) const = default;
};

// Reads what the controls display rather than any stored settings, so a value that was applied but
// not shown fails the comparison. Blanks around a text do not count.
FormLine ShownOn(const CTavrinView& view)
{
    return {view.m_cbPort.currentText().trimmed(), view.m_cbBaud.currentText().trimmed(),
            view.m_cbParity.currentText().trimmed(), view.m_cbStopBits.currentText().trimmed()};
}

char* Describe(const FormLine& line)
{
    // The UTF-8 bytes live in a temporary that is gone after this statement, so they are copied
    // with qstrdup. Qt Test frees the copy with delete[], which matches how qstrdup allocates it.
    return qstrdup(QStringLiteral("%1 %2 %3 %4").arg(line.port, line.baud, line.parity, line.stopBits).toUtf8().constData());
}

}  // namespace

// Lets a FormLine travel through a test data column and QFETCH. It has to stand outside any
// namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(FormLine)

namespace QTest {
// Without this specialization a failed QCOMPARE of two FormLine values would report only that they
// differ. It must come before the first such comparison, or the general template would already
// have been chosen.
template <>
char* toString(const FormLine& line)
{
    return Describe(line);
}
}  // namespace QTest

void WatchAppTest::init()
{
    // Qt Test calls init before each data row as well as before each test. A file that is not
    // there is no error, so the result of remove is not looked at.
    QFile::remove(WatchWindow::LastSessionFile());
}

void WatchAppTest::commandLineOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("alone") << QStringList{"--watch"} << true << QStringList{};
    // The port name is the value of --port and must not turn up among the files, though it stands
    // there without a dash.
    QTest::newRow("with a file and a port") << QStringList{"fw.elf", "--watch", "--port", "/dev/ttyS1"} << true
                                            << QStringList{"fw.elf"};
    // After a bare -- the next argument is a file name even if it looks like an option, so the
    // flag stays false and "--watch" is listed as a file.
    QTest::newRow("after --, a file") << QStringList{"--", "--watch"} << false << QStringList{"--watch"};
    QTest::newRow("absent") << QStringList{"fw.elf"} << false << QStringList{"fw.elf"};
}

void WatchAppTest::commandLineOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, watch);
    QFETCH(QStringList, files);
    CommandLineInfo info;
    QString error;
    QCOMPARE(ParseCommandLine(arguments, &info, &error), 0);
    QCOMPARE(info.watch, watch);
    QCOMPARE(info.files, files);
    QVERIFY(CommandLineUsage().contains("--watch"));
}

void WatchAppTest::watchOptionOpensTheWindow()
{
    CommandLineInfo commandLine;
    // The parsed command line is filled in by hand, so this test depends on what the program does
    // with it and not on the parser.
    commandLine.watch = true;
    commandLine.files = {kFirmware};
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    WatchWindow* watch = running.app->Watch();
    QVERIFY(watch);
    QVERIFY(QTest::qWaitForWindowExposed(watch));
    QVERIFY(watch->isWindow());
    QCOMPARE(watch->ElfPath(), kFirmware);
    // Rows in the pane's model show that the ELF file was really read; the path alone could have
    // been stored without that.
    QVERIFY(watch->Pane().Model().rowCount() > 0);
    // The main form is a window of its own, still there and still showing.
    QVERIFY(running.Frame()->isVisible());
    QVERIFY(watch != running.Frame()->window());
}

void WatchAppTest::menuItemOpensTheWindowAndTheSessionComesBack()
{
    {
        RunningApp running = StartApp();
        QVERIFY(running.app);
        // Watch() gives null until the window has been asked for, which is how the test knows that
        // a plain start does not open it.
        QVERIFY(!running.app->Watch());
        QAction* item = WatchMenuItem(running.Frame());
        QVERIFY(item);
        // Qt shows the part after the tab in the shortcut column, so this one comparison holds
        // both the label with its mnemonic and the key text.
        QCOMPARE(item->text(), QStringLiteral("Watch window(&W)...\tCtrl+W"));
        // Triggering the action goes through its connection as a click does, so an item that is
        // present but not connected fails at the next check.
        item->trigger();
        WatchWindow* watch = running.app->Watch();
        QVERIFY(watch);
        QVERIFY(QTest::qWaitForWindowExposed(watch));
        QString error;
        QCOMPARE(watch->LoadElf(kFirmware, &error), 0);
        watch->AddPaths({"motor.current_ma", "led"});
        // Row 1 is "led", the second path added. Its format is changed so that the second run can
        // tell a restored row from one merely added again with its default.
        watch->Table().SetFormat(1, ValueFormat::Binary);
        // Ends the program the normal way so that the session is saved. The closing brace then
        // destroys this program before the second one starts.
        running.app->ExitInstance();
    }
    RunningApp again = StartApp();
    QVERIFY(again.app);
    again.app->OnViewWatch();
    WatchWindow* watch = again.app->Watch();
    QVERIFY(watch);
    QCOMPARE(watch->ElfPath(), kFirmware);
    QCOMPARE(watch->Table().Count(), 2);
    QCOMPARE(watch->Table().RowAt(0).path, QStringLiteral("motor.current_ma"));
    QCOMPARE(watch->Table().RowAt(1).format, ValueFormat::Binary);
    // The path and format could come from the session file alone; a resolved row also needs the
    // ELF file to have been loaded again.
    QVERIFY(watch->Table().RowAt(0).resolved);
}

// The last session names one build; the command line another: the window
// opens the command line's, with the session's rows resolved against it.
void WatchAppTest::theCommandLinesElfComesBeforeTheSessions()
{
    const QString v2 = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/watch/fixtures/firmware_v2.elf");
    WatchSession session;
    session.elfPath = kFirmware;
    WatchSessionItem item;
    item.path = QStringLiteral("boot_reason");  // only in the second build
    session.items.push_back(item);
    QString error;
    // The session is written before any program has run here, so its folder may not exist yet.
    QDir().mkpath(QFileInfo(WatchWindow::LastSessionFile()).path());
    QCOMPARE(SaveWatchSession(WatchWindow::LastSessionFile(), session, &error), 0);
    CommandLineInfo commandLine;
    commandLine.watch = true;
    commandLine.files = {v2};
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    WatchWindow* watch = running.app->Watch();
    QVERIFY(watch);
    QCOMPARE(watch->ElfPath(), v2);
    QCOMPARE(watch->Table().Count(), 1);
    // The row comes from the session but can resolve only in the second build, so this fails if
    // the session's own ELF file was used for the lookup.
    QVERIFY(watch->Table().RowAt(0).resolved);
}

// The session saved at exit records the port and line settings the form
// has, not an empty port.
void WatchAppTest::aSavedSessionHasThePortInUse()
{
    {
        RunningApp running = StartApp();
        QVERIFY(running.app);
        CTavrinView* view = running.Frame()->View();
        // The settings are applied without opening the port, so no such device has to exist. The
        // values differ from the 115200 baud the form starts with, so defaults saved by mistake
        // would be noticed.
        QCOMPARE(view->ApplyPortSettingsWhenClosed(QStringLiteral("/dev/ttyUSB7"),
                                                   LineSettings{57600, PORT_DATA_BITS, PARITY_EVEN, STOP_BITS_TWO}),
                 0);
        running.app->OnViewWatch();
        QVERIFY(running.app->Watch());
        running.app->ExitInstance();
    }
    WatchSession saved;
    QStringList notes;
    QString error;
    QCOMPARE(LoadWatchSession(WatchWindow::LastSessionFile(), &saved, &notes, &error), 0);
    QCOMPARE(saved.port, QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(saved.baud, 57600);
    QCOMPARE(saved.parity, QStringLiteral("even"));
    QCOMPARE(saved.stopBits, QStringLiteral("2"));
}

// A last session that cannot be read is not overwritten by the next save:
// it is kept beside as .bad, and the window says so.
void WatchAppTest::anUnreadableLastSessionIsKeptAside()
{
    const QString file = WatchWindow::LastSessionFile();
    const QString bad = file + QStringLiteral(".bad");
    // The init slot clears only the session file. A copy left by an earlier run would let the test
    // pass without a new one being made.
    QFile::remove(bad);
    QDir().mkpath(QFileInfo(file).path());
    // JSON cut off inside the items array: neither the array nor the object is closed, so it
    // cannot be parsed.
    const QByteArray broken = "{\"version\": 1, \"items\": [";
    {
        // The inner block closes the file, and so flushes it, before the program reads it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(broken);
    }
    {
        RunningApp running = StartApp();
        QVERIFY(running.app);
        running.app->OnViewWatch();
        WatchWindow* watch = running.app->Watch();
        QVERIFY(watch);
        QVERIFY2(watch->StatusText().contains(QStringLiteral("kept as ") + bad), qPrintable(watch->StatusText()));
        // The exit saves a session again, and the bytes set aside must outlast that as well, so
        // they are read only afterwards.
        running.app->ExitInstance();
    }
    QFile kept(bad);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), broken);
    QFile::remove(bad);
}

void WatchAppTest::sessionLineSettingsReachTheFormOnlyWhileClosed_data()
{
    QTest::addColumn<qint64>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<FormLine>("shown");
    // The port stays empty here because the pseudo-terminal's name is known only when the test
    // runs. The baud is cast because a value must have exactly its column's type.
    QTest::newRow("a listed rate") << qint64(9600) << "even" << "2" << FormLine{{}, "9600", "Even", "2"};
    QTest::newRow("a typed rate") << qint64(921600) << "odd" << "1.5" << FormLine{{}, "921600", "Odd", "1.5"};
}

void WatchAppTest::sessionLineSettingsReachTheFormOnlyWhileClosed()
{
    QFETCH(qint64, baud);
    QFETCH(QString, parity);
    QFETCH(QString, stopBits);
    QFETCH(FormLine, shown);
    // Two different ports, so that the form's port text tells whether it came from the session or
    // from the user who opened the other one.
    PtyPair sessionPort{PtyMode::Raw};
    PtyPair openPort{PtyMode::Raw};
    WatchSession session;
    session.port = SlavePath(sessionPort);
    session.baud = baud;
    session.parity = parity;
    session.stopBits = stopBits;
    shown.port = session.port;
    QString error;
    QDir().mkpath(QFileInfo(WatchWindow::LastSessionFile()).path());
    QCOMPARE(SaveWatchSession(WatchWindow::LastSessionFile(), session, &error), 0);

    {
        // Closed: the restored session's settings are on the form.
        RunningApp running = StartApp();
        QVERIFY(running.app);
        // The form must differ from the session before the window opens, or the next comparison
        // would hold even if nothing had been applied.
        QVERIFY(ShownOn(*running.View()) != shown);
        running.app->OnViewWatch();
        QCOMPARE(ShownOn(*running.View()), shown);
        running.app->Watch()->close();
    }
    // Written again so that the second half starts from the same session, whatever the first
    // program left in the file.
    QCOMPARE(SaveWatchSession(WatchWindow::LastSessionFile(), session, &error), 0);

    // Open: the form keeps the start-up presets and the port it opened.
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(SlavePath(openPort));
    // The same button handler opens and closes: this call connects, and the later one disconnects.
    view->OnBnClickedOpen();
    QVERIFY(view->Connected());
    const FormLine before = ShownOn(*view);
    // Pins the start-up rate, which differs from both rows' 9600 and 921600, so a session rate
    // that slipped through would show.
    QCOMPARE(before.baud, QStringLiteral("115200"));
    running.app->OnViewWatch();
    WatchWindow* watch = running.app->Watch();
    QCOMPARE(ShownOn(*view), before);
    QVERIFY(watch->StatusText().contains(QStringLiteral("port is open")));
    // Checks the settings the view holds as well as the text on the form; either could change
    // without the other.
    QCOMPARE(view->LastLineSettings().baudRate, 115200u);

    // Closed again, the same session opened in the window reaches the form.
    view->OnBnClickedOpen();
    QVERIFY(!view->Connected());
    QStringList notes;
    QCOMPARE(watch->OpenSessionFile(WatchWindow::LastSessionFile(), &notes, &error), 0);
    QCOMPARE(ShownOn(*view), shown);
    // Not a session for the next test to find (init runs before the
    // program's names set the folder).
    QFile::remove(WatchWindow::LastSessionFile());
}

void WatchAppTest::placement_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QRect>("frame");
    const QSize preferred(1216, 790);
    // The form ends at 192 + 804 = 996, which leaves 1920 - 996 = 924 of the preferred 1216 in
    // width. The height of 790 fits below y = 108 and is kept.
    QTest::newRow("room to the right: level with the form, as wide as the room")
        << QRect(192, 108, 804, 540) << preferred << QRect(0, 0, 1920, 1080) << true << QRect(996, 108, 924, 790);
    // From y = 500 a height of 700 would reach 1200, so the top moves up to 1080 - 700 = 380.
    QTest::newRow("to the right, moved up to stay on the screen")
        << QRect(100, 500, 400, 300) << QSize(600, 700) << QRect(0, 0, 1920, 1080) << true << QRect(500, 380, 600, 700);
    QTest::newRow("to the right of a panel-less area")
        << QRect(192, 132, 804, 540) << preferred << QRect(0, 24, 1920, 1056) << true << QRect(996, 132, 924, 790);
    // Only 1280 - 932 = 348 is free on the right. Below the form, from y = 616, there are 1024 -
    // 616 = 408 left, and the left edge moves to 1280 - 1216 = 64 so that the full width fits.
    QTest::newRow("no room to the right: below, as high as the room")
        << QRect(128, 102, 804, 514) << preferred << QRect(0, 0, 1280, 1024) << true << QRect(64, 616, 1216, 408);
    // There is 118 free on the right and 178 below, too little for either. The size is cut from
    // 1216 x 790 to the screen's 1024 x 768, and no position is claimed.
    QTest::newRow("small screen: the window manager places it, no larger than the screen")
        << QRect(102, 76, 804, 514) << preferred << QRect(0, 0, 1024, 768) << false << QRect(0, 0, 1024, 768);
    // The right has 559 and the space below 379, each just short of enough. The preferred size
    // fits this screen and so is left uncut; the next row has one more pixel of width and is
    // placed.
    QTest::newRow("right room just too narrow, below just too low")
        << QRect(0, 0, 1000, 600) << preferred << QRect(0, 0, 1559, 979) << false << QRect(0, 0, 1216, 790);
    QTest::newRow("right room just wide enough")
        << QRect(0, 0, 1000, 600) << preferred << QRect(0, 0, 1560, 979) << true << QRect(1000, 0, 560, 790);
}

void WatchAppTest::placement()
{
    QFETCH(QRect, main);
    QFETCH(QSize, preferred);
    QFETCH(QRect, screen);
    QFETCH(bool, placed);
    QFETCH(QRect, frame);
    const WatchPlacement place = PlaceWatchWindow(main, preferred, screen);
    QCOMPARE(place.placed, placed);
    QCOMPARE(place.frame, frame);
}

void WatchAppTest::opensBesideTheForm_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("where");
    QTest::newRow("1920x1080: to the right") << QSize(1920, 1080) << "right";
    QTest::newRow("1280x1024: below") << QSize(1280, 1024) << "below";
    // An empty place means that only the size limit is checked for this screen.
    QTest::newRow("1024x768: not over the form's Open button, no larger than the screen") << QSize(1024, 768) << "";
}

// The real frames: the Watch window touches the main form's outer frame and
// does not overlap it.
void WatchAppTest::opensBesideTheForm()
{
    QFETCH(QSize, screen);
    QFETCH(QString, where);
    RunningApp running = StartApp(screen);
    QVERIFY(running.app);
    running.app->OnViewWatch();
    WatchWindow* watch = running.app->Watch();
    QVERIFY(watch);
    QVERIFY(QTest::qWaitForWindowExposed(watch));
    // Frame geometry includes the title bar and borders. The inner geometry would let the
    // decorations overlap unnoticed.
    const QRect form = running.Frame()->frameGeometry();
    const QRect beside = watch->frameGeometry();
    if (where == "right") {
        // QRect::right() is the last column inside the rectangle, so touching means one more: a
        // form at 192 with width 804 has right() 995, and its neighbour starts at 996.
        QCOMPARE(beside.left(), form.right() + 1);
        QCOMPARE(beside.top(), form.top());
    } else if (where == "below") {
        QCOMPARE(beside.top(), form.bottom() + 1);
        // Below the form the window may start further left to keep its width on the screen, so
        // only this direction is allowed for.
        QVERIFY(beside.left() <= form.left());
    }
    if (!where.isEmpty()) {
        QVERIFY(!beside.intersects(form));
        QVERIFY(QRect(QPoint(0, 0), screen).contains(beside));
    }
    QVERIFY(beside.width() <= screen.width() && beside.height() <= screen.height());
}

QTEST_MAIN(WatchAppTest)
#include "watch_app_test.moc"

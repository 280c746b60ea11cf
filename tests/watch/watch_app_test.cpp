// The Watch window inside the program: `--watch` opens it beside the main
// form with the command line's ELF file, File > Watch window brings it up,
// and the session it had when the program ended comes back the next time.
#include <QFile>
#include <QMenuBar>
#include <QTest>

#include "app/commands.h"
#include "app_fixture.h"
#include "watch/watch_window.h"

class WatchAppTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandLineOption_data();
    void commandLineOption();
    void watchOptionOpensTheWindow();
    void menuItemOpensTheWindowAndTheSessionComesBack();
};

namespace {

const QString kFirmware = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/watch/fixtures/firmware_v1.elf");

QAction* WatchMenuItem(CMainFrame* frame)
{
    for (QAction* popup : frame->menuBar()->actions()) {
        for (QAction* item : popup->menu()->actions()) {
            if (item->data().toInt() == ID_VIEW_WATCH)
                return item;
        }
    }
    return nullptr;
}

}  // namespace

void WatchAppTest::init()
{
    QFile::remove(WatchWindow::LastSessionFile());
}

void WatchAppTest::commandLineOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("alone") << QStringList{"--watch"} << true << QStringList{};
    QTest::newRow("with a file and a port") << QStringList{"fw.elf", "--watch", "--port", "/dev/ttyS1"} << true
                                            << QStringList{"fw.elf"};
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
    commandLine.watch = true;
    commandLine.files = {kFirmware};
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    WatchWindow* watch = running.app->Watch();
    QVERIFY(watch);
    QVERIFY(QTest::qWaitForWindowExposed(watch));
    QVERIFY(watch->isWindow());
    QCOMPARE(watch->ElfPath(), kFirmware);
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
        QVERIFY(!running.app->Watch());
        QAction* item = WatchMenuItem(running.Frame());
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Watch window(&W)...\tCtrl+W"));
        item->trigger();
        WatchWindow* watch = running.app->Watch();
        QVERIFY(watch);
        QVERIFY(QTest::qWaitForWindowExposed(watch));
        QString error;
        QCOMPARE(watch->LoadElf(kFirmware, &error), 0);
        watch->AddPaths({"motor.current_ma", "led"});
        watch->Table().SetFormat(1, ValueFormat::Binary);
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
    QVERIFY(watch->Table().RowAt(0).resolved);
}

QTEST_MAIN(WatchAppTest)
#include "watch_app_test.moc"

// The Open/Close button on a real pseudo-terminal: a failed open tells why in
// a message box and leaves the form Closed; an open locks the line settings
// and the button reads "Close"; Close gives them back; a port that goes away
// closes the connection. And the command line's port and files.
#include <QLineEdit>
#include <QTest>

#include "app/app_texts.h"
#include "app/command_line.h"
#include "app_fixture.h"
#include "pty_qt.h"
#include "serial/line_rate.h"

namespace {

QPushButton* OpenButton(CTavrinView* view)
{
    return static_cast<QPushButton*>(view->Control(IDC_OPEN));
}

QList<bool> SettingControlsEnabled(CTavrinView* view)
{
    QList<bool> enabled;
    for (ControlId id : {IDC_COM_PORT, IDC_BAUD, IDC_PARITY, IDC_STOPBITS, IDC_COM_LABEL, IDC_BAUD_LABEL,
                         IDC_PARITY_LABEL, IDC_STOPBITS_LABEL})
        enabled << view->Control(id)->isEnabled();
    return enabled;
}

const QList<bool> kAllEnabled(8, true);
const QList<bool> kAllDisabled(8, false);

}  // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void failedOpen_data();
    void failedOpen();
    void openThenClose();
    void typedLineSettings();
    void typedTextStaysAsTyped_data();
    void typedTextStaysAsTyped();
    void lostPortClosesTheConnection();
    void commandLine_data();
    void commandLine();
    void commandLinePortAndFiles();
};

void ConnectionTest::failedOpen_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("shown");
    const QString busy = QString::fromUtf8(" 串口被占用或是不存在");
    QTest::newRow("missing device") << QStringList{"/dev/ttyNOPE9"} << QStringList{"/dev/ttyNOPE9" + busy};
    // A refused name is not kept: the box names the previous attempt, or
    // "COM" before any.
    QTest::newRow("name too short") << QStringList{"COM"} << QStringList{"COM" + busy};
    QTest::newRow("empty name") << QStringList{""} << QStringList{"COM" + busy};
    QTest::newRow("short after missing") << QStringList{"/dev/ttyNOPE9", "tty"}
                                         << QStringList{"/dev/ttyNOPE9" + busy, "/dev/ttyNOPE9" + busy};
    QTest::newRow("not a terminal") << QStringList{"/dev/null"} << QStringList{"/dev/null" + busy};
}

void ConnectionTest::failedOpen()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, shown);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        view->m_cbPort.setEditText(typed[i]);
        const QString box = AnswerMessageBox([&] { OpenButton(view)->click(); });
        QCOMPARE(box, QString::fromUtf8(kAppTitle) + QLatin1Char('|') + shown[i]);
        QVERIFY(!view->Connected());
        QCOMPARE(OpenButton(view)->text(), QStringLiteral("Open"));
        QCOMPARE(SettingControlsEnabled(view), kAllEnabled);
    }
}

void ConnectionTest::openThenClose()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    PtyPair target{PtyMode::Raw};
    QVERIFY(target.IsOpen());
    CTavrinView* view = running.View();
    // A typed path is the port, whatever entry was selected before.
    view->m_cbPort.insertItem(0, QStringLiteral("/dev/ttyNOPE0"));
    view->m_cbPort.setCurrentIndex(0);
    view->m_cbPort.setEditText(SlavePath(target));
    OpenButton(view)->click();
    QVERIFY(view->Connected());
    QCOMPARE(QString::fromUtf8(view->Link().Port().portName), SlavePath(target));
    QCOMPARE(view->m_portSettings, PortSettings(0x00000807));
    QCOMPARE(OpenButton(view)->text(), QStringLiteral("Close"));
    QVERIFY(OpenButton(view)->isEnabled());
    QCOMPARE(SettingControlsEnabled(view), kAllDisabled);
    QVERIFY(view->Link().ReceiveRunning());

    OpenButton(view)->click();
    QVERIFY(!view->Connected());
    QVERIFY(!view->Link().ReceiveRunning());
    QCOMPARE(view->Link().Port().isOpen, 0);
    QCOMPARE(view->Link().Port().errorCode, 0);
    QCOMPARE(OpenButton(view)->text(), QStringLiteral("Open"));
    QCOMPARE(SettingControlsEnabled(view), kAllEnabled);
    QVERIFY(!QApplication::activeModalWidget());

    // Closed for real: the port can be opened again at once.
    OpenButton(view)->click();
    QVERIFY(view->Connected());
}

// The line-setting lists are editable: a typed value that names an item is
// that item; a typed baud rate that no item names is that rate on the line;
// anything else is no selection, which the port refuses, never the item that
// was selected before.
void ConnectionTest::typedLineSettings()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    PtyPair target{PtyMode::Raw};
    QVERIFY(target.IsOpen());
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(SlavePath(target));

    view->m_cbBaud.setEditText(QStringLiteral("9600"));
    view->m_cbParity.setEditText(QStringLiteral("Even"));
    OpenButton(view)->click();
    QVERIFY(view->Connected());
    QCOMPARE(view->m_portSettings, PortSettings(0x00020803));
    OpenButton(view)->click();
    QVERIFY(!view->Connected());

    // A pseudo-terminal keeps no parity, which glibc reports as a refusal
    // once parity has been asked for: the rates are tried without it.
    view->m_cbParity.setEditText(QStringLiteral("No"));
    for (const uint32_t rate : {230400u, 921600u, 256000u, 12345u}) {
        view->m_cbBaud.setEditText(QString::number(rate));
        OpenButton(view)->click();
        QVERIFY(view->Connected());
        QCOMPARE(view->LastLineSettings().baudRate, rate);
        QCOMPARE(view->m_portSettings & 0xFF, PortSettings(0xFF));
        uint32_t onTheLine = 0;
        QCOMPARE(GetLineRate(view->Link().Port().handle, &onTheLine), 0);
        QCOMPARE(onTheLine, rate);
        OpenButton(view)->click();
        QVERIFY(!view->Connected());
    }

    view->m_cbBaud.setEditText(QStringLiteral("fast"));
    const QString box = AnswerMessageBox([&] { OpenButton(view)->click(); });
    QCOMPARE(box, QString::fromUtf8(kAppTitle) + QLatin1Char('|') + SlavePath(target)
                      + QString::fromUtf8(" 无法配置串口"));
    QVERIFY(!view->Connected());
    QCOMPARE(view->m_portSettings & 0xFF, PortSettings(0xFF));
}

void ConnectionTest::typedTextStaysAsTyped_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<uint>("settings");  // after Open on a pty; 0: not opened
    // Each text is the start of another item, which inline completion would
    // have put in its place ("1" as "1.5", which Open refuses).
    QTest::newRow("stop bits 1") << "IDC_STOPBITS" << "1" << 0x00000807u;
    QTest::newRow("stop bits 2") << "IDC_STOPBITS" << "2" << 0x02000807u;
    QTest::newRow("baud 1") << "IDC_BAUD" << "1" << 0u;
    QTest::newRow("baud 11") << "IDC_BAUD" << "11" << 0u;
    QTest::newRow("parity O") << "IDC_PARITY" << "O" << 0u;
    QTest::newRow("parity E") << "IDC_PARITY" << "E" << 0u;
    QTest::newRow("port /dev/tty") << "IDC_COM_PORT" << "/dev/tty" << 0u;
}

// What is typed into a list's edit field stays as typed, Return included.
void ConnectionTest::typedTextStaysAsTyped()
{
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(uint, settings);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    PtyPair target{PtyMode::Raw};
    QVERIFY(target.IsOpen());
    CTavrinView* view = running.View();
    view->m_cbPort.insertItem(0, QStringLiteral("/dev/ttyS0"));
    view->m_cbPort.insertItem(1, QStringLiteral("/dev/ttyUSB0"));
    auto* box = view->m_form.findChild<QComboBox*>(list);
    QVERIFY(box && box->lineEdit());
    box->lineEdit()->clear();
    box->setFocus();
    QTest::keyClicks(box->lineEdit(), typed);
    QCOMPARE(box->lineEdit()->text(), typed);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(box->currentText(), typed);
    QVERIFY(!box->lineEdit()->hasSelectedText());
    if (settings == 0)
        return;
    view->m_cbPort.setEditText(SlavePath(target));
    OpenButton(view)->click();
    QVERIFY(view->Connected());
    QCOMPARE(view->m_portSettings, PortSettings(settings));
}

void ConnectionTest::lostPortClosesTheConnection()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    auto target = std::make_unique<PtyPair>(PtyMode::Raw);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(SlavePath(*target));
    const QString path = SlavePath(*target);
    OpenButton(view)->click();
    QVERIFY(view->Connected());
    const QString box = AnswerMessageBox([&] {
        target.reset();  // the target's end goes away
        QTRY_VERIFY_WITH_TIMEOUT(!view->Connected(), 10000);
    });
    QCOMPARE(box, QString::fromUtf8(kAppTitle) + QLatin1Char('|') + path + QString::fromUtf8(" 串口被占用或是不存在"));
    QCOMPARE(OpenButton(view)->text(), QStringLiteral("Open"));
    QCOMPARE(SettingControlsEnabled(view), kAllEnabled);
}

void ConnectionTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("nothing") << QStringList{} << 0 << "" << QStringList{};
    QTest::newRow("files") << QStringList{"a.elf", "b.elf"} << 0 << "" << QStringList{"a.elf", "b.elf"};
    QTest::newRow("port") << QStringList{"--port", "/dev/pts/3", "a.elf"} << 0 << "/dev/pts/3"
                          << QStringList{"a.elf"};
    QTest::newRow("port=") << QStringList{"--port=/dev/ttyUSB0"} << 0 << "/dev/ttyUSB0" << QStringList{};
    QTest::newRow("after --") << QStringList{"--", "--port"} << 0 << "" << QStringList{"--port"};
    QTest::newRow("port without path") << QStringList{"--port"} << -1 << "" << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--baud", "9600"} << -1 << "" << QStringList{};
}

void ConnectionTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QString, port);
    QFETCH(QStringList, files);
    CommandLineInfo info;
    QString error;
    QCOMPARE(ParseCommandLine(arguments, &info, &error), result);
    QCOMPARE(error.isEmpty(), result == 0);
    if (result == 0) {
        QCOMPARE(info.port, port);
        QCOMPARE(info.files, files);
    }
}

// tavrin --port PATH FILE.elf: the port first in the list and selected, the
// file's rows loaded as File > Open would.
void ConnectionTest::commandLinePortAndFiles()
{
    PtyPair target{PtyMode::Raw};
    QVERIFY(target.IsOpen());
    CommandLineInfo info;
    info.port = SlavePath(target);
    info.files = {QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf")};
    RunningApp running = StartApp(QSize(), info);
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    QCOMPARE(view->m_cbPort.itemText(0), SlavePath(target));
    QCOMPARE(view->m_cbPort.currentIndex(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(view->SymbolModel().rowCount(), 8, 10000);
    QCOMPARE(view->SymbolModel().NameText(0), QByteArray("_init"));
    OpenButton(view)->click();
    QVERIFY(view->Connected());
}

QTEST_MAIN(ConnectionTest)
#include "connection_test.moc"

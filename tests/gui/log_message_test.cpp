// LogMessage: coloured runs appended at the end of the log, no line break of
// its own, texts cut at 1,003 characters, the caret left at the end in the
// default format, the view kept on the last line, and nothing at all while
// no view exists.
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "app_fixture.h"
#include "log/log_message.h"

namespace {

// LogMessage is handed no view: its text goes to the log of the running application, so the tests
// start one and read the result from the view's m_log. That log already holds the build line, so a
// test notes where the text ends, or what it is, before the call and compares from there. Colours
// are read back by character position with LogColourAt. The constants are the colours expected for
// LOG_BLUE, for LOG_RED and for text typed by the user.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kDefault(100, 87, 255);

// Where the log's text stood before the runs under test.
int EndOfBuildLine(const CVoRichEdit& log)
{
    // characterCount() includes the closing paragraph separator, so the last caret position is one
    // less: an empty document has count 1 and position 0.
    return log.document()->characterCount() - 1;
}

}  // namespace

class LogMessageTest : public QObject {
    Q_OBJECT
private slots:
    void twoRunsMakeOneLine();
    void emptyTextAppendsNothing();
    void lineBreakOnlyWhereWritten();
    void longTextsAreCut_data();
    void longTextsAreCut();
    void cutNeverSplitsACharacter();
    void typedTextTakesTheDefaultColour();
    void runsGoToTheEndWhereverTheCaretIs();
    void viewFollowsTheLastLine();
    void nothingHappensWithoutAView();
};

void LogMessageTest::twoRunsMakeOneLine()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const CVoRichEdit& log = running.View()->m_log;
    const int start = EndOfBuildLine(log);
    LogMessage(LOG_BLUE, "%s(%d) = 0x%08X", "counter", 4, 0x20000010u);
    // The first run had no line break, so this one continues its line; %08X pads 2A to 0000002A.
    LogMessage(LOG_RED, ",= 0x%08X\n", 0x2Au);

    const QString request = QStringLiteral("counter(4) = 0x20000010");
    const QString value = QStringLiteral(",= 0x0000002A");
    QCOMPARE(LogText(log).mid(start), request + value + QLatin1Char('\n'));
    // Going through all positions of both runs also catches a colour that spills over the border
    // between them.
    for (int i = 0; i < request.size(); ++i)
        QCOMPARE(LogColourAt(log, start + i), kBlue);
    for (int i = 0; i < value.size(); ++i)
        QCOMPARE(LogColourAt(log, start + request.size() + i), kRed);
    // The caret stands at the start of the next, empty line.
    const QTextCursor caret = log.textCursor();
    QCOMPARE(caret.position(), log.document()->characterCount() - 1);
    QVERIFY(caret.atBlockStart());
}

void LogMessageTest::emptyTextAppendsNothing()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    // A red run comes first, so the checks below show that the caret is back in the default format
    // even when the last message is empty.
    LogMessage(LOG_RED, "%s", "red");
    const QString before = LogText(log);
    LogMessage(LOG_BLUE, "%s", "");
    QCOMPARE(LogText(log), before);
    QCOMPARE(log.currentCharFormat().foreground().color(), kDefault);
    QCOMPARE(log.textCursor().position(), log.document()->characterCount() - 1);
}

void LogMessageTest::lineBreakOnlyWhereWritten()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const CVoRichEdit& log = running.View()->m_log;
    const int blocks = log.document()->blockCount();
    LogMessage(LOG_BLUE, "one");
    LogMessage(LOG_BLUE, "%s", " two\nthree");
    LogMessage(LOG_RED, " four");
    // Three calls with one line break among them add one block.
    QCOMPARE(log.document()->blockCount(), blocks + 1);
    QCOMPARE(log.document()->lastBlock().previous().text(), QStringLiteral("one two"));
    QCOMPARE(log.document()->lastBlock().text(), QStringLiteral("three four"));
}

void LogMessageTest::longTextsAreCut_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("shown");
    QTest::newRow("1002") << 1002 << 1002;
    QTest::newRow("1003, whole") << 1003 << 1003;
    QTest::newRow("1004, cut") << 1004 << 1003;
    QTest::newRow("a long symbol name") << 70000 << 1003;
}

// The cut keeps the first 1,003 characters, the format's own text included.
void LogMessageTest::longTextsAreCut()
{
    QFETCH(int, length);
    QFETCH(int, shown);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const CVoRichEdit& log = running.View()->m_log;
    const int start = EndOfBuildLine(log);
    // The format adds the three characters "(4)", so the name is three shorter than the wanted
    // length. For 1004 the name has 1001 characters, and the cut at 1003 takes the closing
    // bracket.
    QByteArray name(length - 3, 'n');
    // A distinct first letter shows that the cut falls at the end of the text and not at its
    // start.
    name[0] = 'A';
    LogMessage(LOG_BLUE, "%s(%d)", name.constData(), 4);
    const QString appended = LogText(log).mid(start);
    QCOMPARE(appended.size(), shown);
    QCOMPARE(appended.at(0), QLatin1Char('A'));
    // The full ending is there exactly when nothing was cut.
    QCOMPARE(appended.endsWith(QLatin1String("n(4)")), shown == length);
}

// A UTF-8 name whose two-byte character straddles the 1,003-byte cut loses
// that character, not half of it.
void LogMessageTest::cutNeverSplitsACharacter()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const CVoRichEdit& log = running.View()->m_log;
    const int start = EndOfBuildLine(log);
    // The t after \xA9 is no hexadecimal digit, so the escape ends there. With 1,003 bytes kept,
    // the cut would fall after \xC3; the character goes as a whole, and "tail" with it.
    const QByteArray text = QByteArray(1002, 'n') + "\xC3\xA9tail";  // 'é' at bytes 1002..1003
    LogMessage(LOG_BLUE, "%s", text.constData());
    QCOMPARE(LogText(log).mid(start), QString(1002, QLatin1Char('n')));
    const QByteArray fits = QByteArray(1001, 'n') + "\xC3\xA9";  // ends exactly at the cut
    LogMessage(LOG_BLUE, "%s", fits.constData());
    // The first message left 1,002 characters and no line break, so the second starts right there.
    // Its 1,003 bytes are 1,002 characters, since the last one takes two bytes.
    QCOMPARE(LogText(log).mid(start + 1002), QString(1001, QLatin1Char('n')) + QChar(0xE9));
}

void LogMessageTest::typedTextTakesTheDefaultColour()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    log.setFocus();
    QTRY_VERIFY(log.hasFocus());
    LogMessage(LOG_RED, ",= 0x%02X", 7u);
    QTest::keyClick(&log, 'x');
    const QString text = LogText(log);
    QVERIFY(text.endsWith(QLatin1String(",= 0x07x")));
    // LogColourAt takes the index of a character: size - 2 is the 7 that ends the run, size - 1
    // the typed x.
    QCOMPARE(LogColourAt(log, text.size() - 2), kRed);
    QCOMPARE(LogColourAt(log, text.size() - 1), kDefault);
}

void LogMessageTest::runsGoToTheEndWhereverTheCaretIs()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    QTextCursor caret = log.textCursor();
    caret.setPosition(2);
    // Characters 2 to 4 are selected, so position 3, checked below, lies inside the selection.
    caret.setPosition(5, QTextCursor::KeepAnchor);
    log.setTextCursor(caret);
    const QString before = LogText(log);
    LogMessage(LOG_RED, "end");
    QCOMPARE(LogText(log), before + QLatin1String("end"));
    QCOMPARE(LogColourAt(log, 3), kBlue);  // the selection kept its colour
    // Appending gives up the user's selection and moves the caret to the end.
    QVERIFY(!log.textCursor().hasSelection());
    QCOMPARE(log.textCursor().position(), log.document()->characterCount() - 1);
}

void LogMessageTest::viewFollowsTheLastLine()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    // Enough lines to overflow the log, without which the scroll bar would have no range to test.
    for (int i = 0; i < 300; ++i)
        LogMessage(LOG_BLUE, "line %d\n", i);
    QScrollBar* bar = log.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // The scroll range and position may settle only once events have run, hence the retrying
    // comparison.
    QTRY_COMPARE(bar->value(), bar->maximum());
    bar->setValue(0);  // the engineer scrolls back; the next run brings the end back
    LogMessage(LOG_RED, "more\n");
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void LogMessageTest::nothingHappensWithoutAView()
{
    // This holds only if the applications of the earlier tests are gone, which the end of each
    // test's RunningApp sees to.
    QVERIFY(!g_pView);
    LogMessage(LOG_BLUE, "before the view %d\n", 1);
    {
        // The inner scope destroys the application at its closing brace, so the checks after it
        // run without a view again.
        RunningApp running = StartApp();
        QVERIFY(running.app);
        QCOMPARE(g_pView, running.View());
        // The build line ends in a line break, which makes two blocks: the line and the empty one
        // after it. The message sent earlier was dropped, not kept for later.
        QCOMPARE(running.View()->m_log.document()->blockCount(), 2);  // the build line alone
        QVERIFY(!LogText(running.View()->m_log).contains(QLatin1String("before")));
    }
    QVERIFY(!g_pView);
    // There is no log left to inspect; the call passes by returning.
    LogMessage(LOG_BLUE, "after the view %d\n", 2);
}

QTEST_MAIN(LogMessageTest)
#include "log_message_test.moc"

// The accelerator table: thirteen keys that the frame takes wherever the
// focus is. The edit keys become commands nothing handles, so in the log
// they neither copy, cut, paste nor undo; New and Save change nothing.
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "app/accelerators.h"
#include "app_fixture.h"

// The tests start the real application through StartApp, send keys or clicks to a widget and
// compare what a user could see with what was there before. Data functions supply the rows:
// positions in kAccelerators, key combinations, or the way New and Save are invoked. FormState and
// Snapshot give a before and after picture of the form, and SendKeys is the common path for keys.
// The clipboard is shared by the whole process, so tests that look at it fill it first.
Q_DECLARE_METATYPE(QKeyCombination)

namespace {

// Holds plain copies, not pointers to widgets, so a snapshot stays as it was while the form
// changes. The defaulted comparison takes in each member, so a new one counts at once, provided
// Snapshot fills it.
struct FormState {
    QString log;
    int caret = 0;
    QStringList lists;
    QString button;
    QString title;
    QRect frame;
    int symbolRows = 0;
    bool operator==(const FormState&) const = default;
};

FormState Snapshot(const RunningApp& running)
{
    CTavrinView* view = running.View();
    FormState state;
    state.log = LogText(view->m_log);
    state.caret = view->m_log.textCursor().position();
    // A list becomes "count:index:text": five items with the second one current and reading 9600
    // give "5:1:9600". The text goes in last, so a percent sign in it is not taken for a place
    // marker.
    for (QComboBox* list : {&view->m_cbPort, &view->m_cbBaud, &view->m_cbParity, &view->m_cbStopBits})
        state.lists << QStringLiteral("%1:%2:%3").arg(list->count()).arg(list->currentIndex()).arg(list->currentText());
    // The cast is unchecked and holds as long as IDC_OPEN names a push button.
    state.button = static_cast<QPushButton*>(view->Control(IDC_OPEN))->text();
    state.title = running.Frame()->windowTitle();
    state.frame = running.Frame()->geometry();
    state.symbolRows = view->m_symbolList.model()->rowCount();
    return state;
}

// QTest tries a key press as a shortcut before it hands it to the target, which is how the frame's
// actions can win over the focused widget.
void SendKeys(QWidget* target, QKeyCombination keys)
{
    QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
}

}  // namespace

class AcceleratorTest : public QObject {
    Q_OBJECT
private slots:
    void tableInOrder();
    void keysReachTheFrame_data();
    void keysReachTheFrame();
    void editKeysDoNothingInLog_data();
    void editKeysDoNothingInLog();
    void outsideTheFrameTheKeysStillEdit();
    void logHasNoContextMenu();
    void newAndSaveChangeNothing_data();
    void newAndSaveChangeNothing();
};

void AcceleratorTest::tableInOrder()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    // Order counts, because keysReachTheFrame uses a position in kAccelerators as a position in
    // Actions(). Four commands appear under two keys: 57643, for example, belongs to Ctrl+Z and to
    // Alt+Backspace.
    const QList<QPair<QString, int>> expected = {
        {"Ctrl+N", 57600}, {"Ctrl+O", 57601}, {"Ctrl+S", 57603}, {"Ctrl+Z", 57643}, {"Ctrl+X", 57635},
        {"Ctrl+C", 57634}, {"Ctrl+V", 57637}, {"Alt+Backspace", 57643}, {"Shift+Del", 57635},
        {"Ctrl+Ins", 57634}, {"Shift+Ins", 57637}, {"F6", 57680}, {"Shift+F6", 57681}, {"Ctrl+W", 32800}};
    QList<QPair<QString, int>> actual;
    // Portable text keeps the comparison independent of the platform's and the language's key
    // names.
    for (QAction* action : running.Frame()->Accelerators()->Actions())
        actual.append({action->shortcut().toString(QKeySequence::PortableText), action->data().toInt()});
    QCOMPARE(actual, expected);
}

void AcceleratorTest::keysReachTheFrame_data()
{
    QTest::addColumn<int>("entry");
    // The row carries the position rather than the keys, since the test needs it to look up both
    // the keys and the action.
    for (size_t i = 0; i < kAccelerators.size(); ++i)
        QTest::newRow(qPrintable(QKeySequence(kAccelerators[i].keys).toString())) << int(i);
}

// With the focus in the log, which would take most of these keys for
// itself, each key still triggers its entry of the frame's table.
void AcceleratorTest::keysReachTheFrame()
{
    QFETCH(int, entry);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    log.setFocus();
    // Without the focus in the log, the test would not show that the frame takes the key ahead of
    // it.
    QTRY_VERIFY(log.hasFocus());
    QAction* action = running.Frame()->Accelerators()->Actions().at(entry);
    QSignalSpy triggered(action, &QAction::triggered);
    // Ctrl+O cannot block here: the file chooser that StartApp installs returns an empty name
    // instead of showing a dialog.
    SendKeys(&log, kAccelerators[entry].keys);
    // Exactly one: Qt triggers neither of two enabled shortcuts that share a key, so a clash would
    // give 0.
    QCOMPARE(triggered.count(), 1);
}

void AcceleratorTest::editKeysDoNothingInLog_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    // The rows come in pairs, one command under both of its keys, matching the doubled commands in
    // tableInOrder.
    QTest::newRow("Ctrl+C") << (Qt::CTRL | Qt::Key_C);
    QTest::newRow("Ctrl+Insert") << (Qt::CTRL | Qt::Key_Insert);
    QTest::newRow("Ctrl+X") << (Qt::CTRL | Qt::Key_X);
    QTest::newRow("Shift+Delete") << (Qt::SHIFT | Qt::Key_Delete);
    QTest::newRow("Ctrl+V") << (Qt::CTRL | Qt::Key_V);
    QTest::newRow("Shift+Insert") << (Qt::SHIFT | Qt::Key_Insert);
    QTest::newRow("Ctrl+Z") << (Qt::CTRL | Qt::Key_Z);
    QTest::newRow("Alt+Backspace") << (Qt::ALT | Qt::Key_Backspace);
}

// A selection in the log, something on the clipboard, a typed word that an
// undo could take back: none of the keys changes the log or the clipboard.
void AcceleratorTest::editKeysDoNothingInLog()
{
    QFETCH(QKeyCombination, keys);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    log.setFocus();
    QTRY_VERIFY(log.hasFocus());
    QTest::keyClicks(&log, "typed");
    // This differs from the selected text, so a copy or cut would replace it and a paste would put
    // it into the log.
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    QTextCursor selection = log.textCursor();
    // The first call puts down the anchor, the second moves the caret away from it: characters 0
    // to 4, the word "Build", are selected.
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);
    const QString before = LogText(log);

    SendKeys(&log, keys);
    QCOMPARE(LogText(log), before);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard"));
    // The selection must survive too, since a paste or a cut would drop it.
    QCOMPARE(log.textCursor().selectedText(), QStringLiteral("Build"));
}

// The same keys in an editor of another window do edit: the test above would
// see a copy or a paste if the frame did not take them.
void AcceleratorTest::outsideTheFrameTheKeysStillEdit()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    QPlainTextEdit other;
    other.setPlainText(QStringLiteral("Build line"));
    other.show();
    other.activateWindow();
    // Window shortcuts are matched against the active window, so the keys may go out once the
    // frame has lost that place.
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTextCursor selection = other.textCursor();
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    other.setTextCursor(selection);
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    SendKeys(&other, Qt::CTRL | Qt::Key_C);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Build"));
    SendKeys(&other, Qt::SHIFT | Qt::Key_Insert);
    QCOMPARE(other.toPlainText(), QStringLiteral("Build line"));  // "Build" pasted over "Build"
    // Pasting "Build" over itself leaves the text as it was. Moving to the end drops the
    // selection, so the next paste shows as added text.
    other.moveCursor(QTextCursor::End);
    SendKeys(&other, Qt::SHIFT | Qt::Key_Insert);
    QCOMPARE(other.toPlainText(), QStringLiteral("Build lineBuild"));
}

// Nor does a right click offer the edit commands in a menu.
void AcceleratorTest::logHasNoContextMenu()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    QCOMPARE(log.contextMenuPolicy(), Qt::PreventContextMenu);
    const QPoint at = log.viewport()->rect().center();
    QTest::mouseClick(log.viewport(), Qt::RightButton, {}, at);
    // The keyboard's request for a menu reaches a widget as this event, so it is sent directly,
    // besides the right click.
    QContextMenuEvent byKeyboard(QContextMenuEvent::Keyboard, at, log.viewport()->mapToGlobal(at));
    QApplication::sendEvent(log.viewport(), &byKeyboard);
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activePopupWidget());
    // A menu that was built as a child of the log but not shown would be found here.
    QVERIFY(log.findChildren<QMenu*>().isEmpty());
}

void AcceleratorTest::newAndSaveChangeNothing_data()
{
    QTest::addColumn<QString>("how");
    // The value, not the row name, picks the branch in the test; a value that matches no
    // comparison there takes the toolbar button branch.
    QTest::newRow("Ctrl+N") << "Ctrl+N";
    QTest::newRow("Ctrl+S") << "Ctrl+S";
    QTest::newRow("File > Save") << "menu";
    QTest::newRow("Save button") << "button";
}

void AcceleratorTest::newAndSaveChangeNothing()
{
    QFETCH(QString, how);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    const FormState before = Snapshot(running);
    // A new top-level window would not show in the snapshot, so the windows are counted
    // separately.
    const int windows = QApplication::topLevelWidgets().size();

    QAction* save = frame->m_wndToolBar->actions().at(1);
    // The count is checked for the menu and the button; that the keys trigger their actions is
    // covered by keysReachTheFrame.
    QSignalSpy saveTriggered(save, &QAction::triggered);
    if (how == "Ctrl+N") {
        SendKeys(&running.View()->m_log, Qt::CTRL | Qt::Key_N);
    } else if (how == "Ctrl+S") {
        SendKeys(&running.View()->m_log, Qt::CTRL | Qt::Key_S);
    } else if (how == "menu") {
        QMenu* file = frame->menuBar()->actions().first()->menu();
        // Menu and toolbar share one action object, so triggering it stands for choosing the menu
        // item.
        QCOMPARE(file->actions().at(1), save);
        save->trigger();
        QCOMPARE(saveTriggered.count(), 1);
    } else {
        QTest::mouseClick(frame->m_wndToolBar->widgetForAction(save), Qt::LeftButton);
        QCOMPARE(saveTriggered.count(), 1);
    }
    // Lets posted events run, so that a delayed effect shows before the comparison.
    QCoreApplication::processEvents();
    QVERIFY(Snapshot(running) == before);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(AcceleratorTest)
#include "accelerator_test.moc"

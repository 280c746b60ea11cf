// The state the tool starts in: the form's controls and their contents, the
// lists' columns and looks, the log's first line and looks, the frame's
// title, menu, toolbar, status bar and About box.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/about_dlg.h"
#include "app/gripper_tool_bar.h"
#include "app/build_stamp.h"
#include "app/commands.h"
#include "app_fixture.h"
#include "log/colorref.h"
#include "pty_pair.h"
#include "serial/port_order.h"

// Each test starts an application of its own through StartApp, so no test depends on widgets
// another one has changed. Qt Test calls a slot once per row of the _data slot with the same name,
// and the QFETCH names must match the columns added there.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void lineSettingLists_data();
    void lineSettingLists();
    void formControls();
    void listColumns_data();
    void listColumns();
    void listLooks();
    void controlGeometry_data();
    void controlGeometry();
    void buildLineComesFirst();
    void logLooks();
    void titleAndWindowKind();
    void menuAndToolbar();
    void statusBarPrompts();
    void aboutBox();
    void recentFileListIsKept();
};

// The serial devices the kernel knows, as the port list should offer them:
// every tty with a device behind it, except a UART whose type the kernel
// could not tell (PORT_UNKNOWN, no hardware there), in port order.
static QStringList KernelSerialPorts()
{
    QStringList ports;
    const QDir ttys(QStringLiteral("/sys/class/tty"));
    for (const QString& name : ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Virtual consoles such as tty0 have no device entry and drop out here.
        if (!QFileInfo::exists(ttys.filePath(name + QStringLiteral("/device"))))
            continue;
        QFile type(ttys.filePath(name + QStringLiteral("/type")));
        // Only a type that can be read and is exactly 0 drops the port. A tty without a type file
        // is kept, since open fails and the condition is false.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0")
            continue;
        ports << QStringLiteral("/dev/") + name;
    }
    // Directory order is by name, so the list is sorted again with the port order's own
    // comparison, on the full /dev paths.
    std::stable_sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        return PortPathLess(a.toStdString(), b.toStdString());
    });
    return ports;
}

void StartupTest::lineSettingLists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ptyOnCommandLine");  // a pty of the test's own given with --port
    QTest::newRow("baud") << "IDC_BAUD"
                          << QStringList{"  1200", "  2400", "  4800", "  9600", " 19200", " 38400", " 57600", "115200"}
                          << 7 << "115200" << false;
    QTest::newRow("parity") << "IDC_PARITY" << QStringList{" No", "Odd", "Even"} << 0 << " No" << false;
    QTest::newRow("stop bits") << "IDC_STOPBITS" << QStringList{"  1", "1.5", "  2"} << 0 << "  1" << false;
    // The machine's serial devices, the first one selected; none on a
    // machine without any. Pseudo-terminals are not serial devices: they
    // come into the list only by name.
    const QStringList ports = KernelSerialPorts();
    // On a machine with no ports value(0) gives an empty string instead of failing, which goes
    // with index -1: nothing selected and nothing shown.
    QTest::newRow("port") << "IDC_COM_PORT" << ports << (ports.isEmpty() ? -1 : 0) << ports.value(0) << false;
    // The shown text is left empty because the pty's path is known only once the test has opened
    // it; lineSettingLists fills in the path and the extra item.
    QTest::newRow("port named on the command line") << "IDC_COM_PORT" << ports << 0 << QString() << true;
}

void StartupTest::lineSettingLists()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QString, shown);
    QFETCH(bool, ptyOnCommandLine);
    PtyPair pty;
    PtyPair other;  // made, never named: it must not be listed
    QVERIFY(pty.IsOpen() && other.IsOpen());
    CommandLineInfo commandLine;
    if (ptyOnCommandLine) {
        commandLine.port = QString::fromStdString(pty.path);
        // The named port is expected ahead of the discovered ones: if the kernel knows only
        // /dev/ttyS0, the list is the pty's path, then /dev/ttyS0, with index 0 selected.
        items.prepend(commandLine.port);
        shown = commandLine.port;
    }
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    // The row's name is looked up as the widget's object name, so the form has to name its
    // controls after their ids.
    auto* list = running.View()->m_form.findChild<QComboBox*>(name);
    QVERIFY(list);
    QStringList actual;
    for (int i = 0; i < list->count(); ++i)
        actual << list->itemText(i);
    QCOMPARE(actual, items);
    QVERIFY(!actual.contains(QString::fromStdString(other.path)));
    QCOMPARE(list->currentIndex(), selected);
    QCOMPARE(list->currentText(), shown);
    QVERIFY(list->isEditable());
    QVERIFY(list->isEnabled());
}

void StartupTest::formControls()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    // Reads a label's or a button's caption. A null pointer or another kind of widget gives
    // "<missing>", so a lost control shows up as a failed comparison and not as a crash.
    auto text = [view](ControlId id) {
        QWidget* control = view->Control(id);
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text();
        if (auto* button = qobject_cast<QPushButton*>(control))
            return button->text();
        return QStringLiteral("<missing>");
    };
    QCOMPARE(text(IDC_OPEN), QStringLiteral("Open"));
    QCOMPARE(text(IDC_COM_LABEL), QStringLiteral("COM :"));
    QCOMPARE(text(IDC_BAUD_LABEL), QStringLiteral("Baud:"));
    QCOMPARE(text(IDC_PARITY_LABEL), QStringLiteral("Checksum :"));
    QCOMPARE(text(IDC_STOPBITS_LABEL), QStringLiteral("Stopbit  :"));
    auto* group = view->m_form.findChild<QGroupBox*>(QStringLiteral("IDC_COM_GROUP"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("com setting"));

    // Template order is the tab order.
    QWidget* const expected[] = {&view->m_log, &view->m_taskList, &view->m_symbolList, &view->m_cbPort,
                                 &view->m_cbBaud, view->Control(IDC_OPEN), &view->m_cbParity, &view->m_cbStopBits};
    QList<QWidget*> order;
    QWidget* widget = &view->m_log;
    // The focus chain is a ring, so the walk ends when it is back at the log. The test comes after
    // the step because the walk also starts there. Other widgets in the chain, such as the inner
    // parts of a control, are passed over, and only a first visit counts.
    do {
        if (std::find(std::begin(expected), std::end(expected), widget) != std::end(expected)
            && !order.contains(widget))
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != &view->m_log);
    QCOMPARE(order, QList<QWidget*>(std::begin(expected), std::end(expected)));
}

void StartupTest::listColumns_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QList<int>>("widths");
    // Headings and widths are matched by position, so both lists of a row need the same length:
    // listColumns loops over the headings and indexes the widths with the same number.
    QTest::newRow("task list") << "IDC_TASK_LIST"
                               << QStringList{"ID", "TaskName", "State", "Stack Max", "Stack Cur", "switch", "CPU Usage"}
                               << QList<int>{40, 110, 80, 80, 80, 50, 80};
    QTest::newRow("symbol list") << "IDC_SYMBOL_LIST" << QStringList{"Name", "Address", "Size"}
                                 << QList<int>{130, 78, 40};
}

void StartupTest::listColumns()
{
    QFETCH(QString, list);
    QFETCH(QStringList, headings);
    QFETCH(QList<int>, widths);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    auto* view = running.View()->m_form.findChild<QTableView*>(list);
    QVERIFY(view);
    QAbstractItemModel* model = view->model();
    QCOMPARE(model->columnCount(), headings.size());
    for (int column = 0; column < headings.size(); ++column) {
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headings[column]);
        QCOMPARE(view->horizontalHeader()->sectionSize(column), widths[column]);
        const int alignment = model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        // The mask drops the vertical flags: left with vertical centring is 0x81, and 0x81 & 0x1F
        // leaves 0x01, which is AlignLeft.
        QCOMPARE(alignment & Qt::AlignHorizontal_Mask, int(Qt::AlignLeft));
    }
    // The columns are there from the start, but no rows are.
    QCOMPARE(model->rowCount(), 0);
}

void StartupTest::listLooks()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    // Both lists must look the same, so one loop holds them to one set of rules.
    for (QTableView* list : {&running.View()->m_taskList, &running.View()->m_symbolList}) {
        QCOMPARE(list->palette().color(QPalette::Text), QColor(0, 0, 255));
        QVERIFY(list->showGrid());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!list->verticalHeader()->isVisible());
    }
}

// Dialog units through SimSun's base units at 96 dpi (6 x 12 pixels), halves
// rounded up: 177 x 6 / 4 = 265.5 gives 266.
void StartupTest::controlGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    // Vertically a unit is 12 / 8 = 1.5 pixels, so 195 units make 292.5, rounded up to 293. The
    // log's right edge is 266 + 531 = 797, which leaves 3 pixels of the 800 wide form.
    QTest::newRow("log") << "IDC_LOG" << QRect(266, 3, 531, 293);
    QTest::newRow("task list") << "IDC_TASK_LIST" << QRect(266, 300, 531, 116);
    // This list and the task list end on the same line: 107 + 309 and 300 + 116 are both 416, 3
    // pixels above the form's bottom at 419.
    QTest::newRow("symbol list") << "IDC_SYMBOL_LIST" << QRect(3, 107, 258, 309);
    QTest::newRow("group") << "IDC_COM_GROUP" << QRect(3, 3, 258, 98);
    QTest::newRow("open button") << "IDC_OPEN" << QRect(176, 71, 75, 27);
    QTest::newRow("com label") << "IDC_COM_LABEL" << QRect(15, 26, 36, 14);
    QTest::newRow("parity label") << "IDC_PARITY_LABEL" << QRect(138, 26, 60, 14);
}

void StartupTest::controlGeometry()
{
    // The expected pixels hold for base units of 6 x 12 only; units measured from the real font
    // may differ, so the rows would prove nothing.
    if (HasSimSun())
        QSKIP("SimSun is installed: the base units are measured from it");
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    RunningApp running = StartApp();
    QVERIFY(running.app);
    QCOMPARE(running.View()->FormSize(), QSize(800, 419));
    QWidget* control = running.View()->m_form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), pixels);
}

void StartupTest::buildLineComesFirst()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    const CVoRichEdit& log = running.View()->m_log;
    const QString line = log.document()->firstBlock().text();
    QCOMPARE(line, QStringLiteral("Build: %1 - %2").arg(kBuildDate, kBuildTime));
    // The comparison above would also pass with a malformed stamp on both sides, so the pattern
    // checks the shape by itself. A day below 10 has a space in place of its first digit, which [
    // 123] allows.
    QVERIFY(QRegularExpression(QStringLiteral("^Build: [A-Z][a-z]{2} [ 123]\\d \\d{4} - \\d\\d:\\d\\d:\\d\\d$"))
                .match(line).hasMatch());
    // Followed by a line break, and nothing after it.
    QCOMPARE(LogText(log), line + QLatin1Char('\n'));
    // Each character is checked, since a run of another colour could start in the middle of the
    // line. The closing line break is left out.
    for (int i = 0; i < line.size(); ++i)
        QCOMPARE(LogColourAt(log, i), QColor(0, 0, 255));
}

void StartupTest::logLooks()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CVoRichEdit& log = running.View()->m_log;
    const QColor text(100, 87, 255);
    // The lowest byte is red: 0x64 is 100, 0x57 is 87 and 0xFF is 255, so reading the value as
    // RRGGBB would swap red and blue.
    QCOMPARE(ColorFromColorRef(0x00FF5764), text);
    QCOMPARE(log.palette().color(QPalette::Base), QColor(204, 232, 204));
    QCOMPARE(log.palette().color(QPalette::Text), text);
    // The stored default and the format at the cursor are separate objects, and text typed now
    // takes the second, so both have to carry the looks.
    for (const QTextCharFormat& format : {log.m_cfDefault, log.currentCharFormat()}) {
        // value(0) gives an empty string when no family is set, so that case fails the comparison
        // instead of reading past the list.
        QCOMPARE(format.fontFamilies().toStringList().value(0), QStringLiteral("Courier New"));
        QCOMPARE(format.fontPointSize(), 12.0);
        QCOMPARE(format.foreground().color(), text);
        QVERIFY(!format.fontItalic());
        QVERIFY(!format.fontUnderline());
        QVERIFY(format.fontWeight() <= QFont::Normal);
    }
    QVERIFY(!log.isReadOnly());
    QVERIFY(log.isVisible());
}

void StartupTest::titleAndWindowKind()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("Tavrin  v1.0    support@tavrin.dev"));
    const Qt::WindowFlags flags = frame->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // Equal minimum and maximum sizes are what keep the user from resizing the frame; the missing
    // maximize button alone would not.
    QCOMPARE(frame->minimumSize(), frame->maximumSize());
}

void StartupTest::menuAndToolbar()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    QStringList menu;
    for (QAction* popup : frame->menuBar()->actions()) {
        // The menus are flattened into one list: a menu's title, then its items indented by two
        // spaces, with "-" for a separator. Order, mnemonics and the shortcut text after the tab
        // are thus all compared at once.
        menu << popup->text();
        for (QAction* item : popup->menu()->actions())
            menu << (item->isSeparator() ? QStringLiteral("-") : QLatin1String("  ") + item->text());
    }
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the list at its commas into more macro arguments.
    QCOMPARE(menu, (QStringList{"File(&F)", "  Open(&O)...\tCtrl+O", "  Save(&S)\tCtrl+S", "  Watch window(&W)...\tCtrl+W", "-", "  Exit(&X)",
                                "Help(&H)", "  About Tavrin(&A)..."}));

    QStringList buttons;
    for (QAction* action : frame->m_wndToolBar->actions()) {
        if (action->isSeparator()) {
            buttons << QStringLiteral("-");
            continue;
        }
        auto* button = qobject_cast<QToolButton*>(frame->m_wndToolBar->widgetForAction(action));
        QVERIFY(button);
        QVERIFY(!action->icon().isNull());
        // The command number kept in the action's data is joined with the tooltip, so "57601 Open"
        // fails if either the command or its text changes.
        buttons << QString::number(action->data().toInt()) + QLatin1Char(' ') + button->toolTip();
    }
    QCOMPARE(buttons, (QStringList{"57601 Open", "57603 Save", "-", "57664 About"}));
    QCOMPARE(frame->m_wndToolBar->iconSize(), QSize(16, 15));

    // A gripper at the leading edge, ahead of the first button; a drag on
    // it leaves the bar where it is, and it docks nowhere else.
    auto* bar = qobject_cast<GripperToolBar*>(frame->m_wndToolBar);
    QVERIFY(bar);
    QVERIFY(!bar->isFloatable());
    QCOMPARE(bar->allowedAreas(), Qt::TopToolBarArea);
    const QRect gripper = bar->GripperRect();
    QVERIFY(gripper.width() > 0 && gripper.height() > 0);
    QVERIFY(bar->widgetForAction(bar->actions().first())->geometry().left() > gripper.right());
    // The position is noted before the drag. The ten moves end 200 pixels right of the grip and
    // 300 below it, far enough to pull along a bar that could move.
    const QRect placed = bar->geometry();
    QTest::mousePress(bar, Qt::LeftButton, {}, gripper.center());
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(bar, gripper.center() + QPoint(20 * step, 30 * step));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, gripper.center() + QPoint(200, 300));
    QCOMPARE(bar->geometry(), placed);
    QCOMPARE(frame->toolBarArea(bar), Qt::TopToolBarArea);
    QVERIFY(!bar->isFloating());
}

// Resting on a toolbar button puts its prompt into the message pane; leaving
// it brings "Ready" back.
void StartupTest::statusBarPrompts()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CMainFrame* frame = running.Frame();
    auto* ready = frame->m_wndStatusBar->findChild<QLabel*>(QStringLiteral("MessagePane"));
    QVERIFY(ready);
    QCOMPARE(ready->text(), QStringLiteral("Ready"));
    QVERIFY(ready->isVisible());

    QToolBar* bar = frame->m_wndToolBar;
    const QList<QAction*> actions = bar->actions();
    // The first and last actions are Open and About, the order menuAndToolbar checks. A button
    // added at either end would change the prompts expected here.
    QWidget* open = bar->widgetForAction(actions.first());
    QWidget* about = bar->widgetForAction(actions.last());
    QTest::mouseMove(open);
    // The prompt arrives through the event loop after the move, so the test has to wait for it. A
    // plain comparison could run too early.
    QTRY_COMPARE(frame->m_wndStatusBar->currentMessage(), QStringLiteral("Open document"));
    // QStatusBar hides its ordinary widgets while a temporary message is shown, so the "Ready"
    // pane is out of sight until the message is cleared.
    QVERIFY(!ready->isVisible());
    QTest::mouseMove(about);
    QTRY_COMPARE(frame->m_wndStatusBar->currentMessage(), QStringLiteral("Program version, copyright"));
    // The pointer has to go to a widget outside the toolbar, or no leave event would clear the
    // message.
    QTest::mouseMove(&running.View()->m_log);
    QTRY_COMPARE(frame->m_wndStatusBar->currentMessage(), QString());
    QVERIFY(ready->isVisible());
}

void StartupTest::aboutBox()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    QAction* about = running.Frame()->m_wndToolBar->actions().last();
    QStringList seen;
    bool closed = false;
    // The timer has to be set before trigger, which blocks until the box is closed; its callback
    // then runs inside the box's event loop. It fires once, and if no box is up by then it returns
    // with seen empty and closed false, so the checks at the end fail.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen << box->windowTitle();
        for (const char* name : {"name", "notice"})
            seen << box->findChild<QLabel*>(QString::fromUtf8(name))->text();
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("IDOK"));
        seen << ok->text() + (ok->isDefault() ? " default" : "");
        // Adds "1" when the box's width is fixed and "0" otherwise; the height is not checked.
        seen << QString::number(box->minimumWidth() == box->maximumWidth());
        QTest::mouseClick(ok, Qt::LeftButton);
        // Read straight after the click, so the box must already be hidden when the OK button's
        // handler returns.
        closed = !box->isVisible();
    });
    about->trigger();  // returns when the box is closed
    QCOMPARE(seen, (QStringList{"About Tavrin", "Tavrin 1.0", QString::fromUtf8(kAboutNotice), "OK default", "1"}));
    QVERIFY(closed);
}

// Nothing adds to the list, but entries it finds are written back at exit.
void StartupTest::recentFileListIsKept()
{
    {
        // The store is cut down to this one entry, so a File2 found at the end could only come
        // from the run. The block ends before the application starts, which makes QSettings write
        // its changes out first.
        QSettings settings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
        settings.remove(QString());
        settings.setValue(QStringLiteral("Recent File List/File1"), QStringLiteral("/tmp/a.elf"));
    }
    {
        RunningApp running = StartApp();
        QVERIFY(running.app);
        QCOMPARE(running.app->RecentFiles().Files(), QStringList{"/tmp/a.elf"});
        // ExitInstance is called by hand because the test has no normal program exit, and the list
        // is expected to be written back there. Leaving the block then ends the application before
        // the store is opened again.
        running.app->ExitInstance();
    }
    QSettings settings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
    QCOMPARE(settings.value(QStringLiteral("Recent File List/File1")).toString(), QStringLiteral("/tmp/a.elf"));
    // Exactly one entry may remain: a list that wrote the file back twice or added one of its own
    // would show up as File2.
    QVERIFY(!settings.contains(QStringLiteral("Recent File List/File2")));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"

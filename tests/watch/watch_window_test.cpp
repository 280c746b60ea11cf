// The Watch window as a user meets it: members and elements added from the
// tree over real debug information, a session saved and opened again into a
// fresh window, a broken session leaving the window as it was, and a rebuilt
// ELF file reloaded with its moved variable followed and its removed one
// marked.
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "watch/sample_ring.h"
#include "watch/watch_window.h"

// Operates a whole WatchWindow through the calls, key presses and menu actions a user would cause,
// then inspects its table, plot, status text and files. Tests that write do so in a QTemporaryDir,
// so the fixtures in the source tree stay untouched. Calls that can fail return 0 on success and
// fill an error string, and opening a session also collects notes about what was adjusted. Row
// numbers follow the order in which paths were added, so each test's indexes depend on its
// AddPaths call.
class WatchWindowTest : public QObject {
    Q_OBJECT
private slots:
    void addsMembersAndElementsFromTheTree();
    void sessionRoundTripIntoAFreshWindow();
    void brokenSessionChangesNothing();
    void rebuiltElfIsReloaded();
    void onlyNumbersArePlotted_data();
    void onlyNumbersArePlotted();
    void fileDialogsSuggestANameNextToTheElf();
    void helpListsTheKeys();
    void sessionsBeyondTheBoundsOpenAtThem_data();
    void sessionsBeyondTheBoundsOpenAtThem();
};

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(TAVRIN_SOURCE_DIR "/tests/") + QLatin1String(name);
}

// Searches the direct children of parent by the text in column 0 and returns the first match, or
// an invalid index. An invalid index also stands for the root, so passing on a failed result
// searches the top level instead of failing; the callers check the last index for that reason.
QModelIndex FindChild(const QAbstractItemModel& model, const QModelIndex& parent, const QString& label)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (child.data().toString() == label)
            return child;
    }
    return QModelIndex();
}

// Lists the stored paths in row order, including those of rows that did not resolve.
QStringList Paths(WatchWindow& w)
{
    QStringList out;
    for (int row = 0; row < w.Table().Count(); ++row)
        out << w.Table().RowAt(row).path;
    return out;
}

}  // namespace

void WatchWindowTest::addsMembersAndElementsFromTheTree()
{
    WatchWindow window;
    window.show();
    // Key clicks go to real widgets, so the test waits until the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QCOMPARE(window.LoadElf(Fixture("debuginfo/fixtures/gcc_dwarf4.elf"), &error), 0);
    VariablesModel& model = window.Pane().Model();
    QTreeView& tree = window.Pane().Tree();
    // The upper-case filter must still find "cfg", so matching ignores case. It is typed before
    // any index is taken, because a QModelIndex should not be kept across changes to its model.
    window.Pane().FilterBox().setText(QStringLiteral("CFG"));
    const QModelIndex cfg = FindChild(model, QModelIndex(), QStringLiteral("cfg"));
    QVERIFY(cfg.isValid());
    // Each level is opened before the next one is looked up, the way a user reaches a nested
    // member.
    tree.expand(cfg);
    const QModelIndex channels = FindChild(model, cfg, QStringLiteral(".channels"));
    tree.expand(channels);
    const QModelIndex second = FindChild(model, channels, QStringLiteral("[2]"));
    tree.expand(second);
    const QModelIndex gain = FindChild(model, second, QStringLiteral(".gain"));
    QVERIFY(gain.isValid());
    tree.setCurrentIndex(gain);
    // Key_Enter is the keypad key and Key_Return the main one. The two additions use one each, so
    // both have to work.
    QTest::keyClick(&tree, Qt::Key_Enter);
    tree.setCurrentIndex(second);
    QTest::keyClick(&tree, Qt::Key_Return);
    // A whole struct element can be added as well as one of its members, and having the member
    // already does not stop it.
    QCOMPARE(Paths(window), (QStringList{"cfg.channels[2].gain", "cfg.channels[2]"}));
    for (int row = 0; row < 2; ++row)
        QVERIFY2(window.Table().RowAt(row).resolved, qPrintable(window.Table().RowAt(row).error));
    // The table resolved its address from the path text while the tree node carries its own, so
    // agreement shows that the generated path leads back to the same object.
    QCOMPARE(window.Table().RowAt(0).target.address, model.NodeAt(gain)->address);
    QCOMPARE(window.Table().RowAt(1).target.size, model.NodeAt(second)->size);
}

// The first window lives in an inner scope and is gone before the second is made, so what the
// fresh window shows can only have come from the file.
void WatchWindowTest::sessionRoundTripIntoAFreshWindow()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("s.json");
    WatchSession saved;
    {
        WatchWindow window;
        QString error;
        QCOMPARE(window.LoadElf(Fixture("watch/fixtures/firmware_v1.elf"), &error), 0);
        // Fixes the row numbers used below: tick_count is 0, motor.rpm is 1 and led is 2.
        window.AddPaths({"tick_count", "motor.rpm", "led"});
        window.Table().SetFormat(1, ValueFormat::Hex);
        window.Table().SetRate(2, 250);
        window.SetPlotted(0, true);
        window.SetPlotted(1, true);
        // Plot times are in microseconds, so this is one minute.
        window.Plot().SetWindow(60 * 1000000LL);
        window.Plot().SetYRange(-5, 5);
        QCOMPARE(window.SaveSessionFile(file, &error), 0);
        // A snapshot taken from the live window, compared at the end with the session the fresh
        // window reports.
        saved = window.Session();
        QCOMPARE(window.Plot().SeriesCount(), 2);
    }
    WatchWindow fresh;
    QStringList notes;
    QString error;
    // LoadElf is never called on this window; opening the session has to load the ELF file it
    // names as well.
    QCOMPARE(fresh.OpenSessionFile(file, &notes, &error), 0);
    // Notes report adjustments, and a session the window has just written itself should need none.
    QCOMPARE(notes, QStringList());
    QCOMPARE(fresh.ElfPath(), Fixture("watch/fixtures/firmware_v1.elf"));
    QCOMPARE(Paths(fresh), (QStringList{"tick_count", "motor.rpm", "led"}));
    QCOMPARE(fresh.Table().RowAt(1).format, ValueFormat::Hex);
    QCOMPARE(fresh.Table().RowAt(2).rateHz, 250.0);
    QCOMPARE(fresh.Plot().SeriesCount(), 2);
    QCOMPARE(fresh.Plot().Window(), 60 * 1000000LL);
    // The toolbar's list says so too.
    const auto* windowList = fresh.findChild<QComboBox*>(QStringLiteral("PlotWindowList"));
    QVERIFY(windowList);
    QCOMPARE(windowList->currentText(), QStringLiteral("1 min"));
    // The file was saved with a fixed Y range, and restoring it must also leave autoscaling off,
    // or the range would be overwritten by the next samples.
    QVERIFY(!fresh.Plot().Autoscale());
    const WatchSession again = fresh.Session();
    // Comparing whole sessions also covers item fields that have no check of their own above.
    QVERIFY(again.items == saved.items);
    QCOMPARE(again.elfPath, saved.elfPath);
    QCOMPARE(again.plotYLo, saved.plotYLo);
    QCOMPARE(again.plotYHi, saved.plotYHi);
}

void WatchWindowTest::brokenSessionChangesNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("broken.json");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The text begins like a proper session but stops in the middle of an item, so the JSON parser
    // itself must reject it.
    f.write("{\"version\": 1, \"items\": [{\"path\": ");
    f.close();
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(Fixture("watch/fixtures/firmware_v1.elf"), &error), 0);
    // Gives the window a row and an ELF file to lose; with an empty window the checks at the end
    // would prove little.
    window.AddPaths({"led"});
    QStringList notes;
    QCOMPARE(window.OpenSessionFile(file, &notes, &error), -1);
    QVERIFY2(error.contains("not a valid session"), qPrintable(error));
    // The message the caller receives is also the one the user sees in the status bar.
    QCOMPARE(window.StatusText(), error);
    QCOMPARE(Paths(window), QStringList{"led"});
    QCOMPARE(window.ElfPath(), Fixture("watch/fixtures/firmware_v1.elf"));
}

void WatchWindowTest::rebuiltElfIsReloaded()
{
    QTemporaryDir dir;
    const QString elf = dir.filePath("fw.elf");
    // The test works on a copy because it overwrites the file later.
    QVERIFY(QFile::copy(Fixture("watch/fixtures/firmware_v1.elf"), elf));
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(elf, &error), 0);
    window.AddPaths({"tick_count", "old_setpoint", "motor.rpm"});
    const uint32_t tickBefore = window.Table().RowAt(0).target.address;
    // The spy is in place before the file changes, so a quick reload cannot be missed.
    QSignalSpy reloaded(&window, &WatchWindow::ElfReloaded);
    // The rebuild writes the new file over the old one.
    QFile v2(Fixture("watch/fixtures/firmware_v2.elf"));
    QVERIFY(v2.open(QIODevice::ReadOnly));
    QFile out(elf);
    // Truncating keeps the same path and drops the old content, so no tail of a longer first build
    // is left behind.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(v2.readAll());
    out.close();
    // Runs the event loop until the signal arrives or five seconds pass. The window has to notice
    // the change by itself; nothing here asks it to reload.
    QVERIFY(reloaded.wait(5000));
    // The signal's first argument matches the number of rows that no longer resolve: old_setpoint
    // is the one.
    QCOMPARE(reloaded.takeFirst().at(0).toInt(), 1);
    QCOMPARE(Paths(window), (QStringList{"tick_count", "old_setpoint", "motor.rpm"}));
    QVERIFY(window.Table().RowAt(0).resolved);
    QVERIFY(window.Table().RowAt(0).target.address != tickBefore);
    QVERIFY(!window.Table().RowAt(1).resolved);
    QVERIFY(window.Table().RowAt(2).resolved);
    QVERIFY2(window.StatusText().contains("rebuilt"), qPrintable(window.StatusText()));
    // The variables tree must have been filled again too, not just the table.
    QVERIFY(window.Pane().Model().rowCount() > 0);
}

namespace {

// Finds the action by its visible text and returns null if the menu has none, which the caller
// checks before using it.
QAction* PlotAction(QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == QStringLiteral("Plot / unplot"))
            return action;
    }
    return nullptr;
}

}  // namespace

// Each row lists the paths to add, whether the menu item should be enabled, and the paths that
// cannot be plotted. The last list also sets the expected number of series, which is paths minus
// refused.
void WatchWindowTest::onlyNumbersArePlotted_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("refused");  // named in the tooltip
    QTest::newRow("a float") << QStringList{"motor.duty"} << true << QStringList{};
    QTest::newRow("a bitfield") << QStringList{"flags.trim"} << true << QStringList{};
    QTest::newRow("an enum") << QStringList{"pump"} << true << QStringList{};
    QTest::newRow("a struct") << QStringList{"motor"} << false << QStringList{"motor"};
    QTest::newRow("a string") << QStringList{"banner"} << false << QStringList{"banner"};
    QTest::newRow("an array") << QStringList{"counters"} << false << QStringList{"counters"};
    QTest::newRow("a path that does not resolve") << QStringList{"no_such_thing"} << false
                                                  << QStringList{"no_such_thing"};
    // One plottable row is enough to enable the item, while the tooltip still names the row that
    // is left out.
    QTest::newRow("a struct and a number") << QStringList{"cfg", "ratio"} << true << QStringList{"cfg"};
}

// The menu item is there for rows with a number; for others it is disabled
// and says why, and a row without a number never becomes a series.
void WatchWindowTest::onlyNumbersArePlotted()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, enabled);
    QFETCH(QStringList, refused);
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(Fixture("debuginfo/fixtures/gcc_dwarf4.elf"), &error), 0);
    window.AddPaths(paths);
    std::vector<int> rows;
    for (int row = 0; row < window.Table().Count(); ++row)
        rows.push_back(row);
    QMenu menu;
    window.FillTableMenu(&menu, rows);
    // QMenu hides the tooltips of its actions unless told otherwise, and then the reason would
    // never be seen.
    QVERIFY(menu.toolTipsVisible());
    QAction* plot = PlotAction(menu);
    QVERIFY(plot);
    QCOMPARE(plot->isEnabled(), enabled);
    const QString tip = plot->toolTip();
    // The space after the path makes sure the whole name was matched: "motor" followed by a dot
    // would not count.
    for (const QString& path : refused)
        QVERIFY2(tip.contains(path + QLatin1Char(' ')) && tip.contains(QStringLiteral("plot")), qPrintable(tip));
    if (refused.isEmpty())
        QVERIFY2(tip.isEmpty() || tip == plot->text(), qPrintable(tip));  // Qt falls back to the text

    if (enabled)
        plot->trigger();
    // Asks again for each row, including those the menu has just plotted. Refused rows must stay
    // out, and a repeated request must not add a second series: for cfg and ratio the result is 2
    // - 1 = 1.
    for (int row : rows)
        window.SetPlotted(row, true);  // as a session may ask
    QCOMPARE(window.Plot().SeriesCount(), static_cast<int>(paths.size() - refused.size()));
}

// Saved files are suggested next to the ELF file under its name, with their
// extension; a name typed without one gets it.
void WatchWindowTest::fileDialogsSuggestANameNextToTheElf()
{
    QTemporaryDir dir;
    const QString elf = dir.filePath("fw.elf");
    QVERIFY(QFile::copy(Fixture("watch/fixtures/firmware_v1.elf"), elf));
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(elf, &error), 0);
    const QString folder = QFileInfo(elf).absolutePath();
    // The suggested name takes the ELF's base name without its extension: fw.elf gives
    // fw-session.json.
    QCOMPARE(window.SuggestedPath(WatchWindow::FileDialog::SaveSession), folder + "/fw-session.json");
    QCOMPARE(window.SuggestedPath(WatchWindow::FileDialog::Record), folder + "/fw-recording.csv");
    QCOMPARE(window.SuggestedPath(WatchWindow::FileDialog::Export), folder + "/fw-samples.csv");
    // For opening, only the folder is suggested, since there is no name to invent.
    QCOMPARE(window.SuggestedPath(WatchWindow::FileDialog::OpenSession), folder);
    QCOMPARE(window.SuggestedPath(WatchWindow::FileDialog::OpenElf), folder);

    // File > Save session, answered "foo" in the ELF's folder.
    QString suggested;
    // Stands in for the file dialog, which would otherwise wait for a user. It records the
    // suggestion and answers only a save request with a JSON filter; anything else gets an empty
    // path, so the file checks below would fail.
    window.SetFileChooser([&](WatchWindow::FileDialog kind, const QString& path, const QString& filter) {
        suggested = path;
        return kind == WatchWindow::FileDialog::SaveSession && filter.contains("*.json") ? folder + "/foo" : QString();
    });
    QAction* save = nullptr;
    for (QAction* popup : window.menuBar()->actions())
        for (QAction* item : popup->menu()->actions())
            if (item->text() == QStringLiteral("&Save session..."))
                save = item;
    QVERIFY(save);
    save->trigger();
    QCOMPARE(suggested, folder + "/fw-session.json");
    QVERIFY(QFileInfo::exists(folder + "/foo.json"));
    // The extension must be added before writing, not by saving a second file beside the bare
    // name.
    QVERIFY(!QFileInfo::exists(folder + "/foo"));
    QCOMPARE(window.StatusText(), QStringLiteral("Session saved to %1.").arg(folder + "/foo.json"));

    // A name with its own extension keeps it.
    window.SetFileChooser([&](WatchWindow::FileDialog, const QString&, const QString&) { return folder + "/bar.txt"; });
    save->trigger();
    QVERIFY(QFileInfo::exists(folder + "/bar.txt"));
}

// Help > Keys lists every key the window's actions answer to, among the
// mouse gestures; the window's Help menu has that one item.
void WatchWindowTest::helpListsTheKeys()
{
    WatchWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu* help = nullptr;
    for (QAction* popup : window.menuBar()->actions())
        if (popup->text() == QStringLiteral("&Help"))
            help = popup->menu();
    QVERIFY(help);
    QCOMPARE(help->actions().size(), 1);
    QAction* keys = help->actions().first();
    QCOMPARE(keys->text(), QStringLiteral("Keys"));
    // Trigger returns while the box is still open, so the box has to be shown without exec(),
    // which would block the test here.
    keys->trigger();
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("WatchKeys"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    const QString text = box->text();
    QVERIFY(text.contains(QStringLiteral("F2")) && text.contains(QStringLiteral("Delete")));
    QVERIFY(text.contains(QStringLiteral("Wheel")) && text.contains(QStringLiteral("Drag")));
    int shortcuts = 0;
    // The search goes through the window's whole object tree, so a shortcut added later to any
    // action inside it must be added to the help text too.
    for (QAction* action : window.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            ++shortcuts;
            // PortableText gives the same spelling on each platform, such as Ctrl+S, and the help
            // text has to use that form. The bold tags around it keep a short key from matching
            // inside an ordinary word.
            QVERIFY2(text.contains(QStringLiteral("<b>") + key.toString(QKeySequence::PortableText) + QStringLiteral("</b>")),
                     qPrintable(key.toString()));
        }
    }
    // Without this the loop would pass if no action had a shortcut.
    QVERIFY(shortcuts >= 2);  // Start and Stop
    box->close();
}

void WatchWindowTest::sessionsBeyondTheBoundsOpenAtThem_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<double>("bufferSamples");
    QTest::addColumn<int>("memoryMiB");  // 0: not in the file
    QTest::addColumn<QString>("noteHas");
    // Item numbers in the note count from 1, so with 10000 rows kept the first one dropped is
    // 10001.
    QTest::newRow("200,000 rows") << 200000 << 1e6 << 0 << "the watch holds at most 10000 rows, so items from 10001";
    QTest::newRow("huge buffer_samples") << 3 << 1e8 << 0
                                         << "\"buffer_samples\" 100000000 is more than 10000000 samples a row";
    QTest::newRow("memory above 1 GiB") << 3 << 1e6 << 4096 << "\"memory_limit_mib\" 4096 is more than 1024 MiB";
    // A limit below the maximum is a valid choice, so no particular note is expected; an empty
    // noteHas skips that check.
    QTest::newRow("memory lowered") << 3 << 1e6 << 16 << "";
}

// The file's bounds are cut to the window's (10,000 rows, 10M samples a row,
// 1 GiB in all) with a note naming what was cut; the rings take memory only
// as samples come, so the window opens small; a lower limit is kept.
void WatchWindowTest::sessionsBeyondTheBoundsOpenAtThem()
{
    QFETCH(int, items);
    QFETCH(double, bufferSamples);
    QFETCH(int, memoryMiB);
    QFETCH(QString, noteHas);
    QTemporaryDir dir;
    QJsonArray list;
    for (int i = 0; i < items; ++i)
        list.append(QJsonObject{{"path", QStringLiteral("cfg.channels[%1].offset").arg(i % 4)}, {"rate_hz", 10}});
    QJsonObject session{{"version", 1},
                        {"elf", Fixture("debuginfo/fixtures/gcc_dwarf4.elf")},
                        {"buffer_samples", bufferSamples},
                        {"items", list}};
    // The key is left out when the value is 0, so those rows test the window's default limit.
    if (memoryMiB)
        session["memory_limit_mib"] = memoryMiB;
    const QString file = dir.filePath("big.json");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(session).toJson(QJsonDocument::Compact));
    out.close();

    WatchWindow window;
    QStringList notes;
    QString error;
    // Going past a bound is not an error: the session still opens, and the cut shows up only in
    // the notes.
    QCOMPARE(window.OpenSessionFile(file, &notes, &error), 0);
    QVERIFY2(noteHas.isEmpty() || notes.join('\n').contains(noteHas), qPrintable(notes.join('\n')));
    QCOMPARE(window.Table().Count(), std::min(items, kMaxWatchRows));
    QCOMPARE(window.Table().BufferSamples(), std::min<size_t>(static_cast<size_t>(bufferSamples), 10000000));
    // The shift applies to the result of the whole conditional and turns MiB into bytes. A value
    // of 16 gives 16777216, while 4096 and the missing key both give 1024 MiB, or 1073741824.
    const size_t limit = (memoryMiB > 0 && memoryMiB < 1024 ? static_cast<size_t>(memoryMiB) : 1024) << 20;
    QCOMPARE(window.Table().MemoryLimit(), limit);
    QVERIFY(window.MemoryText().endsWith(QStringLiteral(" of %1.0 MiB").arg(limit >> 20)));
    // Empty rings: a few dozen samples' storage each, far below the limit.
    QVERIFY(window.Table().MemoryUsed() <= static_cast<size_t>(window.Table().Count()) * SampleRing::StorageBytes(64));
    // Samples fill the rings up to the limit and no further.
    if (items == 3) {
        const uint8_t bytes[4] = {1, 2, 3, 4};
        // Two million samples shared among three rows are about 666,667 each. That is below the
        // smallest buffer used here, 1,000,000 a row, so the sample bound is not what holds memory
        // down.
        for (int64_t t = 0; t < 2000000; ++t)
            window.Table().AddSample(static_cast<int>(t % 3), t, bytes, 4);
        QVERIFY(window.Table().MemoryUsed() <= limit);
    }
}

// As with any Q_OBJECT class defined in a .cpp, the generated .moc has to be included after it.
QTEST_MAIN(WatchWindowTest)
#include "watch_window_test.moc"

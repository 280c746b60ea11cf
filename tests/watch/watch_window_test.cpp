// The Watch window as a user meets it: members and elements added from the
// tree over real debug information, a session saved and opened again into a
// fresh window, a broken session leaving the window as it was, and a rebuilt
// ELF file reloaded with its moved variable followed and its removed one
// marked.
#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "watch/watch_window.h"

class WatchWindowTest : public QObject {
    Q_OBJECT
private slots:
    void addsMembersAndElementsFromTheTree();
    void sessionRoundTripIntoAFreshWindow();
    void brokenSessionChangesNothing();
    void rebuiltElfIsReloaded();
};

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(TAVRIN_SOURCE_DIR "/tests/") + QLatin1String(name);
}

QModelIndex FindChild(const QAbstractItemModel& model, const QModelIndex& parent, const QString& label)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (child.data().toString() == label)
            return child;
    }
    return QModelIndex();
}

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
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QCOMPARE(window.LoadElf(Fixture("debuginfo/fixtures/gcc_dwarf4.elf"), &error), 0);
    VariablesModel& model = window.Pane().Model();
    QTreeView& tree = window.Pane().Tree();
    window.Pane().FilterBox().setText(QStringLiteral("CFG"));
    const QModelIndex cfg = FindChild(model, QModelIndex(), QStringLiteral("cfg"));
    QVERIFY(cfg.isValid());
    tree.expand(cfg);
    const QModelIndex channels = FindChild(model, cfg, QStringLiteral(".channels"));
    tree.expand(channels);
    const QModelIndex second = FindChild(model, channels, QStringLiteral("[2]"));
    tree.expand(second);
    const QModelIndex gain = FindChild(model, second, QStringLiteral(".gain"));
    QVERIFY(gain.isValid());
    tree.setCurrentIndex(gain);
    QTest::keyClick(&tree, Qt::Key_Enter);
    tree.setCurrentIndex(second);
    QTest::keyClick(&tree, Qt::Key_Return);
    QCOMPARE(Paths(window), (QStringList{"cfg.channels[2].gain", "cfg.channels[2]"}));
    for (int row = 0; row < 2; ++row)
        QVERIFY2(window.Table().RowAt(row).resolved, qPrintable(window.Table().RowAt(row).error));
    QCOMPARE(window.Table().RowAt(0).target.address, model.NodeAt(gain)->address);
    QCOMPARE(window.Table().RowAt(1).target.size, model.NodeAt(second)->size);
}

void WatchWindowTest::sessionRoundTripIntoAFreshWindow()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("s.json");
    WatchSession saved;
    {
        WatchWindow window;
        QString error;
        QCOMPARE(window.LoadElf(Fixture("watch/fixtures/firmware_v1.elf"), &error), 0);
        window.AddPaths({"tick_count", "motor.rpm", "led"});
        window.Table().SetFormat(1, ValueFormat::Hex);
        window.Table().SetRate(2, 250);
        window.SetPlotted(0, true);
        window.SetPlotted(1, true);
        window.Plot().SetWindow(60 * 1000000LL);
        window.Plot().SetYRange(-5, 5);
        QCOMPARE(window.SaveSessionFile(file, &error), 0);
        saved = window.Session();
        QCOMPARE(window.Plot().SeriesCount(), 2);
    }
    WatchWindow fresh;
    QStringList notes;
    QString error;
    QCOMPARE(fresh.OpenSessionFile(file, &notes, &error), 0);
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
    QVERIFY(!fresh.Plot().Autoscale());
    const WatchSession again = fresh.Session();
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
    f.write("{\"version\": 1, \"items\": [{\"path\": ");
    f.close();
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(Fixture("watch/fixtures/firmware_v1.elf"), &error), 0);
    window.AddPaths({"led"});
    QStringList notes;
    QCOMPARE(window.OpenSessionFile(file, &notes, &error), -1);
    QVERIFY2(error.contains("not a valid session"), qPrintable(error));
    QCOMPARE(window.StatusText(), error);
    QCOMPARE(Paths(window), QStringList{"led"});
    QCOMPARE(window.ElfPath(), Fixture("watch/fixtures/firmware_v1.elf"));
}

void WatchWindowTest::rebuiltElfIsReloaded()
{
    QTemporaryDir dir;
    const QString elf = dir.filePath("fw.elf");
    QVERIFY(QFile::copy(Fixture("watch/fixtures/firmware_v1.elf"), elf));
    WatchWindow window;
    QString error;
    QCOMPARE(window.LoadElf(elf, &error), 0);
    window.AddPaths({"tick_count", "old_setpoint", "motor.rpm"});
    const uint32_t tickBefore = window.Table().RowAt(0).target.address;
    QSignalSpy reloaded(&window, &WatchWindow::ElfReloaded);
    // The rebuild writes the new file over the old one.
    QFile v2(Fixture("watch/fixtures/firmware_v2.elf"));
    QVERIFY(v2.open(QIODevice::ReadOnly));
    QFile out(elf);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(v2.readAll());
    out.close();
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(reloaded.takeFirst().at(0).toInt(), 1);
    QCOMPARE(Paths(window), (QStringList{"tick_count", "old_setpoint", "motor.rpm"}));
    QVERIFY(window.Table().RowAt(0).resolved);
    QVERIFY(window.Table().RowAt(0).target.address != tickBefore);
    QVERIFY(!window.Table().RowAt(1).resolved);
    QVERIFY(window.Table().RowAt(2).resolved);
    QVERIFY2(window.StatusText().contains("rebuilt"), qPrintable(window.StatusText()));
    QVERIFY(window.Pane().Model().rowCount() > 0);
}

QTEST_MAIN(WatchWindowTest)
#include "watch_window_test.moc"

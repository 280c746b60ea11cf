// The variables tree over real compiler output: every node, opened all the
// way down, resolves by its path to the address and size the tree shows,
// in both byte orders; RAM-only keeps exactly the writable segments'
// variables; a file without debug information falls back to its symbols.
#include <QFile>
#include <QTest>

#include <functional>
#include <set>

#include "elf/symbol_rows.h"
#include "watch/debug_variable_source.h"

class DebugSourceTest : public QObject {
    Q_OBJECT
private slots:
    void everyNodeResolvesToWhatItShows_data();
    void everyNodeResolvesToWhatItShows();
    void withoutDebugInfoTheSymbolsAreListed();
};

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(TAVRIN_SOURCE_DIR "/tests/debuginfo/fixtures/") + QLatin1String(name);
}

}  // namespace

void DebugSourceTest::everyNodeResolvesToWhatItShows_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("gcc DWARF 4") << Fixture("gcc_dwarf4.elf");
    QTest::newRow("gcc big-endian DWARF 4") << Fixture("gcc_be_dwarf4.elf");
    QTest::newRow("clang DWARF 5") << Fixture("clang_dwarf5.elf");
    QTest::newRow("demo firmware") << QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");
}

void DebugSourceTest::everyNodeResolvesToWhatItShows()
{
    QFETCH(QString, file);
    QString error;
    std::unique_ptr<VariableSource> loaded = LoadVariableSource(file, &error);
    QVERIFY2(loaded, qPrintable(error));
    auto* source = dynamic_cast<DebugVariableSource*>(loaded.get());
    QVERIFY2(source, "the debug information was not used");
    QVERIFY(source->TopCount() > 0);
    const DebugInfo& info = source->Info();
    int checked = 0;
    std::set<std::string> seen;
    std::function<void(const VariableNode&, int)> walk = [&](const VariableNode& node, int depth) {
        seen.insert(node.path);
        VariablePath target;
        std::string why;
        const int resolved = info.ResolvePath(node.path, &target, &why);
        if (node.size == 0) {
            // A flexible array member or an incomplete type: listed, but
            // there is nothing to read.
            QVERIFY2(resolved == -1, node.path.c_str());
            return;
        }
        if (resolved == -1)
            QFAIL(qPrintable(QString::fromStdString(node.path + ": " + why)));
        if (node.label != "(anonymous)") {
            QCOMPARE(node.address, target.address);
            if (target.bitSize == 0)
                QCOMPARE(node.size, target.size);
            ++checked;
        }
        QCOMPARE(node.expandable, !source->Children(node).empty());
        if (depth < 6) {
            for (const VariableNode& child : source->Children(node))
                walk(child, depth + 1);
        }
    };
    for (uint32_t i = 0; i < source->TopCount(); ++i) {
        const VariableNode top = source->Top(i);
        QCOMPARE(top.expandable, source->TopExpandable(i));
        QCOMPARE(std::string(source->TopName(i)), top.path);
        walk(top, 0);
    }
    QVERIFY(checked > static_cast<int>(source->TopCount()));
    // Every leaf of the flat listing is a node of the tree.
    for (const LeafPath& leaf : info.Leaves())
        QVERIFY2(seen.count(leaf.path), leaf.path.c_str());
    // RAM-only: exactly the variables inside a writable segment, as readelf lists them.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const std::vector<AddressRange> ram =
        WritableRanges(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    QVERIFY(!ram.empty());
    int inRam = 0;
    for (uint32_t i = 0; i < source->TopCount(); ++i) {
        QCOMPARE(source->TopInRam(i), InRanges(ram, source->Top(i).address));
        inRam += source->TopInRam(i);
    }
    QVERIFY(inRam > 0);
}

void DebugSourceTest::withoutDebugInfoTheSymbolsAreListed()
{
    // The main form's fixture has symbols and no DWARF.
    QString error;
    std::unique_ptr<VariableSource> source =
        LoadVariableSource(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf"), &error);
    QVERIFY2(source, qPrintable(error));
    QVERIFY(dynamic_cast<DebugVariableSource*>(source.get()) == nullptr);
    SymbolRows rows;
    ElfLoadResult reason;
    QCOMPARE(LoadElfSymbols(rows, TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf", &reason), 0);
    QCOMPARE(source->TopCount(), static_cast<uint32_t>(rows.Count()));
    for (int i = 0; i < rows.Count(); ++i) {
        const VariableNode node = source->Top(static_cast<uint32_t>(i));
        QCOMPARE(node.path, std::string(rows.Name(i)));
        QCOMPARE(node.address, rows.Address(i));
        QCOMPARE(node.size, rows.Size(i));
    }
    QVERIFY(!LoadVariableSource(QStringLiteral("/nonexistent/x.elf"), &error));
    QVERIFY2(error.contains("/nonexistent/x.elf"), qPrintable(error));
}

QTEST_GUILESS_MAIN(DebugSourceTest)
#include "debug_source_test.moc"

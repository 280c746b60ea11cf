// The watch table over real compiler output: every numeric leaf's plotted
// number agrees with its formatted text, in both byte orders; formats are per
// row; min, max and the change highlight follow the samples; repaints stay at
// ~30 a second however fast samples come; a rebuilt ELF re-resolves every
// path, marking the one that is gone and following the one that moved.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "initial_bytes.h"
#include "watch/watch_table_model.h"

// Drives WatchTableModel without a view: a test adds rows by path, feeds raw target bytes to
// AddSample and reads the outcome back through RowAt, the text getters or data(). Apart from the
// reorder test, which plugs in a symbol lookup, each one first indexes an ELF with Load and gives
// the model a pointer to the resulting DebugInfo. That Loaded object is declared before the model,
// so it is destroyed after it. A slot ending in _data supplies the columns for its namesake, which
// Qt Test runs once per data row.
class WatchTableTest : public QObject {
    Q_OBJECT
private slots:
    void numbersAgreeWithTheirText_data();
    void numbersAgreeWithTheirText();
    void formatsArePerRow();
    void minMaxAndHighlightFollowSamples();
    void resetStatisticsRestartsMinAndMax();
    void rawRangesResolveAsTheCommandLineDoes();
    void minMaxInTheRowsFormat_data();
    void minMaxInTheRowsFormat();
    void repaintsStayNearThirtyASecond();
    void rowsRemoveAndReorder();
    void rebuiltElfReresolvesByName();
    void namesWithControlsShowTheirEscapes();
};

namespace {

// The source directory macro is joined to "/tests/" by literal concatenation at compile time, so
// it has to expand to a string literal, not to a variable.
QString Fixture(const QString& name)
{
    return QStringLiteral(TAVRIN_SOURCE_DIR "/tests/") + name;
}

// Keeps the file's bytes together with the index built from them. Members are destroyed in reverse
// order, so info goes before the image it was loaded from. Load returns it through a unique_ptr,
// which keeps the address of info stable for the models that are given a pointer to it.
struct Loaded {
    QByteArray image;
    DebugInfo info;
};

// patch: bytes of the file replaced before it is indexed (same length).
std::unique_ptr<Loaded> Load(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& patch = {})
{
    auto loaded = std::make_unique<Loaded>();
    QFile f(path);
    // An unreadable file and one that DebugInfo rejects both end in a null pointer, so callers
    // check the result with QVERIFY before they use it.
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    loaded->image = f.readAll();
    // QByteArray::replace changes each occurrence of the pattern, not just the first. Equal
    // lengths matter because offsets stored inside the ELF would no longer fit if the bytes after
    // a patch moved.
    for (const auto& [from, to] : patch)
        loaded->image.replace(from, to);
    // Zero means success here. The patches have to be in place by now, since the names are taken
    // from these bytes.
    if (loaded->info.Load(reinterpret_cast<const uint8_t*>(loaded->image.constData()),
                          static_cast<size_t>(loaded->image.size())) != 0)
        return nullptr;
    return loaded;
}

}  // namespace

void WatchTableTest::numbersAgreeWithTheirText_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("little-endian") << Fixture("debuginfo/fixtures/gcc_dwarf4.elf");
    QTest::newRow("big-endian") << Fixture("debuginfo/fixtures/gcc_be_dwarf4.elf");
    // The demo firmware lives outside tests/, so its path is built directly and not through
    // Fixture.
    QTest::newRow("demo firmware") << QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");
}

// Walks the leaves the debug information lists, gives each its own row and feeds it the initial
// value stored in the ELF. The number kept in the ring is then compared with the number parsed
// back from the row's text, so plotting and formatting are checked against each other and no
// expected values are written down.
void WatchTableTest::numbersAgreeWithTheirText()
{
    QFETCH(QString, file);
    std::unique_ptr<Loaded> loaded = Load(file);
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    // These two counters keep the test from passing on nothing: the loop skips leaves for several
    // reasons, and a fault that skipped them all would otherwise go unnoticed.
    int numeric = 0;
    int bitfields = 0;
    for (const LeafPath& leaf : loaded->info.Leaves()) {
        if (leaf.size == 0)
            continue;  // a flexible array member: nothing to read
        const int row = model.AddPath(QString::fromStdString(leaf.path));
        // The loop relies on this being a live view of the row: haveNumber and ring are read
        // through it after AddSample has changed them.
        const WatchTableModel::Row& r = model.RowAt(row);
        QVERIFY2(r.resolved, qPrintable(r.error));
        const std::vector<uint8_t> bytes = InitialBytes(loaded->image, r.target.address, r.target.size);
        if (bytes.empty())
            continue;  // zero-filled (.bss) or flash-only: no initial bytes to use
        model.AddSample(row, 1000, bytes.data(), bytes.size());
        // A leaf whose sample gives no number has nothing to compare, so it is left out of the
        // count as well.
        if (!r.haveNumber)
            continue;
        // The newest sample sits at index Count() - 1; the row has just received one, so the index
        // cannot wrap below zero.
        const double number = r.ring->ValueAt(r.ring->Count() - 1);
        // The formatter, on its own, spells the same number.
        const Type* t = loaded->info.Types().Get(loaded->info.Types().Strip(r.target.type));
        bool ok = false;
        if (t->encoding == BaseEncoding::Float) {
            model.SetFormat(row, ValueFormat::Float);
            const QString text = model.ValueText(row);
            const double parsed = text.toDouble(&ok);
            QVERIFY2(ok || text == "nan" || text == "inf" || text == "-inf", qPrintable(leaf.path.c_str() + (": " + text)));
            // The text is the shortest that reads back to the same value
            // at the type's own width.
            if (ok && t->byteSize == 4)
                QCOMPARE(static_cast<float>(parsed), static_cast<float>(number));
            else if (ok)
                QCOMPARE(parsed, number);
            else
                QVERIFY(std::isnan(number) || std::isinf(number));
        } else {
            // Signedness comes from the type's encoding and selects both the format and the
            // parser. Whatever is neither Signed nor SignedChar, such as a bool or an enum stored
            // unsigned, takes the unsigned path.
            const bool isSigned = t->encoding == BaseEncoding::Signed || t->encoding == BaseEncoding::SignedChar;
            model.SetFormat(row, isSigned ? ValueFormat::Signed : ValueFormat::Decimal);
            const QString text = model.ValueText(row);
            // The text is parsed as a 64-bit integer of matching signedness and only then widened
            // to double. One parser would not do for both: toLongLong fails on
            // 18446744073709551615, and toULongLong fails on -1.
            const double parsed = isSigned ? static_cast<double>(text.toLongLong(&ok)) : static_cast<double>(text.toULongLong(&ok));
            QVERIFY2(ok, qPrintable(QString::fromStdString(leaf.path) + ": " + text));
            QCOMPARE(parsed, number);
        }
        ++numeric;
        // The comparison yields a bool, so this adds 1 for a leaf with a nonzero bitSize and 0 for
        // others.
        bitfields += r.target.bitSize != 0;
    }
    QVERIFY(numeric > 5);
    // The two compiler fixtures must contribute at least three bitfields with initial bytes; the
    // demo firmware is not held to that.
    if (!file.contains("demo"))
        QVERIFY(bitfields > 2);
}

// Adds one path seven times, once per format, and expects seven independent rows. Row i uses
// formats[i], so the order of the vector is also the order of the rows, and the fixed indexes at
// the end depend on it.
void WatchTableTest::formatsArePerRow()
{
    std::unique_ptr<Loaded> loaded = Load(Fixture("debuginfo/fixtures/gcc_dwarf4.elf"));
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    const QString path = QStringLiteral("cfg.channels[1].offset");
    const std::vector<ValueFormat> formats = {ValueFormat::Typed, ValueFormat::Decimal, ValueFormat::Hex,
                                              ValueFormat::Signed, ValueFormat::Float, ValueFormat::Binary,
                                              ValueFormat::Char};
    for (ValueFormat f : formats)
        model.AddPath(path, f);
    // The rows share one path and therefore one target, so the first row's address, size and type
    // serve for them all.
    const WatchTableModel::Row& first = model.RowAt(0);
    const std::vector<uint8_t> bytes = InitialBytes(loaded->image, first.target.address, first.target.size);
    QCOMPARE(bytes.size(), size_t{4});
    QSet<QString> texts;
    for (int row = 0; row < model.Count(); ++row) {
        model.AddSample(row, 5000, bytes.data(), bytes.size());
        const QString shown = model.data(model.index(row, WatchTableModel::ValueColumn)).toString();
        // The expected text comes from calling FormatValue directly on the same bytes, which shows
        // that the table adds nothing of its own to the value.
        const std::string want = FormatValue(bytes.data(), bytes.size(), loaded->info.Types(), first.target.type, false,
                                             formats[static_cast<size_t>(row)]);
        QCOMPARE(shown, QString::fromStdString(want));
        QCOMPARE(model.data(model.index(row, WatchTableModel::FormatColumn)).toString(),
                 WatchTableModel::FormatName(formats[static_cast<size_t>(row)]));
        texts.insert(shown);
    }
    // Five distinct texts out of seven are enough, because formats may coincide for a given value:
    // a small positive number reads the same as Decimal and as Signed.
    QVERIFY(texts.size() >= 5);  // the formats really differ
    // Changing one row leaves the others alone.
    model.SetFormat(2, ValueFormat::Binary);
    // Row 5 was created as Binary, so row 2, switched from Hex, must now read the same. Row 1 is
    // still Decimal and must differ.
    QCOMPARE(model.ValueText(2), model.ValueText(5));
    QVERIFY(model.ValueText(1) != model.ValueText(2));
}

// Feeds -20 and 35, resets, then feeds 7. The last value lies strictly between the earlier two, so
// an extreme that survived the reset would still show as -20 or 35 and fail the test.
void WatchTableTest::resetStatisticsRestartsMinAndMax()
{
    std::unique_ptr<Loaded> loaded = Load(Fixture("watch/fixtures/firmware_v1.elf"));
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    const int row = model.AddPath(QStringLiteral("motor.current_ma"));
    // Little-endian int16 samples: EC FF is 0xFFEC, which is -20 in two's complement.
    const uint8_t low[2] = {0xEC, 0xFF}, high[2] = {35, 0}, mid[2] = {7, 0};
    model.AddSample(row, 1000, low, 2);
    model.AddSample(row, 2000, high, 2);
    QCOMPARE(model.MinText(row), QStringLiteral("-20"));
    model.ResetStatistics();
    // After a reset the text is empty, not zero, until the next sample arrives.
    QCOMPARE(model.MinText(row), QString());
    model.AddSample(row, 3000, mid, 2);
    QCOMPARE(model.MinText(row), QStringLiteral("7"));
    QCOMPARE(model.MaxText(row), QStringLiteral("7"));
}

// The table resolves through the same resolver as tavrin-cli: ADDRESS:SIZE
// too, untyped beside the debug information, and a bad one names its fault.
void WatchTableTest::rawRangesResolveAsTheCommandLineDoes()
{
    std::unique_ptr<Loaded> loaded = Load(Fixture("watch/fixtures/firmware_v1.elf"));
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    const int raw = model.AddPath(QStringLiteral("0x20000004:2"));
    // The G is not a hex digit. AddPath still creates a row for such a path and returns its index;
    // the failure is recorded in the row's resolved and error fields.
    const int bad = model.AddPath(QStringLiteral("0x2000000G:2"));
    QVERIFY(model.RowAt(raw).resolved);
    QCOMPARE(model.RowAt(raw).target.address, 0x20000004u);
    QCOMPARE(model.RowAt(raw).target.size, 2u);
    QVERIFY(!model.RowAt(bad).resolved);
    QVERIFY2(model.RowAt(bad).error.contains(QStringLiteral("not 0x and hex digits")), qPrintable(model.RowAt(bad).error));
    const uint8_t bytes[2] = {0xDC, 0x05};
    model.AddSample(raw, 1000, bytes, 2);
    // The row has a size but no type, so the test asks only for some text and does not fix how two
    // untyped bytes are spelled.
    QVERIFY(!model.ValueText(raw).isEmpty());
    QVERIFY(!model.EditRefusal(raw).isEmpty());  // no type: nothing to parse a value by
}

// Runs on a clock the test moves by hand, so highlight and rate are checked at exact instants
// without sleeping. Times are in microseconds.
void WatchTableTest::minMaxAndHighlightFollowSamples()
{
    std::unique_ptr<Loaded> loaded = Load(Fixture("watch/fixtures/firmware_v1.elf"));
    QVERIFY(loaded);
    int64_t now = 0;
    WatchTableModel model;
    // The lambda reads now by reference, so each later assignment moves the model's time. The
    // variable is declared before the model and outlives it.
    model.SetClock([&now] { return now; });
    model.SetDebugInfo(&loaded->info);
    const int row = model.AddPath(QStringLiteral("motor.current_ma"));
    // The repeated 35 is the sample that must not be highlighted, and -300 arrives after the
    // maximum, so min and max cannot simply be the first and last values.
    const int16_t values[] = {-20, 35, 35, -300, 12};
    // Samples further apart than a highlight lasts: each is marked only if it changed.
    for (size_t i = 0; i < std::size(values); ++i) {
        // Puts the five samples at 0.6, 1.2, 1.8, 2.4 and 3.0 seconds.
        now = static_cast<int64_t>(i + 1) * 600000;
        uint8_t bytes[2];
        std::memcpy(bytes, &values[i], 2);  // the fixture is little-endian, as is the host
        model.AddSample(row, now, bytes, 2);
        // The first sample has no predecessor and so does not count as a change, which is why i >
        // 0 is tested before values[i - 1] is read.
        const bool changed = i > 0 && values[i] != values[i - 1];
        QCOMPARE(model.data(model.index(row, 0), Qt::BackgroundRole).isValid(), changed);
    }
    QCOMPARE(model.data(model.index(row, WatchTableModel::MinColumn)).toString(), QStringLiteral("-300"));
    QCOMPARE(model.data(model.index(row, WatchTableModel::MaxColumn)).toString(), QStringLiteral("35"));
    QCOMPARE(model.data(model.index(row, WatchTableModel::UpdatedColumn)).toString(), QStringLiteral("3.000"));
    // The last second holds the samples at 2.4 s and 3.0 s.
    QCOMPARE(model.data(model.index(row, WatchTableModel::RateColumn)).toString(), QStringLiteral("10 / 2 Hz"));
    // Four more within the same second.
    for (int i = 0; i < 4; ++i) {
        // The extra samples fall at 3.1, 3.2, 3.3 and 3.4 seconds.
        now += 100000;
        const uint8_t same[2] = {12, 0};
        model.AddSample(row, now, same, 2);
    }
    // At 3.4 s the window reaches back to 2.4 s. The sample taken exactly then no longer counts,
    // which leaves 3.0 to 3.4 s, five samples. The 10 before the slash is the row's rate as added,
    // since the test never sets one.
    QCOMPARE(model.data(model.index(row, WatchTableModel::RateColumn)).toString(), QStringLiteral("10 / 5 Hz"));
    // Samples that repeat the old value are stored too: five and then four make nine.
    QCOMPARE(model.RowAt(row).ring->Count(), std::size(values) + 4);
    // Only the clock moves here; no sample comes in. The highlight must expire by time alone when
    // data() is asked again.
    now += WatchTableModel::kHighlightUs;
    QVERIFY(!model.data(model.index(row, 0), Qt::BackgroundRole).isValid());
    // Now more than a second has passed since the last sample, so the measured rate falls to 0
    // while the requested one stays.
    now += 1000000;
    QCOMPARE(model.data(model.index(row, WatchTableModel::RateColumn)).toString(), QStringLiteral("10 / 0 Hz"));
}

namespace {

// Copies the object representation of a trivially copyable value into a byte array. The width
// follows T, so callers spell out int16_t{-20}: a plain -20 would give four bytes and fail the
// size check in the test.
template <typename T>
QByteArray BytesOf(T value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);  // little-endian, as the fixture
}

}  // namespace

// Each row gives a path, a format, samples in order of arrival and the expected extremes. The
// format travels as an int and is cast back to ValueFormat by the test.
void WatchTableTest::minMaxInTheRowsFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format");
    QTest::addColumn<QList<QByteArray>>("samples");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    const int typed = static_cast<int>(ValueFormat::Typed);
    const int hex = static_cast<int>(ValueFormat::Hex);
    const QList<QByteArray> floats = {BytesOf(26.475f), BytesOf(27.0f), BytesOf(30.25f)};
    QTest::newRow("float, typed: as its value shows") << "temperature" << typed << floats << "26.475" << "30.25";
    // The expected digits are the IEEE 754 single-precision patterns: 26.475f is stored as
    // 0x41D3CCCD and 30.25f as 0x41F20000.
    QTest::newRow("float, hex") << "temperature" << hex << floats << "0x41D3CCCD" << "0x41F20000";
    const QList<QByteArray> doubles = {BytesOf(0.1), BytesOf(-2.5)};
    QTest::newRow("double, typed") << "ratio" << typed << doubles << "-2.5" << "0.1";
    const QList<QByteArray> currents = {BytesOf(int16_t{-20}), BytesOf(int16_t{35}), BytesOf(int16_t{-300})};
    QTest::newRow("int16_t, typed") << "motor.current_ma" << typed << currents << "-300" << "35";
    // The extremes are picked by signed value and formatted afterwards. As bit patterns 0xFED4
    // (-300) is larger than 0x0023 (35), yet it belongs in the min column.
    QTest::newRow("int16_t, hex") << "motor.current_ma" << hex << currents << "0xFED4" << "0x0023";
    QTest::newRow("int16_t, bin") << "motor.current_ma" << static_cast<int>(ValueFormat::Binary) << currents
                                  << "0b1111111011010100" << "0b0000000000100011";
    // Enumerators are ranked by their number, not by name or arrival: 5 comes first but is neither
    // extreme, 1 is the minimum and 200 the maximum.
    const QList<QByteArray> pumps = {BytesOf(uint8_t{5}), BytesOf(uint8_t{1}), BytesOf(uint8_t{200})};
    QTest::newRow("enum, typed: its names") << "pump" << typed << pumps << "PUMP_PRIMING" << "PUMP_FAULT";
}

// Min and max are samples of the row, shown as its value is: a float's min
// is not its double widened to ten digits, and hex applies.
void WatchTableTest::minMaxInTheRowsFormat()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QFETCH(QList<QByteArray>, samples);
    QFETCH(QString, min);
    QFETCH(QString, max);
    std::unique_ptr<Loaded> loaded = Load(Fixture("debuginfo/fixtures/gcc_dwarf4.elf"));
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    const int row = model.AddPath(path);
    QVERIFY2(model.RowAt(row).resolved, qPrintable(model.RowAt(row).error));
    model.SetFormat(row, static_cast<ValueFormat>(format));
    // Before any sample there is no extreme to show, so the cell must be empty.
    QCOMPARE(model.data(model.index(row, WatchTableModel::MinColumn)).toString(), QString());
    int64_t us = 1000;
    for (const QByteArray& sample : samples) {
        // Guards the data table: a sample whose width differs from the resolved variable's size
        // would make the later comparisons meaningless.
        QCOMPARE(sample.size(), static_cast<qsizetype>(model.RowAt(row).target.size));
        // The increment happens inside the call, so the samples are stamped 2000, 3000 and so on,
        // each later than the one before.
        model.AddSample(row, us += 1000, reinterpret_cast<const uint8_t*>(sample.constData()),
                        static_cast<size_t>(sample.size()));
    }
    QCOMPARE(model.data(model.index(row, WatchTableModel::MinColumn)).toString(), min);
    QCOMPARE(model.data(model.index(row, WatchTableModel::MaxColumn)).toString(), max);
}

// Floods two rows in real time and compares the number of flushes with the time that really
// passed, so a slow machine gets a proportionally larger allowance.
void WatchTableTest::repaintsStayNearThirtyASecond()
{
    std::unique_ptr<Loaded> loaded = Load(Fixture("watch/fixtures/firmware_v1.elf"));
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    const int a = model.AddPath(QStringLiteral("tick_count"));
    const int b = model.AddPath(QStringLiteral("led"));
    // Attached after the rows are added, so the spy counts signals caused by the samples and not
    // by the setup.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QElapsedTimer clock;
    clock.start();
    uint32_t n = 0;
    // Samples as fast as they can come for 400 ms, events processed between.
    while (clock.elapsed() < 400) {
        // n is both the value and the source of the timestamp, and it grows once per pair. At the
        // end it equals the number of samples given to each row.
        for (int i = 0; i < 50; ++i, ++n) {
            model.AddSample(a, 1 + n, reinterpret_cast<const uint8_t*>(&n), 4);
            // The second row takes just the first byte of n, which on a little-endian host is its
            // low byte and changes with each sample.
            model.AddSample(b, 1 + n, reinterpret_cast<const uint8_t*>(&n), 1);
        }
        // Lets pending timers and events run between bursts. Without it the loop would never
        // return to Qt, and no timed flush could happen while the samples pour in.
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    // Shows that the load was heavy enough for the limit to mean something.
    QVERIFY(n > 1000);
    // The ring may hold fewer samples than arrived, because it is capped at BufferSamples.
    // TotalAppended keeps counting past the cap and must account for each one.
    QCOMPARE(model.RowAt(a).ring->Count(), std::min<size_t>(n, model.BufferSamples()));
    QCOMPARE(model.RowAt(a).ring->TotalAppended(), uint64_t{n});
    // Each flush reports both rows; no more flushes than the interval allows.
    const int allowed = static_cast<int>(elapsed / WatchTableModel::kFlushIntervalMs) + 2;
    QVERIFY2(model.FlushesWithChanges() <= allowed,
             qPrintable(QStringLiteral("%1 flushes in %2 ms").arg(model.FlushesWithChanges()).arg(elapsed)));
    // The lower bound matters as well: a table that never repainted would meet the upper limit.
    QVERIFY(model.FlushesWithChanges() >= 2);
    QVERIFY(changed.count() <= 2 * allowed);
}

// Uses a symbol lookup and no debug information, so rows resolve to an address and a size without
// a type.
void WatchTableTest::rowsRemoveAndReorder()
{
    WatchTableModel model;
    model.SetSymbolLookup([](const std::string& name, uint32_t* address, uint32_t* size) {
        *address = 0x20000000u + static_cast<uint32_t>(name.size());
        *size = 4;
        return true;
    });
    for (const char* p : {"a", "bb", "ccc", "dddd", "eeeee"})
        model.AddPath(QString::fromLatin1(p));
    auto order = [&] {
        QStringList out;
        for (int i = 0; i < model.Count(); ++i)
            out << model.RowAt(i).path;
        return out;
    };
    // The second argument is the row's final index: "a" ends up at 3. Qt's own beginMoveRows
    // counts differently, naming the place before the removal, which would be 4 for the same move.
    model.MoveRowTo(0, 3);
    QCOMPARE(order(), (QStringList{"bb", "ccc", "dddd", "a", "eeeee"}));
    model.MoveRowTo(4, 0);
    QCOMPARE(order(), (QStringList{"eeeee", "bb", "ccc", "dddd", "a"}));
    // Indexes refer to the list as it stands before the call, so 3 is "dddd" and 0 is "eeeee". The
    // duplicate 3 must not take a second row, and 99, past the end, is ignored.
    model.RemoveRows({3, 0, 3, 99});
    QCOMPARE(order(), (QStringList{"bb", "ccc", "a"}));
    // An untyped symbol shows its number in every format.
    const uint32_t v = 0x01020304;
    model.AddSample(2, 1, reinterpret_cast<const uint8_t*>(&v), 4);
    model.SetFormat(2, ValueFormat::Hex);
    QCOMPARE(model.ValueText(2), QStringLiteral("0x01020304"));
    model.SetFormat(2, ValueFormat::Decimal);
    QCOMPARE(model.ValueText(2), QString::number(v));
}

// Moves one model from the first build to the second and back. Both builds stay loaded throughout,
// because the model is only given pointers to their debug information.
void WatchTableTest::rebuiltElfReresolvesByName()
{
    std::unique_ptr<Loaded> before = Load(Fixture("watch/fixtures/firmware_v1.elf"));
    std::unique_ptr<Loaded> after = Load(Fixture("watch/fixtures/firmware_v2.elf"));
    QVERIFY(before && after);
    WatchTableModel model;
    model.SetDebugInfo(&before->info);
    const QStringList paths = {"tick_count", "old_setpoint", "motor.rpm", "led"};
    for (const QString& p : paths)
        model.AddPath(p);
    for (int row = 0; row < model.Count(); ++row)
        QVERIFY(model.RowAt(row).resolved);
    const uint32_t tickBefore = model.RowAt(0).target.address;
    // Setting new debug information is enough to resolve the existing rows again; no path is added
    // a second time.
    model.SetDebugInfo(&after->info);
    QCOMPARE(model.Count(), paths.size());  // nothing dropped
    for (int row = 0; row < model.Count(); ++row) {
        const WatchTableModel::Row& r = model.RowAt(row);
        QCOMPARE(r.path, paths[row]);
        VariablePath want;
        std::string why;
        // Resolving the path directly in the new build gives the expected result for each row, so
        // the test does not need to know the new addresses.
        const bool exists = after->info.ResolvePath(r.path.toStdString(), &want, &why) == 0;
        QCOMPARE(r.resolved, exists);
        if (exists)
            QCOMPARE(r.target.address, want.address);
    }
    QVERIFY(!model.RowAt(1).resolved);
    QVERIFY(model.data(model.index(1, WatchTableModel::PathColumn)).toString().contains("missing"));
    // If both builds had the variable at one address, the comparison in the loop would pass even
    // for a table that never updated.
    QVERIFY(model.RowAt(0).target.address != tickBefore);  // the fixture really moved it
    // Back to the first build: the marked row comes back.
    QCOMPARE(model.Reresolve(), 1);
    model.SetDebugInfo(&before->info);
    QVERIFY(model.RowAt(1).resolved);
}

// The hostile-name fixture with a variable, a member and an enumerator
// renamed to terminal commands: the table shows their escapes.
void WatchTableTest::namesWithControlsShowTheirEscapes()
{
    // Each replacement is exactly ten bytes, like the run of letters it overwrites; an escape such
    // as \x1b counts as one byte.
    std::unique_ptr<Loaded> loaded = Load(Fixture("cli/fixtures/hostile_names.elf"),
                                          {{"FFFFFFFFFF", "\x1b]0;pwn\x07\x7fz"},
                                           {"AAAAAAAAAA", "\x1b[2J\x1b[H!!!"},
                                           {"DDDDDDDDDD", "cr\rline\nXY"}});
    QVERIFY(loaded);
    WatchTableModel model;
    model.SetDebugInfo(&loaded->info);
    // The path is given with its raw control bytes and must resolve that way. Escaping belongs to
    // display and does not change the name used for lookup.
    const int pump = model.AddPath(QString::fromLatin1("pump_\x1b]0;pwn\x07\x7fz"));
    const int tank = model.AddPath(QStringLiteral("tank_GGGGGGGGGG"));
    QVERIFY2(model.RowAt(pump).resolved, qPrintable(model.RowAt(pump).error));
    const uint8_t mode = 1;
    // Four bytes that cover the whole struct: 34 12 is 0x1234, or 4660, followed by a mode of 2
    // and a spare of 0.
    const uint8_t level[4] = {0x34, 0x12, 2, 0};
    model.AddSample(pump, 1000, &mode, 1);
    model.AddSample(tank, 1000, level, 4);
    const auto shown = [&](int row, int column) { return model.data(model.index(row, column)).toString(); };
    // The doubled backslash in the literal stands for one visible backslash, so the cell holds the
    // four characters \x1b where the name holds a single byte.
    QCOMPARE(shown(pump, WatchTableModel::PathColumn), QStringLiteral("pump_\\x1b]0;pwn\\x07\\x7fz"));
    QCOMPARE(shown(pump, WatchTableModel::ValueColumn), QStringLiteral("PUMP_MODE_\\x1b[2J\\x1b[H!!!"));
    QCOMPARE(shown(tank, WatchTableModel::ValueColumn),
             QStringLiteral("{level_cr\\rline\\nXY = 4660, mode_EEEEEEEEEE = 2 '\\002', spare = 0 '\\000'}"));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QTEST_MAIN(WatchTableTest)
#include "watch_table_test.moc"

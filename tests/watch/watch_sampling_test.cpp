// The Watch window against the simulated demo target on a pseudo-terminal:
// three variables sampled over a real connection, the table's values and the
// recording's CSV checked against the firmware's own bytes, a moving counter
// seen to move, the plot drawing it, and the buffered samples exported.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTest>

#include "initial_bytes.h"
#include "link/csv_writer.h"
#include "serial/receive_thread.h"
#include "watch/watch_window.h"

class WatchSamplingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void samplesRecordsAndPlots();
    void closedOnTheFormIsClosedNotLost();
    void recordRecordAndF5KeepOneTimeBase();
    void editsWhileRecordingKeepItGoing();
    void recordingFailuresStopItInRed();
    void reloadFollowsTheRebuild();
    void badChecksumsShowWithTheirCount();

private:
    QProcess m_sim;
    QString m_port;
};

namespace {

const QString kDemo = QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");

// "s.uuuuuu" as whole microseconds, exactly; -1 when it is not that.
int64_t Micros(const QByteArray& text)
{
    const qsizetype dot = text.indexOf('.');
    if (dot < 1 || text.size() - dot - 1 != 6)
        return -1;
    bool okS = false, okU = false;
    const qint64 s = text.left(dot).toLongLong(&okS);
    const qint64 u = text.mid(dot + 1).toLongLong(&okU);
    return okS && okU ? s * 1000000 + u : -1;
}

QAction* WatchAction(WatchWindow& window, const QString& text)
{
    for (QAction* action : window.findChild<QToolBar*>(QStringLiteral("WatchBar"))->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The rows of a CSV file with CR LF line ends, cells split at commas (the
// tests' cells hold none); empty when a line lacks its CR LF.
QList<QList<QByteArray>> CsvRows(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    QList<QList<QByteArray>> rows;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = text.indexOf("\r\n", at);
        if (end < 0)
            return {};
        rows.push_back(text.mid(at, end - at).split(','));
        at = end + 2;
    }
    return rows;
}

// A simulator of its own on elf with extra options; the port, or "" when
// it did not start.
QString StartSim(QProcess& sim, const QStringList& options, const QString& elf)
{
    sim.start(QStringLiteral(TAVRIN_BINARY_DIR "/sim/tavrin-sim"), QStringList{"--until-stdin-eof"} + options + QStringList{elf});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return {};
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

void EndSim(QProcess& sim)
{
    sim.closeWriteChannel();
    if (!sim.waitForFinished(5000))
        sim.kill();
}

// A Watch window over a connection of its own, watching paths of elf at
// rate; Open is false when a step fails.
struct Watching {
    Connection link;
    WatchWindow window;
    bool Open(const QString& port, const QStringList& paths, double rate, const QString& elf)
    {
        QString error;
        if (link.Open(port.toLocal8Bit().constData(), LineSettings{}) != 0)
            return false;
        window.SetConnection(&link);
        if (window.LoadElf(elf, &error) != 0)
            return false;
        window.AddPaths(paths);
        for (int row = 0; row < window.Table().Count(); ++row)
            window.Table().SetRate(row, rate);
        return window.Table().Count() == paths.size();
    }
};

}  // namespace

void WatchSamplingTest::initTestCase()
{
    m_sim.start(QStringLiteral(TAVRIN_BINARY_DIR "/sim/tavrin-sim"), {"--until-stdin-eof", kDemo});
    QVERIFY(m_sim.waitForStarted(5000));
    QVERIFY(m_sim.waitForReadyRead(5000));
    m_port = QString::fromLocal8Bit(m_sim.readLine()).trimmed();
    QVERIFY(m_port.startsWith("/dev/"));
}

void WatchSamplingTest::cleanupTestCase()
{
    m_sim.closeWriteChannel();
    if (!m_sim.waitForFinished(5000))
        m_sim.kill();
}

void WatchSamplingTest::samplesRecordsAndPlots()
{
    QFile elf(kDemo);
    QVERIFY(elf.open(QIODevice::ReadOnly));
    const QByteArray image = elf.readAll();
    Connection link;
    QCOMPARE(link.Open(m_port.toLocal8Bit().constData(), LineSettings{}), 0);
    WatchWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetConnection(&link);
    QString error;
    QCOMPARE(window.LoadElf(kDemo, &error), 0);
    // A constant of flash, a constant of RAM, and a counter the firmware moves.
    window.AddPaths({"firmware_version", "boot_signature", "loop_count"});
    for (int row = 0; row < 3; ++row)
        window.Table().SetRate(row, 200);
    window.SetPlotted(2, true);
    QTemporaryDir dir;
    const QString csv = dir.filePath("rec.csv");
    QCOMPARE(window.StartRecording(csv, &error), 0);
    QCOMPARE(window.StartSampling(&error), 0);
    QVERIFY(window.SamplerStateText().startsWith(QString::fromLatin1(::SamplerStateText(SamplerState::Sampling))));
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(2).ring->Count() >= 20, 10000);
    window.StopSampling();
    window.StopRecording();

    // The table: the constants as the firmware holds them, the counter moved.
    for (int row = 0; row < 2; ++row) {
        const WatchTableModel::Row& r = window.Table().RowAt(row);
        const std::vector<uint8_t> want = InitialBytes(image, r.target.address, r.target.size);
        QVERIFY(!want.empty());
        QCOMPARE(r.bytes, want);
    }
    const SampleRing& counter = *window.Table().RowAt(2).ring;
    QVERIFY(counter.ValueAt(counter.Count() - 1) > counter.ValueAt(0));
    QVERIFY(!window.Table().data(window.Table().index(2, WatchTableModel::ValueColumn)).toString().isEmpty());

    // The recording: every row names the three targets, times have 6
    // decimals, the constants equal the firmware's bytes.
    QFile rec(csv);
    QVERIFY(rec.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = rec.readAll().split('\n');
    QVERIFY(lines.size() > 10);
    QCOMPARE(lines[0].trimmed(), QByteArray("time_s,firmware_version,boot_signature,loop_count"));
    const std::vector<uint8_t> signature = InitialBytes(image, window.Table().RowAt(1).target.address, 4);
    const QByteArray signatureText = QByteArray::fromStdString(RawCellText(signature.data(), 4, CellFormat::Decimal));
    int full = 0;
    double lastCount = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> cells = line.split(',');
        QCOMPARE(cells.size(), 4);
        QCOMPARE(cells[0].size() - cells[0].indexOf('.') - 1, 6);
        if (!cells[2].isEmpty()) {
            QCOMPARE(cells[2], signatureText);
            ++full;
        }
        if (!cells[3].isEmpty()) {
            const double count = cells[3].toDouble();
            QVERIFY(count >= lastCount);
            lastCount = count;
        }
    }
    QVERIFY(full > 5);

    // The plot draws the counter.
    QImage picture(window.Plot().size(), QImage::Format_RGB32);
    window.Plot().SetPaused(true);
    window.Plot().render(&picture);
    const QRgb colour = window.Plot().SeriesColour(window.Table().RowAt(2).plotId).rgb();
    int drawn = 0;
    const QRect area = window.Plot().PlotArea();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            drawn += picture.pixel(x, y) == colour;
    QVERIFY(drawn > 10);

    // The export: each column is its row's ring, value for value, at the
    // ring's times (the same microseconds apart, from the watch's start).
    QCoreApplication::processEvents();
    const QString exported = dir.filePath("export.csv");
    QCOMPARE(window.ExportCsv(exported, &error), 0);
    QFile exp(exported);
    QVERIFY(exp.open(QIODevice::ReadOnly));
    const QByteArray text = exp.readAll();
    QVERIFY(text.endsWith("\r\n"));
    QList<QByteArray> rows = text.split('\n');
    rows.removeLast();
    QCOMPARE(rows[0], QByteArray("time_s,firmware_version,boot_signature,loop_count\r"));
    std::vector<std::vector<std::pair<int64_t, double>>> columns(3);
    int64_t lastUs = -1;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QVERIFY(rows[i].endsWith('\r'));
        const QList<QByteArray> cells = rows[i].chopped(1).split(',');
        QCOMPARE(cells.size(), 4);
        const int64_t us = Micros(cells[0]);
        QVERIFY2(us > lastUs, cells[0].constData());
        lastUs = us;
        for (int c = 0; c < 3; ++c) {
            if (!cells[c + 1].isEmpty())
                columns[static_cast<size_t>(c)].push_back({us, cells[c + 1].toDouble()});
        }
    }
    QVERIFY(!columns[2].empty());
    for (int row = 0; row < 3; ++row) {
        const SampleRing& ring = *window.Table().RowAt(row).ring;
        const auto& column = columns[static_cast<size_t>(row)];
        QCOMPARE(column.size(), ring.Count());
        if (column.empty())
            continue;  // a text, not a number: nothing for the ring
        QVERIFY(column.front().first >= 0 && column.front().first < 5000000);
        for (size_t i = 0; i < column.size(); ++i) {
            QCOMPARE(column[i].first - column.front().first, ring.TimeAt(i) - ring.TimeAt(0));
            QCOMPARE(column[i].second, ring.ValueAt(i));
        }
    }
    link.Close();
}

// Start without an open port is refused in the status line until the port
// is open and sampling runs; closing the port then ends the watch as
// closed, and a device that goes away as lost.
void WatchSamplingTest::closedOnTheFormIsClosedNotLost()
{
    Connection link;
    WatchWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetConnection(&link);
    QString error;
    QCOMPARE(window.LoadElf(kDemo, &error), 0);
    window.AddPaths({"loop_count"});
    window.Table().SetRate(0, 200);
    QAction* start = nullptr;
    for (QAction* action : window.findChild<QToolBar*>(QStringLiteral("WatchBar"))->actions())
        if (action->text() == QStringLiteral("Start"))
            start = action;
    QVERIFY(start);
    start->trigger();
    QVERIFY(window.StatusText().startsWith(QStringLiteral("Open the port on the main form first")));

    QCOMPARE(link.Open(m_port.toLocal8Bit().constData(), LineSettings{}), 0);
    start->trigger();
    QVERIFY(window.Sampling());
    QCOMPARE(window.StatusText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() >= 3, 10000);

    link.Close();
    QTRY_VERIFY_WITH_TIMEOUT(window.SamplerStateText().startsWith(QStringLiteral("closed")), 5000);
    QVERIFY(!window.SamplerStateText().contains(QStringLiteral("lost")));
    window.StopSampling();

    // A target of its own that goes away while sampled.
    QProcess gone;
    gone.start(QStringLiteral(TAVRIN_BINARY_DIR "/sim/tavrin-sim"), {"--until-stdin-eof", kDemo});
    QVERIFY(gone.waitForStarted(5000));
    QVERIFY(gone.waitForReadyRead(5000));
    const QString port = QString::fromLocal8Bit(gone.readLine()).trimmed();
    QCOMPARE(link.Open(port.toLocal8Bit().constData(), LineSettings{}), 0);
    start->trigger();
    QVERIFY(window.Sampling());
    QTRY_VERIFY_WITH_TIMEOUT(window.SamplerStateText().startsWith(QStringLiteral("sampling")), 5000);
    gone.kill();
    QVERIFY(gone.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(window.SamplerStateText().startsWith(QStringLiteral("device lost")), 5000);
    window.StopSampling();
    link.Close();
}

// Record, Record again and F5 while sampling: nothing restarts the watch,
// so every ring's times, the recording's and the export's rise strictly and
// none lies in the future.
void WatchSamplingTest::recordRecordAndF5KeepOneTimeBase()
{
    Watching w;
    QVERIFY(w.Open(m_port, {"boot_signature", "loop_count", "sine_value", "led_state"}, 200, kDemo));
    WatchWindow& window = w.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QTemporaryDir dir;
    const QString csv = dir.filePath("rec.csv");
    window.SetFileChooser([&](WatchWindow::FileDialog, const QString&, const QString&) { return csv; });
    QAction* start = WatchAction(window, QStringLiteral("Start"));
    QAction* record = WatchAction(window, QStringLiteral("Record..."));
    QVERIFY(start && record);
    start->trigger();
    QVERIFY(window.Sampling());
    QTest::qWait(400);
    record->trigger();
    QVERIFY(window.Recording());
    QTest::qWait(400);
    record->trigger();
    QVERIFY(!window.Recording());
    QTest::qWait(200);
    start->trigger();
    QTest::qWait(400);
    QVERIFY(window.Sampling());
    window.StopSampling();
    QCoreApplication::processEvents();
    const int64_t now = SteadyMicros();

    for (int row = 0; row < 4; ++row) {
        const SampleRing& ring = *window.Table().RowAt(row).ring;
        QVERIFY2(ring.Count() > 100, qPrintable(window.Table().RowAt(row).path));
        for (size_t i = 1; i < ring.Count(); ++i)
            QVERIFY2(ring.TimeAt(i) > ring.TimeAt(i - 1), qPrintable(QString::number(i)));
        QVERIFY(ring.TimeAt(ring.Count() - 1) <= now);
    }
    const QString exported = dir.filePath("export.csv");
    QCOMPARE(window.ExportCsv(exported, &error), 0);
    const QList<QList<QByteArray>> rows = CsvRows(exported);
    QVERIFY(rows.size() > 100);
    const int64_t firstStart = window.Table().RowAt(0).ring->TimeAt(0);
    int64_t last = -1;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const int64_t us = Micros(rows[i][0]);
        QVERIFY2(us > last, rows[i][0].constData());
        last = us;
    }
    QVERIFY(last <= now - firstStart + 1000000);

    // The recording: typed cells, one header, whole rows, rising times
    // within the 0.4 s it ran, all after the first Start.
    const QList<QList<QByteArray>> rec = CsvRows(csv);
    QVERIFY(rec.size() > 20);
    QCOMPARE(rec[0].join(','), QByteArray("time_s,boot_signature,loop_count,sine_value,led_state"));
    last = -1;
    for (qsizetype i = 1; i < rec.size(); ++i) {
        QCOMPARE(rec[i].size(), 5);
        QVERIFY(rec[i][0] != "time_s");
        const int64_t us = Micros(rec[i][0]);
        QVERIFY(us > last && us > 300000);
        last = us;
        // led_state, a uint8_t: its number, not a character.
        QVERIFY2(rec[i][4].isEmpty() || rec[i][4] == "0" || rec[i][4] == "1", rec[i][4].constData());
    }
    QVERIFY(Micros(rec.back()[0]) - Micros(rec[1][0]) < 1000000);
    w.link.Close();
}

// Rows removed, added, moved and given a new rate while recording: the
// watch goes on, the removed row's column stays empty from then on, and the
// others keep being written.
void WatchSamplingTest::editsWhileRecordingKeepItGoing()
{
    Watching w;
    QVERIFY(w.Open(m_port, {"boot_signature", "loop_count", "adc_raw"}, 100, kDemo));
    WatchWindow& window = w.window;
    QString error;
    QTemporaryDir dir;
    const QString csv = dir.filePath("rec.csv");
    QCOMPARE(window.StartSampling(&error), 0);
    QCOMPARE(window.StartRecording(csv, &error), 0);
    QTest::qWait(300);
    window.Table().RemoveRows({0});
    window.AddPaths({"uptime_seconds"});
    QVERIFY2(window.StatusText().contains(QStringLiteral("joins the next recording")), qPrintable(window.StatusText()));
    window.Table().MoveRowTo(0, 1);
    window.Table().SetRate(0, 200);
    // A row's format is the table's view of it: the recording keeps its cells.
    window.Table().SetFormat(0, ValueFormat::Hex);
    QTest::qWait(400);
    QVERIFY(window.Sampling());
    QVERIFY(window.Recording());
    window.StopRecording();
    window.StopSampling();
    QVERIFY(window.RecordErrorText().isEmpty());
    // The added row is sampled, at its 10 Hz, from its first period on.
    QVERIFY(window.Table().RowAt(window.Table().Count() - 1).ring->Count() >= 3);

    const QList<QList<QByteArray>> rec = CsvRows(csv);
    QCOMPARE(rec[0].join(','), QByteArray("time_s,boot_signature,loop_count,adc_raw"));
    int after = 0;
    int64_t lastSignature = 0;
    for (qsizetype i = 1; i < rec.size(); ++i) {
        QCOMPARE(rec[i].size(), 4);
        if (!rec[i][1].isEmpty())
            lastSignature = Micros(rec[i][0]);
    }
    for (qsizetype i = 1; i < rec.size(); ++i) {
        if (Micros(rec[i][0]) > lastSignature) {
            QVERIFY(rec[i][1].isEmpty());
            after += !rec[i][2].isEmpty() && !rec[i][3].isEmpty();
        }
        for (int c = 2; c <= 3; ++c) {
            bool number = false;
            rec[i][c].toULongLong(&number);
            QVERIFY2(rec[i][c].isEmpty() || number, rec[i][c].constData());  // decimal, never 0x
        }
    }
    QVERIFY2(after > 20, qPrintable(QString::number(after)));
    w.link.Close();
}

// A full disk and a folder removed while recording: the recording stops at
// once with the system's reason in red, until dismissed; the watch goes on.
void WatchSamplingTest::recordingFailuresStopItInRed()
{
    Watching w;
    QVERIFY(w.Open(m_port, {"loop_count"}, 100, kDemo));
    WatchWindow& window = w.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QCOMPARE(window.StartSampling(&error), 0);

    QCOMPARE(window.StartRecording(QStringLiteral("/dev/full"), &error), -1);
    QVERIFY2(error.contains(QStringLiteral("/dev/full: No space left on device")), qPrintable(error));
    QVERIFY(window.RecordErrorText().contains(QStringLiteral("No space left on device")));
    QLabel* red = window.findChild<QLabel*>(QStringLiteral("RecordError"));
    QVERIFY(red && red->isVisible());
    emit red->linkActivated(QStringLiteral("dismiss"));
    QVERIFY(!red->isVisible());

    auto dir = std::make_unique<QTemporaryDir>();
    const QString csv = dir->filePath("rec.csv");
    QCOMPARE(window.StartRecording(csv, &error), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(csv).size() > 100, 5000);
    QVERIFY(QDir(dir->path()).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(!window.Recording(), 2000);
    QVERIFY2(window.RecordErrorText().contains(csv + QStringLiteral(": No such file or directory")),
             qPrintable(window.RecordErrorText()));
    QVERIFY(red->isVisible());
    // The watch itself goes on.
    QVERIFY(window.Sampling());
    const size_t before = window.Table().RowAt(0).ring->Count();
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() > before + 10, 5000);
    window.StopSampling();
    w.link.Close();
}

// The ELF replaced by its rebuild through an atomic rename while sampling:
// within 2 s the moved variable is read at its new address, its min and max
// start again, the dropped one is marked and the others go on.
void WatchSamplingTest::reloadFollowsTheRebuild()
{
    const QString v1 = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/watch/fixtures/firmware_v1.elf");
    const QString v2 = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/watch/fixtures/firmware_v2.elf");
    QFile v1File(v1);
    QVERIFY(v1File.open(QIODevice::ReadOnly));
    const QByteArray image = v1File.readAll();
    QProcess sim;
    const QString port = StartSim(sim, {}, v1);
    QVERIFY(!port.isEmpty());
    QTemporaryDir dir;
    const QString elf = dir.filePath("firmware.elf");
    QVERIFY(QFile::copy(v1, elf));
    Watching w;
    QVERIFY(w.Open(port, {"tick_count", "old_setpoint", "motor.rpm"}, 100, elf));
    WatchWindow& window = w.window;
    QString error;
    const uint32_t before = window.Table().RowAt(0).target.address;
    QCOMPARE(window.StartSampling(&error), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() > 10, 5000);
    QVERIFY(!window.Table().MinText(0).isEmpty());
    QCOMPARE(window.Table().RowAt(0).bytes, InitialBytes(image, before, 4));

    const QString next = dir.filePath("firmware.elf.new");
    QVERIFY(QFile::copy(v2, next));
    QVERIFY(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(elf).constData()) == 0);
    const int64_t renamedAt = SteadyMicros();
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).target.address != before, 2000);
    const uint32_t after = window.Table().RowAt(0).target.address;
    QVERIFY(!window.Table().RowAt(1).resolved);
    QVERIFY(window.Table().RowAt(2).resolved);
    // Read at the new address from then on: the simulator still holds the
    // first build, whose data ends before it, so the bytes there are the
    // simulator's pattern for memory outside the image.
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() > 5, 3000);
    QVERIFY(InitialBytes(image, after, 4).empty());
    std::vector<uint8_t> pattern;
    for (uint32_t i = 0; i < 4; ++i)
        pattern.push_back(static_cast<uint8_t>(((after + i) & 0xFF) ^ 0xA5));
    QCOMPARE(window.Table().RowAt(0).bytes, pattern);
    const SampleRing& ring = *window.Table().RowAt(0).ring;
    QVERIFY(ring.TimeAt(0) > renamedAt);
    QCOMPARE(window.Table().MinText(0), window.Table().MaxText(0));
    const size_t rpm = window.Table().RowAt(2).ring->Count();
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(2).ring->Count() > rpm + 10, 3000);
    QVERIFY(window.Sampling());
    window.StopSampling();
    w.link.Close();
    EndSim(sim);
}

// Every reply with a wrong checksum: the state says so with the count of
// dropped replies, not "sampling" with empty cells; a recording says it
// gets no samples.
void WatchSamplingTest::badChecksumsShowWithTheirCount()
{
    QProcess sim;
    const QString port = StartSim(sim, {"--bad-checksum"}, kDemo);
    QVERIFY(!port.isEmpty());
    Watching w;
    QVERIFY(w.Open(port, {"loop_count"}, 100, kDemo));
    WatchWindow& window = w.window;
    QString error;
    QTemporaryDir dir;
    QCOMPARE(window.StartSampling(&error), 0);
    QCOMPARE(window.StartRecording(dir.filePath("rec.csv"), &error), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.SamplerStateText().startsWith(QStringLiteral("bad checksums: ")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window.RecordErrorText().contains(QStringLiteral("gets no samples: bad checksums")), 2000);
    const int first = window.SamplerStateText().section(QLatin1Char(' '), 2, 2).toInt();
    QVERIFY2(first >= 3, qPrintable(window.SamplerStateText()));
    QTRY_VERIFY_WITH_TIMEOUT(window.SamplerStateText().section(QLatin1Char(' '), 2, 2).toInt() > first, 3000);
    QCOMPARE(window.Table().RowAt(0).ring->Count(), size_t{0});
    window.StopRecording();
    window.StopSampling();
    w.link.Close();
    EndSim(sim);
}

QTEST_MAIN(WatchSamplingTest)
#include "watch_sampling_test.moc"

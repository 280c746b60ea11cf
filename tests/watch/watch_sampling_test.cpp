// The Watch window against the simulated demo target on a pseudo-terminal:
// three variables sampled over a real connection, the table's values and the
// recording's CSV checked against the firmware's own bytes, a moving counter
// seen to move, the plot drawing it, and the buffered samples exported.
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTest>

#include "initial_bytes.h"
#include "link/csv_writer.h"
#include "watch/watch_window.h"

class WatchSamplingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void samplesRecordsAndPlots();
    void closedOnTheFormIsClosedNotLost();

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

QTEST_MAIN(WatchSamplingTest)
#include "watch_sampling_test.moc"

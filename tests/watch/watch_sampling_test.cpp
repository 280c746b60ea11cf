// The Watch window against the simulated demo target on a pseudo-terminal:
// three variables sampled over a real connection, the table's values and the
// recording's CSV checked against the firmware's own bytes, a moving counter
// seen to move, and the plot drawing it.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "elf/elf_image.h"
#include "elf/elf_segments.h"
#include "link/csv_writer.h"
#include "watch/watch_window.h"

class WatchSamplingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void samplesRecordsAndPlots();

private:
    QProcess m_sim;
    QString m_port;
};

namespace {

const QString kDemo = QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");

std::vector<uint8_t> InitialBytes(const QByteArray& image, uint32_t address, uint32_t size)
{
    struct Context {
        uint32_t address;
        uint32_t size;
        std::vector<uint8_t> out;
    } context{address, size, {}};
    ElfImage elf{};
    elf.base = reinterpret_cast<const uint8_t*>(image.constData());
    elf.fileSize = static_cast<uint32_t>(image.size());
    ForEachLoadSegment(
        &elf,
        [](const ElfLoadSegment& s, void* p) {
            auto* c = static_cast<Context*>(p);
            if (c->out.empty() && c->address >= s.vaddr && uint64_t{c->address} + c->size <= uint64_t{s.vaddr} + s.fileSize)
                c->out.assign(s.bytes + (c->address - s.vaddr), s.bytes + (c->address - s.vaddr) + c->size);
        },
        &context);
    return context.out;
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
    link.Close();
}

QTEST_MAIN(WatchSamplingTest)
#include "watch_sampling_test.moc"

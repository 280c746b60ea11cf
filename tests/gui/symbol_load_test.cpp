// Loading ELF files in the background: the window is up before the rows,
// the rows arrive whole, a second file waits for the first and joins its
// rows, and closing the window cancels what is loading. The big file is a
// real ELF32 object that the test has the host assembler build.
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <string>

#include "app_fixture.h"
#include "elf/symbol_rows.h"

namespace {

const QString kWatchFixture = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.elf");
const QString kNotElf = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/fixtures/watch_symbols.s");
constexpr int kBigSymbols = 300000;
constexpr int kLoadTimeoutMs = 30000;

// Rows as the store holds them: name, address and size of each, in order.
QStringList RowTexts(const SymbolRows& rows)
{
    QStringList texts;
    for (int i = 0; i < rows.Count(); ++i)
        texts << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(rows.Name(i))).arg(rows.Address(i)).arg(rows.Size(i));
    return texts;
}

// The rows of loading the files one after the other, straight into a store.
QStringList LoadedInTurn(const QStringList& files)
{
    SymbolRows rows;
    for (const QString& file : files)
        LoadElfSymbols(rows, QFile::encodeName(file).constData(), nullptr);
    return RowTexts(rows);
}

void OpenByMenu(CTavrinView* view, CMainFrame* frame, const QString& path)
{
    view->m_chooseElfFile = [path](QWidget*) { return path; };
    frame->m_wndToolBar->actions().first()->trigger();
}

QProgressBar* ProgressBar(CMainFrame* frame)
{
    return frame->findChild<QProgressBar*>(QStringLiteral("SymbolLoadProgress"));
}

}  // namespace

class SymbolLoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startupShowsTheWindowBeforeTheRows();
    void openDuringALoadQueuesAndJoinsTheRows();
    void aFileThatGivesNoRowsDoesNotStopTheQueue();
    void closingTheWindowCancelsTheLoad();
    void progressFollowsTheRowsRead();
    void symbolTableEntriesFromTheHeaders();

private:
    QTemporaryDir m_dir;
    QString m_bigFile;
};

// Many sized objects with names sharing a long prefix, in mixed case.
void SymbolLoadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    std::string text = ".data\n";
    for (int i = 0; i < kBigSymbols; ++i) {
        const std::string name = (i % 3 ? "drv_uart_rx_buffer_" : "DRV_Uart_RX_buffer_") + std::to_string(i * 7919LL % kBigSymbols);
        text += ".globl " + name + "\n.type " + name + ",@object\n.size " + name + "," + std::to_string(1 + i % 64) +
                "\n" + name + ": .long 0\n";
    }
    QFile source(m_dir.filePath(QStringLiteral("big.s")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
    source.close();
    m_bigFile = m_dir.filePath(QStringLiteral("big.o"));
    QProcess as;
    as.start(QStringLiteral("as"), {QStringLiteral("--32"), QStringLiteral("-o"), m_bigFile, source.fileName()});
    QVERIFY(as.waitForFinished(60000));
    QCOMPARE(as.exitCode(), 0);
    SymbolRows check;
    QCOMPARE(LoadElfSymbols(check, QFile::encodeName(m_bigFile).constData(), nullptr), 0);
    QCOMPARE(check.Count(), kBigSymbols);
}

// Start-up with a file: when InitInstance returns, no event has been handled
// yet, so the load cannot have ended: the frame is shown, the list empty and
// the progress bar up. The rows then come in one reset, all of them.
void SymbolLoadTest::startupShowsTheWindowBeforeTheRows()
{
    CommandLineInfo commandLine;
    commandLine.files = {m_bigFile};
    auto app = std::make_unique<CTavrinApp>();
    QCOMPARE(app->InitInstance(QSize(), commandLine), 0);
    CMainFrame* frame = app->MainFrame();
    CTavrinView* view = frame->View();
    QVERIFY(frame->isVisible());
    QVERIFY(view->ElfLoader().Busy());
    QCOMPARE(view->SymbolModel().rowCount(), 0);
    QProgressBar* bar = ProgressBar(frame);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());

    QList<int> countsAtReset;
    connect(&view->SymbolModel(), &QAbstractItemModel::modelReset, this,
            [&] { countsAtReset << view->SymbolModel().rowCount(); });
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QTRY_VERIFY_WITH_TIMEOUT(!view->ElfLoader().Busy(), kLoadTimeoutMs);
    QCOMPARE(countsAtReset, QList<int>{kBigSymbols});
    QVERIFY(!bar->isVisible());
    QCOMPARE(RowTexts(view->SymbolModel().Rows()), LoadedInTurn({m_bigFile}));
}

// File > Open twice while the first file loads: the second waits, then its
// rows join the first file's exactly as two loads in turn place them.
void SymbolLoadTest::openDuringALoadQueuesAndJoinsTheRows()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    QSignalSpy loaded(&view->ElfLoader(), &SymbolLoader::FileLoaded);
    QList<int> countsAtReset;
    connect(&view->SymbolModel(), &QAbstractItemModel::modelReset, this,
            [&] { countsAtReset << view->SymbolModel().rowCount(); });

    OpenByMenu(view, running.Frame(), m_bigFile);
    OpenByMenu(view, running.Frame(), kWatchFixture);
    QVERIFY(view->ElfLoader().Busy());
    QCOMPARE(view->SymbolModel().rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!view->ElfLoader().Busy(), kLoadTimeoutMs);

    QCOMPARE(loaded.count(), 2);
    QCOMPARE(loaded.at(0).at(0).toString(), m_bigFile);
    QCOMPARE(loaded.at(1).at(0).toString(), kWatchFixture);
    QCOMPARE(countsAtReset, (QList<int>{kBigSymbols, kBigSymbols + 8}));
    QCOMPARE(RowTexts(view->SymbolModel().Rows()), LoadedInTurn({m_bigFile, kWatchFixture}));

    // A later file joins the rows of both, and a file loaded twice is listed twice.
    OpenByMenu(view, running.Frame(), kWatchFixture);
    QTRY_VERIFY_WITH_TIMEOUT(!view->ElfLoader().Busy(), kLoadTimeoutMs);
    QCOMPARE(RowTexts(view->SymbolModel().Rows()), LoadedInTurn({m_bigFile, kWatchFixture, kWatchFixture}));
}

void SymbolLoadTest::aFileThatGivesNoRowsDoesNotStopTheQueue()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    QSignalSpy loaded(&view->ElfLoader(), &SymbolLoader::FileLoaded);
    QSignalSpy allLoaded(&view->ElfLoader(), &SymbolLoader::AllLoaded);
    const QString missing = QDir(m_dir.path()).filePath(QStringLiteral("missing.elf"));
    view->LoadElfFile(kNotElf);
    view->LoadElfFile(missing);
    view->LoadElfFile(kWatchFixture);
    QTRY_VERIFY_WITH_TIMEOUT(!view->ElfLoader().Busy(), kLoadTimeoutMs);
    QCOMPARE(loaded.count(), 3);
    QCOMPARE(loaded.at(0).at(1).toInt(), -1);
    QCOMPARE(loaded.at(1).at(1).toInt(), -1);
    QCOMPARE(loaded.at(2).at(1).toInt(), 0);
    QCOMPARE(allLoaded.count(), 1);
    QCOMPARE(RowTexts(view->SymbolModel().Rows()), LoadedInTurn({kWatchFixture}));
}

// Closing the window right after two files were asked for, before the event
// loop has had a turn: the worker is stopped wherever it is, no row ever
// reaches the list, the bar goes, and the application ends normally.
void SymbolLoadTest::closingTheWindowCancelsTheLoad()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    QSignalSpy loaded(&view->ElfLoader(), &SymbolLoader::FileLoaded);
    view->LoadElfFile(m_bigFile);
    view->LoadElfFile(kWatchFixture);
    QProgressBar* bar = ProgressBar(running.Frame());
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QVERIFY(running.Frame()->close());
    QVERIFY(!view->ElfLoader().Busy());
    QVERIFY(!bar->isVisible());
    QTest::qWait(300);  // time for a late end of the stopped load to arrive
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(view->SymbolModel().rowCount(), 0);
    running.app.reset();
}

// The bar follows the reader: while this thread handles no event the load
// cannot end, so the bar can be watched moving through the reading share
// (at most 90%) before the rows arrive and the bar goes.
void SymbolLoadTest::progressFollowsTheRowsRead()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    SymbolLoader& loader = view->ElfLoader();
    QProgressBar* bar = loader.ProgressBar();
    QVERIFY(bar);
    view->LoadElfFile(m_bigFile);
    QCOMPARE(bar->value(), 0);
    QList<int> seen;
    QElapsedTimer waited;
    waited.start();
    while ((seen.isEmpty() || seen.last() < 900) && waited.elapsed() < kLoadTimeoutMs) {
        loader.ShowProgress();
        if (seen.isEmpty() || bar->value() != seen.last())
            seen << bar->value();
    }
    QVERIFY2(seen.size() >= 2, "the bar never moved");
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(seen.last(), 900);
    QCOMPARE(view->SymbolModel().rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!loader.Busy(), kLoadTimeoutMs);
    QVERIFY(!bar->isVisible());
    QCOMPARE(view->SymbolModel().rowCount(), kBigSymbols);
}

// The bar's scale comes from the symbol table's size in the headers.
void SymbolLoadTest::symbolTableEntriesFromTheHeaders()
{
    for (const QString& file : {m_bigFile, kWatchFixture}) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-SW"), file});
        QVERIFY(readelf.waitForFinished(10000));
        uint32_t entries = 0;
        for (const QByteArray& line : readelf.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const int at = fields.indexOf("SYMTAB");
            if (at > 0 && fields.size() > at + 3) {
                entries = static_cast<uint32_t>(fields[at + 3].toUInt(nullptr, 16) / 16);
                break;
            }
        }
        QVERIFY(entries > 0);
        QCOMPARE(SymbolTableEntries(file), entries);
    }
    QCOMPARE(SymbolTableEntries(kNotElf), 0u);
    QCOMPARE(SymbolTableEntries(QDir(m_dir.path()).filePath(QStringLiteral("missing.elf"))), 0u);
}

QTEST_MAIN(SymbolLoadTest)
#include "symbol_load_test.moc"

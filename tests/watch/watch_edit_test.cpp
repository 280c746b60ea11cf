// Editing a watched value in the Watch window's table: typed through the
// cell's own editor, written over a real connection to the simulated target
// (or the reference responder, or a bare pseudo-terminal that records what
// is sent) and confirmed by reading it back.
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <future>

#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"
#include "elf/elf_image.h"
#include "link/write_transaction.h"
#include "pty_qt.h"
#include "pty_pair.h"
#include "responder_peer.h"
#include "watch/watch_window.h"
#include "watch/watch_writer.h"

namespace {

// Tests give the same ELF file to the simulator and to the window, so the addresses the window
// looks up are those of the memory it then reads and writes.
const QString kDemo = QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");

QString Fixture(const QString& name)
{
    return QStringLiteral(TAVRIN_SOURCE_DIR "/tests/debuginfo/fixtures/") + name;
}

// tavrin-sim on its pseudo-terminal, ended with the test.
class Sim {
public:
    // The simulator prints the path of its pseudo-terminal as its first line, which becomes the
    // port. If it does not start or stays silent for five seconds the port stays empty, and the
    // tests notice because it does not begin with /dev/.
    explicit Sim(const QStringList& args)
    {
        m_process.start(QStringLiteral(TAVRIN_BINARY_DIR "/sim/tavrin-sim"), QStringList{"--until-stdin-eof"} + args);
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(5000))
            m_port = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~Sim()
    {
        // The simulator was started to run until its input ends, so closing the write channel is
        // the request to stop. It is killed only if it has not gone after five seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QByteArray Port() const { return m_port.toLocal8Bit(); }

private:
    QProcess m_process;
    QString m_port;
};

// Shows the window sampling over link with elf loaded, as a user who
// opened the Watch window on a connected form has it.
bool ShowOn(WatchWindow& window, Connection& link, const QString& elf)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    // The window gets only the connection's address, so the connection has to outlive it. The
    // tests declare the connection first, and C++ destroys the window before it.
    window.SetConnection(&link);
    QString error;
    return window.LoadElf(elf, &error) == 0;
}

// Reads the bytes straight from the target, bypassing the table.
std::vector<uint8_t> ReadTarget(Connection& link, uint32_t address, uint32_t size)
{
    // The promise is shared with the callback because the reply may come after this function has
    // given up and returned. The callback then still has a live promise to set.
    auto promise = std::make_shared<std::promise<LinkResult>>();
    std::future<LinkResult> result = promise->get_future();
    // A result other than 0 means the read was not accepted. It ends as an empty vector, as do a
    // timeout and a failed read, so callers must test for empty before they compare bytes.
    if (link.SubmitRead(address, size, 1000, [promise](const LinkResult& r) { promise->set_value(r); }) != 0)
        return {};
    // This blocks the calling thread without running its event loop, so the reply has to be
    // delivered from another thread. The limit keeps a lost reply from hanging the test.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return {};
    const LinkResult r = result.get();
    return r.status == LinkStatus::Ok ? r.bytes : std::vector<uint8_t>{};
}

std::vector<uint8_t> HexBytes(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Gives the first row with exactly this path, or -1, which callers must check before they use it
// as an index.
int RowOf(WatchWindow& window, const QString& path)
{
    for (int row = 0; row < window.Table().Count(); ++row)
        if (window.Table().RowAt(row).path == path)
            return row;
    return -1;
}

// Opens the value cell's editor the way a double-click does, types text and
// presses Enter. Returns the editor's placeholder, or "<no editor>".
QString TypeIntoCell(WatchWindow& window, int row, const QString& text)
{
    QTableView& view = window.TableView();
    const QModelIndex index = window.Table().index(row, WatchTableModel::ValueColumn);
    // The view opens no editor for a cell whose flags do not allow editing. That is a normal
    // outcome here, and the caller gets "<no editor>".
    view.setCurrentIndex(index);
    view.edit(index);
    // Item views make their editors children of the viewport. The visibility check passes over one
    // that has been closed but not yet deleted.
    auto* editor = view.viewport()->findChild<QLineEdit*>();
    if (editor == nullptr || !editor->isVisible())
        return QStringLiteral("<no editor>");
    // Placeholder and tooltip are joined with a bar so that a caller can search both. They are
    // read now because the editor may be deleted once Return is pressed.
    const QString placeholder = editor->placeholderText() + QLatin1Char('|') + editor->toolTip();
    // Selecting and deleting first makes the typed text replace the present value instead of being
    // added to it.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    // The guarded pointer becomes null when the view deletes the editor, so the wait below can
    // look at it without touching freed memory.
    QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits and closes the editor from its event loop.
    if (!QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 2000))
        return QStringLiteral("<editor stayed open>");
    return placeholder;
}

WatchWriter* WriterOf(WatchWindow& window)
{
    // The writer is a child object of the table model, which is how a test reaches it to shorten
    // its timeout. The result is null if there is none.
    return window.Table().findChild<WatchWriter*>();
}

// Accepts a range of reds rather than one shade: white has full red too but fails on its green of
// 255. A cell with no background colour counts as not marked.
bool MarkedRed(const WatchTableModel& table, int row)
{
    const QVariant background = table.data(table.index(row, WatchTableModel::ValueColumn), Qt::BackgroundRole);
    return background.canConvert<QColor>() && background.value<QColor>().red() > 200 &&
           background.value<QColor>().green() < 160;
}

QString ValueTip(const WatchTableModel& table, int row)
{
    return table.data(table.index(row, WatchTableModel::ValueColumn), Qt::ToolTipRole).toString();
}

// Each path as the target holds it, resolved, read and decoded apart from
// the window.
class Decoder {
public:
    explicit Decoder(const QString& elf)
    {
        if (OpenElfFile(&m_elf, elf.toLocal8Bit().constData()) == 0)
            m_info.Load(m_elf.base, m_elf.fileSize);
    }
    ~Decoder() { CloseElfFile(&m_elf); }

    QStringList Values(Connection& link, const QStringList& paths) const
    {
        // The result has one entry for each path, in the same order. A failure leaves a marker
        // text instead of a gap, so an index into the paths also fits the values.
        QStringList out;
        for (const QString& path : paths) {
            VariablePath target;
            std::string why;
            if (m_info.ResolvePath(path.toStdString(), &target, &why) != 0) {
                out << QStringLiteral("<unresolved>");
                continue;
            }
            const std::vector<uint8_t> bytes = ReadTarget(link, target.address, target.size);
            // The byte order and bit range go along with the bytes, because bitfield members can
            // share the same bytes and differ only in the range they take from them.
            out << (bytes.empty() ? QStringLiteral("<unread>")
                                  : QString::fromStdString(FormatValue(bytes.data(), bytes.size(), m_info.Types(),
                                                                       target.type, target.bigEndian, ValueFormat::Typed,
                                                                       BitRange{target.bitOffset, target.bitSize})));
        }
        return out;
    }

private:
    // Zeroed at the start, so that the destructor hands CloseElfFile defined contents even when
    // the file could not be opened.
    ElfImage m_elf{};
    DebugInfo m_info;
};

}  // namespace

// The tests type into the real table cell or push a value through setData, then follow the row's
// edit state until it is Confirmed or Failed. The far end changes with the question: the simulator
// where memory must really change, a bare pseudo-terminal where the bytes sent are counted or
// compared, and the reference responder for its different answers to a write. Most of them open
// the connection first, then load the ELF file and add the paths, since a row has an address only
// once it is resolved.
class WatchEditTest : public QObject {
    Q_OBJECT
private slots:
    void writesAndConfirms_data();
    void writesAndConfirms();
    void badValueSendsNothing_data();
    void badValueSendsNothing();
    void validEditSendsOneWrite();
    void notEditable_data();
    void notEditable();
    void targetAnswersShownOnRow_data();
    void targetAnswersShownOnRow();
    void targetWithoutWritesKeepsTheWatch();
    void bitfieldKeepsNeighbours_data();
    void bitfieldKeepsNeighbours();
};

void WatchEditTest::writesAndConfirms_data()
{
    QTest::addColumn<QString>("elf");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("memory");  // the bytes the target must then hold, as hex in memory order
    QTest::addColumn<QString>("shown");      // the typed value the cell then shows

    // 0xABC is 2748 in decimal. The target is little-endian, so the low byte bc comes first in
    // memory.
    QTest::newRow("uint16 hex") << kDemo << "adc_raw" << "0xABC" << QByteArray("bc0a") << "2748";
    QTest::newRow("uint16 member max") << kDemo << "motor.rpm" << "65535" << QByteArray("ffff") << "65535";
    // 200 is 0xC8, or 310 in octal, so the cell shows the number followed by the byte as an
    // escaped character.
    QTest::newRow("uint8") << kDemo << "led_state" << "200" << QByteArray("c8") << "200 '\\310'";
    // -3.25 is -1.625 times 2, which is 0xC0500000 as a 32-bit float and is stored low byte first.
    QTest::newRow("float") << kDemo << "temperature_c" << "-3.25" << QByteArray("000050c0") << "-3.25";
    QTest::newRow("enum by name") << Fixture("gcc_dwarf4.elf") << "cfg.channels[1].state" << "PUMP_FAULT"
                                  << QByteArray("c8") << "PUMP_FAULT";  // a 1-byte enum, as the ARM EABI has it
    QTest::newRow("bool") << Fixture("gcc_dwarf4.elf") << "cfg.enabled" << "false" << QByteArray("00") << "false";
    // -70000 is 0xFFFEEE90 in two's complement. This target is big-endian, so the bytes stand in
    // memory as they are written, high byte first.
    QTest::newRow("int32 big-endian") << Fixture("gcc_be_dwarf4.elf") << "cfg.channels[2].offset" << "-70000"
                                      << QByteArray("fffeee90") << "-70000";
}

// The value typed into the cell reaches the target's memory (read again
// behind the table's back), and the cell shows the read-back.
void WatchEditTest::writesAndConfirms()
{
    QFETCH(QString, elf);
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QByteArray, memory);
    QFETCH(QString, shown);
    Sim sim({"--tick-ms", "0", elf});
    QVERIFY(sim.Port().startsWith("/dev/"));
    Connection link;
    QCOMPARE(link.Open(sim.Port().constData(), LineSettings{}), 0);
    WatchWindow window;
    QVERIFY(ShowOn(window, link, elf));
    window.AddPaths({path});
    // A reference to the live row, so the later checks see its state change. It is used only while
    // no rows are added or removed.
    const WatchTableModel::Row& r = window.Table().RowAt(0);
    QVERIFY2(r.resolved, qPrintable(r.error));
    const std::vector<uint8_t> before = ReadTarget(link, r.target.address, r.target.size);
    QVERIFY(!before.empty());
    // The target must not hold the wanted bytes already, or a write that never took place would
    // pass.
    QVERIFY(before != HexBytes(memory.constData()));

    TypeIntoCell(window, 0, text);
    // The row stays Pending while the write and its read-back are under way. The macro keeps the
    // event loop running, so the window can go on working during the wait.
    QTRY_VERIFY_WITH_TIMEOUT(r.edit != WatchTableModel::EditState::Pending, 5000);
    QVERIFY2(r.edit == WatchTableModel::EditState::Confirmed, qPrintable(r.editMessage));
    // Three separate checks follow: the target's memory, the bytes the row kept from its
    // read-back, and the text in the cell. Any one of them could be right while another is stale.
    QCOMPARE(ReadTarget(link, r.target.address, r.target.size), HexBytes(memory.constData()));
    QCOMPARE(r.bytes, HexBytes(memory.constData()));
    QCOMPARE(window.Table().data(window.Table().index(0, WatchTableModel::ValueColumn)).toString(), shown);
    QVERIFY(!MarkedRed(window.Table(), 0));
    link.Close();
}

void WatchEditTest::badValueSendsNothing_data()
{
    QTest::addColumn<QString>("elf");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");  // part of the error the row shows

    // 300 is above 255, the largest value of an unsigned byte. The next two rows go past their
    // types in the same way, the signed one by a single step below -32768.
    QTest::newRow("300 for uint8") << kDemo << "led_state" << "300" << "does not fit";
    QTest::newRow("70000 for uint16") << kDemo << "adc_raw" << "70000" << "does not fit";
    QTest::newRow("-32769 for int16") << kDemo << "sine_value" << "-32769" << "does not fit";
    QTest::newRow("text for a float") << kDemo << "temperature_c" << "warm" << "not a number";
    QTest::newRow("text for an int") << kDemo << "boot_signature" << "ten" << "not a number";
    QTest::newRow("unknown enumerator") << Fixture("gcc_dwarf4.elf") << "pump" << "PUMP_BROKEN" << "PUMP_BROKEN";
    // 8 is 1000 in binary and needs four bits, more than this field has. The limit is the width of
    // the field and not that of its type.
    QTest::newRow("bitfield too wide") << Fixture("gcc_dwarf4.elf") << "flags.mode" << "8" << "does not fit";
    // The value 1 would fit, so the missing connection is all that is left to refuse. The test
    // recognises this row by its reason text and then sets no connection.
    QTest::newRow("no port") << kDemo << "led_state" << "1" << "open the port";
}

// A value that does not fit is marked on its row and nothing goes on the
// line: the pseudo-terminal's other end, playing the target, gets no byte.
void WatchEditTest::badValueSendsNothing()
{
    QFETCH(QString, elf);
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    PtyPair pty(PtyMode::Raw);
    QVERIFY(pty.IsOpen());
    Connection link;
    QCOMPARE(link.Open(pty.path.c_str(), LineSettings{}), 0);
    WatchWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (reason != QLatin1String("open the port"))
        window.SetConnection(&link);
    QString error;
    QCOMPARE(window.LoadElf(elf, &error), 0);
    window.AddPaths({path});
    // The cell must be editable in every row, including the one without a port, because the
    // refusal is expected after typing and not before.
    QVERIFY(window.Table().flags(window.Table().index(0, WatchTableModel::ValueColumn)) & Qt::ItemIsEditable);

    QCOMPARE(TypeIntoCell(window, 0, text).contains("<no editor>"), false);
    const WatchTableModel::Row& r = window.Table().RowAt(0);
    // No wait is needed before this check: a value that is refused is marked by the time the
    // editor has closed, without a request or a reply.
    QVERIFY(r.edit == WatchTableModel::EditState::Failed);
    QVERIFY2(r.editMessage.contains(reason, Qt::CaseInsensitive), qPrintable(r.editMessage));
    QVERIFY2(ValueTip(window.Table(), 0).contains(reason, Qt::CaseInsensitive), qPrintable(ValueTip(window.Table(), 0)));
    QVERIFY(MarkedRed(window.Table(), 0));
    // Waits up to 300 ms for a single byte. A barrier would be counted as well as a write, so the
    // refused value must not have led to either.
    QCOMPARE(ReadFor(pty.master, 1, std::chrono::milliseconds(300)).size(), size_t{0});
    // Nothing may be left in the queue either, since a request waiting there could still go out
    // after the check above.
    QCOMPARE(link.Pending(), size_t{0});
    link.Close();
}

// The same harness sees a write that is sent: exactly the write-memory
// request for the typed value, behind the barrier every open sends.
void WatchEditTest::validEditSendsOneWrite()
{
    PtyPair pty(PtyMode::Raw);
    QVERIFY(pty.IsOpen());
    Connection link;
    QCOMPARE(link.Open(pty.path.c_str(), LineSettings{}), 0);
    WatchWindow window;
    QVERIFY(ShowOn(window, link, kDemo));
    window.AddPaths({"adc_raw"});
    // Set before the value is typed, so that the write to a silent target gives up well within the
    // five seconds allowed below.
    WriterOf(window)->SetTimeoutMs(200);
    TypeIntoCell(window, 0, "0x1234");
    // 0x1234 in the little-endian order of the target: low byte 34 first, then 12.
    const uint8_t value[] = {0x34, 0x12};
    const std::vector<uint8_t> want = WriteRequest(window.Table().RowAt(0).target.address, value, 2).frame;
    // The barrier comes before the write on the line. It has to be taken off and answered first,
    // or its bytes would stand at the front of the comparison below.
    QVERIFY(!AnswerBarrier(pty, 2000).isEmpty());
    // Reads as many bytes as the expected frame has and compares them whole, so a wrong address,
    // length or value fails alike.
    QCOMPARE(ReadFor(pty.master, want.size(), std::chrono::milliseconds(2000)), want);
    // No reply comes, nor to the barriers behind the write: the row ends
    // marked as not answering.
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).edit == WatchTableModel::EditState::Failed, 5000);
    QVERIFY(window.Table().RowAt(0).editMessage.contains("not answering"));
    link.Close();
}

void WatchEditTest::notEditable_data()
{
    QTest::addColumn<QString>("elf");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("const element") << kDemo << "sine_table[3]" << "const";
    // Refused for where the variable lies and not for its type, so the reason differs from that of
    // the const rows.
    QTest::newRow("member of a constant in flash") << kDemo << "motor_defaults.rpm" << "read-only memory";
    QTest::newRow("array") << kDemo << "firmware_version" << "no single value";
    QTest::newRow("struct") << kDemo << "motor" << "no single value";
    QTest::newRow("pointer to a function") << Fixture("gcc_dwarf4.elf") << "on_fault" << "points to code";
    QTest::newRow("const of the fixture") << Fixture("gcc_dwarf4.elf") << "sine_table[2]" << "const";
    // A path that does not resolve has no address to write to. Its message is expected to name the
    // path itself.
    QTest::newRow("missing path") << kDemo << "no_such_variable" << "no_such_variable";
}

// Rows that may not be written open no editor, say why in the tooltip, and
// a value pushed at them all the same is refused without a byte sent.
void WatchEditTest::notEditable()
{
    QFETCH(QString, elf);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    PtyPair pty(PtyMode::Raw);
    QVERIFY(pty.IsOpen());
    Connection link;
    QCOMPARE(link.Open(pty.path.c_str(), LineSettings{}), 0);
    WatchWindow window;
    QVERIFY(ShowOn(window, link, elf));
    window.AddPaths({path});
    WatchTableModel& table = window.Table();
    const QModelIndex cell = table.index(0, WatchTableModel::ValueColumn);
    QVERIFY(!(table.flags(cell) & Qt::ItemIsEditable));
    QCOMPARE(TypeIntoCell(window, 0, "1"), QStringLiteral("<no editor>"));
    QVERIFY2(ValueTip(table, 0).contains(reason), qPrintable(ValueTip(table, 0)));

    // Calling setData directly goes past the view, which is what respects the item flags. The
    // model therefore has to refuse the value itself, and with the same reason.
    table.setData(cell, QStringLiteral("1"), Qt::EditRole);
    QVERIFY(table.RowAt(0).edit == WatchTableModel::EditState::Failed);
    QVERIFY2(table.RowAt(0).editMessage.contains(reason), qPrintable(table.RowAt(0).editMessage));
    QCOMPARE(ReadFor(pty.master, 1, std::chrono::milliseconds(300)).size(), size_t{0});
    link.Close();
}

void WatchEditTest::targetAnswersShownOnRow_data()
{
    // The mode is carried as an int and cast back in the test, so the enum needs no registration
    // as a column type.
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("address");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    // This row and the next use the same responder and differ in the address alone, so the
    // different outcome comes from the region and not from the request.
    QTest::newRow("written") << int(PeerMode::Responder) << uint(PEER_WRITABLE + 8) << true << "confirms";
    QTest::newRow("region not writable") << int(PeerMode::Responder) << uint(PEER_RAM + 8) << false
                                         << "not writable";
    QTest::newRow("wrong-length reply") << int(PeerMode::WrongLength) << uint(PEER_WRITABLE + 8) << false
                                        << "wrong length";
    QTest::newRow("reads only") << int(PeerMode::NoWrites) << uint(PEER_WRITABLE + 8) << false
                                << "does not accept writes";
}

// The reference responder's answers to a write, each shown on the row; the
// target's memory changes only for the one it accepted.
void WatchEditTest::targetAnswersShownOnRow()
{
    QFETCH(int, mode);
    QFETCH(uint, address);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    ResponderPeer peer(static_cast<PeerMode>(mode));
    QVERIFY(!peer.Path().empty());
    Connection link;
    QCOMPARE(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    WatchTableModel table;
    // A file without debug information: the symbol is typed by its size.
    table.SetSymbolLookup([address](const std::string& name, uint32_t* at, uint32_t* size) {
        *at = address;
        *size = 2;
        return name == "gain";
    });
    // The writer is given a function that returns the connection instead of the connection itself.
    // It is declared after the table and the link, so it is destroyed before both.
    WatchWriter writer(table, [&link] { return &link; });
    writer.SetTimeoutMs(300);
    table.AddPath("gain");
    // Ram takes an offset from the start of the peer's memory, so the base is subtracted from the
    // target address. The copy is what a refused write must leave in place.
    const Bytes before = peer.Ram(address - PEER_RAM, 2);

    table.setData(table.index(0, WatchTableModel::ValueColumn), QStringLiteral("0xBEEF"), Qt::EditRole);
    // Waits on the writer rather than on the row, so the whole exchange is over, whichever way it
    // went, before any result is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(writer.InFlight() == 0, 5000);
    const WatchTableModel::Row& r = table.RowAt(0);
    QCOMPARE(r.edit == WatchTableModel::EditState::Confirmed, ok);
    QVERIFY2(r.editMessage.contains(reason), qPrintable(r.editMessage));
    QCOMPARE(MarkedRed(table, 0), !ok);
    // 0xBEEF is stored low byte first as EF BE and is 48879 in decimal, the text expected in the
    // cell below.
    const Bytes written = {0xEF, 0xBE};
    QCOMPARE(peer.Ram(address - PEER_RAM, 2), ok ? written : before);
    if (ok)
        QCOMPARE(table.ValueText(0), QStringLiteral("48879"));
    link.Close();
}

// A target without writes (the simulator told to ignore them): the edit
// times out, the probe read tells why, and the watch samples on.
void WatchEditTest::targetWithoutWritesKeepsTheWatch()
{
    Sim sim({"--no-writes", kDemo});
    QVERIFY(sim.Port().startsWith("/dev/"));
    Connection link;
    QCOMPARE(link.Open(sim.Port().constData(), LineSettings{}), 0);
    WatchWindow window;
    QVERIFY(ShowOn(window, link, kDemo));
    window.AddPaths({"loop_count", "boot_signature"});
    // The rate is set for row 0, the one whose samples are counted. Row 1 is the one edited, so
    // the two do not get mixed up.
    window.Table().SetRate(0, 50);
    WriterOf(window)->SetTimeoutMs(300);
    QString error;
    QCOMPARE(window.StartSampling(&error), 0);
    // The watch must already be taking samples when the write goes out; otherwise the later count
    // would not show that the failure left it running.
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() >= 3, 5000);
    const uint32_t address = window.Table().RowAt(1).target.address;
    const std::vector<uint8_t> before = ReadTarget(link, address, 4);

    TypeIntoCell(window, 1, "7");
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(1).edit == WatchTableModel::EditState::Failed, 5000);
    QVERIFY2(window.Table().RowAt(1).editMessage.contains("does not accept writes"),
             qPrintable(window.Table().RowAt(1).editMessage));
    QVERIFY(MarkedRed(window.Table(), 1));
    QVERIFY(window.StatusText().contains("does not accept writes"));
    // Counted after the edit has failed. Five more samples from here prove that reading goes on,
    // which the Sampling() flag alone would not.
    const size_t samples = window.Table().RowAt(0).ring->Count();
    QTRY_VERIFY_WITH_TIMEOUT(window.Table().RowAt(0).ring->Count() >= samples + 5, 5000);
    QVERIFY(window.Sampling());
    // Only the start is compared, so the window may add details after the state's own text.
    QVERIFY(window.SamplerStateText().startsWith(QString::fromLatin1(::SamplerStateText(SamplerState::Sampling))));
    QCOMPARE(ReadTarget(link, address, 4), before);
    window.StopSampling();
    link.Close();
}

void WatchEditTest::bitfieldKeepsNeighbours_data()
{
    QTest::addColumn<QString>("elf");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // The same edits run against both byte orders, because a bitfield's place within its bytes is
    // counted differently in each, and a mistake in one would not show in the other.
    for (const char* elf : {"gcc_dwarf4.elf", "gcc_be_dwarf4.elf"}) {
        QTest::addRow("%s ready", elf) << Fixture(elf) << "flags.ready" << "0" << "0";
        QTest::addRow("%s mode", elf) << Fixture(elf) << "flags.mode" << "2" << "2";
        QTest::addRow("%s trim", elf) << Fixture(elf) << "flags.trim" << "-16" << "-16";
        // 0x1FF is 511 and takes nine bits, so this field reaches over a byte boundary and the
        // write has to merge more than one byte.
        QTest::addRow("%s split", elf) << Fixture(elf) << "flags.split" << "0x1FF" << "511";
    }
}

// A bitfield written by read-modify-write through its editor, which warns
// of the race: the members sharing its bytes keep their values.
void WatchEditTest::bitfieldKeepsNeighbours()
{
    QFETCH(QString, elf);
    QFETCH(QString, member);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Every member here is compared before and after. The paths are added to the table in this
    // order, so the row number also serves as the index into the decoded values.
    const QStringList members = {"flags.ready", "flags.mode", "flags.trim", "flags.wide",
                                 "flags.tail",  "flags.split", "flags.rest"};
    Sim sim({"--tick-ms", "0", elf});
    QVERIFY(sim.Port().startsWith("/dev/"));
    Connection link;
    QCOMPARE(link.Open(sim.Port().constData(), LineSettings{}), 0);
    WatchWindow window;
    QVERIFY(ShowOn(window, link, elf));
    window.AddPaths(members);
    WatchTableModel& table = window.Table();
    const Decoder decoder(elf);
    const int row = RowOf(window, member);
    QVERIFY(row >= 0);
    QVERIFY(table.IsBitfield(row));
    const QStringList before = decoder.Values(link, members);
    QVERIFY(!before.contains("<unread>") && !before.contains("<unresolved>"));
    // The old value must differ from the typed one, or an edit that did nothing would look like a
    // success.
    QVERIFY(before[row] != shown);

    const QString hint = TypeIntoCell(window, row, text);
    // TypeIntoCell returns the placeholder and tooltip joined, so the warning may stand in either.
    // It matters because firmware that changes a neighbouring bit between the read and the write
    // would have that change overwritten.
    QVERIFY2(hint.contains("race") && hint.contains("firmware"), qPrintable(hint));
    QTRY_VERIFY_WITH_TIMEOUT(table.RowAt(row).edit != WatchTableModel::EditState::Pending, 5000);
    QVERIFY2(table.RowAt(row).edit == WatchTableModel::EditState::Confirmed, qPrintable(table.RowAt(row).editMessage));
    QCOMPARE(table.ValueText(row), shown);
    const QStringList after = decoder.Values(link, members);
    // The edited member must show the new value and each of the others its old one, decoded from
    // fresh reads of the target and not from the table.
    for (int i = 0; i < members.size(); ++i)
        QCOMPARE(after[i], i == row ? shown : before[i]);
    link.Close();
}

QTEST_MAIN(WatchEditTest)
#include "watch_edit_test.moc"

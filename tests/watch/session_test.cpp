// Session files: a full round trip, and files that are broken, newer, or name
// things that are gone, each opening with a clear note and losing nothing
// else.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "watch/watch_session.h"

// Session files are written into a fresh temporary folder, loaded with LoadWatchSession, and
// compared with the session that FullSession builds. A load either returns 0, with notes on what
// it could not use, or returns -1 with an error and leaves the caller's session as it was. Qt Test
// runs each slot that has a matching _data slot once per row of that table. No test relies on
// another, so their order does not matter.
class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsEverything();
    void badFilesFailWholeAndTouchNothing_data();
    void badFilesFailWholeAndTouchNothing();
    void partlyUsableFilesKeepTheRest_data();
    void partlyUsableFilesKeepTheRest();
    void newerKeysSurviveASave();
    void onlyRegularFilesAreReadAndNothingBlocks_data();
    void onlyRegularFilesAreReadAndNothingBlocks();
};

namespace {

// The ELF path is left to the caller because a load adds a note when that file is missing. Tests
// that expect no such note must pass a file that exists.
WatchSession FullSession(const QString& elf)
{
    WatchSession s;
    s.elfPath = elf;
    s.port = QStringLiteral("/dev/ttyUSB3");
    s.baud = 921600;
    s.parity = QStringLiteral("even");
    s.stopBits = QStringLiteral("2");
    s.bufferSamples = 250000;
    s.plotWindowS = 42.5;
    s.plotAutoscale = false;
    s.plotYLo = -3.25;
    s.plotYHi = 1e6;
    // The length is given because the bytes hold a zero, where a plain C string would end after
    // two. It counts 4 bytes, a space and the 8 letters of the word, 13 in all.
    s.windowGeometry = QByteArray("\x01\x02\x00\xff geometry", 13);
    s.splitterState = QByteArray("\x00\x00\x00\xff\x00", 5);
    WatchSessionItem a;
    a.path = QStringLiteral("pump.setpoint[2].low");
    a.format = QStringLiteral("hex");
    a.rateHz = 250;
    a.plotted = true;
    a.colour = QStringLiteral("#12ab34");
    // This item sets neither plotted nor colour, so the defaults go through the file too, along
    // with a rate below 1 and a path with quotes and colons.
    WatchSessionItem b;
    b.path = QStringLiteral("'main.c'::counter");
    b.format = QStringLiteral("bin");
    b.rateHz = 0.5;
    s.items = {a, b};
    return s;
}

// Returns a null string when the file cannot be opened or written in full. The QFile closes on
// return, so a caller can read the file at once.
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray Json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson();
}

// Stands in for the port check in LoadWatchSession and finds no port, so the missing-port note
// does not depend on the machine running the test.
bool NoPort(const QString&)
{
    return false;
}

}  // namespace

void SessionTest::roundTripKeepsEverything()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The literal is split because E is a hex digit: "\x7fELF" in one piece would read the escape
    // as \x7fE.
    const QString elf = Write(dir, "fw.elf", "\x7f" "ELF");
    const WatchSession saved = FullSession(elf);
    QString error;
    QCOMPARE(SaveWatchSession(dir.filePath("s.json"), saved, &error), 0);
    WatchSession loaded;
    QStringList notes;
    QCOMPARE(LoadWatchSession(dir.filePath("s.json"), &loaded, &notes, &error), 0);
    // An ELF file that exists and values that are all usable must give no notes at all.
    QCOMPARE(notes, QStringList());
    QVERIFY(loaded == saved);
}

void SessionTest::badFilesFailWholeAndTouchNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("errorHas");
    QTest::newRow("cut short") << QByteArray("{\"version\": 1, \"items\": [") << "not a valid session";
    QTest::newRow("not JSON") << QByteArray("port=/dev/ttyS0\n") << "not a valid session";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "not an object";
    // Empty bytes mean that no file is written, so the load meets a missing file and its error
    // must name it.
    QTest::newRow("missing") << QByteArray() << "s.json";
}

void SessionTest::badFilesFailWholeAndTouchNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, errorHas);
    QTemporaryDir dir;
    const QString file = bytes.isEmpty() ? dir.filePath("s.json") : Write(dir, "s.json", bytes);
    // The target starts full, not default, so a failed load that cleared or half filled it would
    // show in the comparison below.
    WatchSession session = FullSession(QStringLiteral("/x.elf"));
    const WatchSession before = session;
    QStringList notes;
    QString error;
    QCOMPARE(LoadWatchSession(file, &session, &notes, &error), -1);
    QVERIFY2(error.contains(errorHas), qPrintable(error));
    QVERIFY(session == before);
}

void SessionTest::partlyUsableFilesKeepTheRest_data()
{
    QTest::addColumn<QJsonObject>("edit");  // keys replaced in a good file's object
    QTest::addColumn<QString>("noteHas");
    QTest::addColumn<int>("items");  // items still there
    QTest::newRow("newer version") << QJsonObject{{"version", 7}, {"triggers", QJsonArray{1}}} << "newer version" << 2;
    QTest::newRow("missing ELF") << QJsonObject{{"elf", "/nonexistent/fw.elf"}} << "is not there" << 2;
    // Items are numbered from 1 in the notes. An item without a path is dropped and the other
    // stays, so one is left.
    QTest::newRow("item without path")
        << QJsonObject{{"items", QJsonArray{QJsonObject{{"format", "hex"}}, QJsonObject{{"path", "b"}}}}}
        << "Item 1 has no path" << 1;
    // An unknown format costs only the format: the item itself stays, unlike one with no path or
    // with a rate out of range.
    QTest::newRow("unknown format")
        << QJsonObject{{"items", QJsonArray{QJsonObject{{"path", "a"}, {"format", "octal"}}, QJsonObject{{"path", "b"}}}}}
        << "format \"octal\" is unknown" << 2;
    QTest::newRow("rate out of range")
        << QJsonObject{{"items", QJsonArray{QJsonObject{{"path", "a"}, {"rate_hz", -4}}}}} << "out of range" << 1;
    QTest::newRow("bad baud") << QJsonObject{{"baud", "fast"}} << "whole number" << 2;
    QTest::newRow("bad parity") << QJsonObject{{"parity", "mark"}} << "Parity \"mark\"" << 2;
    // Even with the whole list unusable the load succeeds, with no items and the other settings
    // intact.
    QTest::newRow("items not a list") << QJsonObject{{"items", "a,b"}} << "not a list" << 0;
}

void SessionTest::partlyUsableFilesKeepTheRest()
{
    QFETCH(QJsonObject, edit);
    QFETCH(QString, noteHas);
    QFETCH(int, items);
    QTemporaryDir dir;
    const QString elf = Write(dir, "fw.elf", "\x7f" "ELF");
    // Starting from the program's own output means the edit is the only thing wrong with the file.
    QJsonObject object = WatchSessionToJson(FullSession(elf));
    for (auto it = edit.begin(); it != edit.end(); ++it)
        object[it.key()] = it.value();
    const QString file = Write(dir, "s.json", Json(object));
    WatchSession session;
    QStringList notes;
    QString error;
    QCOMPARE(LoadWatchSession(file, &session, &notes, &error), 0);
    // The notes are joined so that the expected one may stand at any place among others.
    QVERIFY2(notes.join('\n').contains(noteHas), qPrintable(notes.join('\n')));
    QCOMPARE(static_cast<int>(session.items.size()), items);
    // What the edit did not touch came through.
    const WatchSession full = FullSession(elf);
    if (!edit.contains("port"))
        QCOMPARE(session.port, full.port);
    // The row that breaks the baud rate skips this check, since the saved value is no longer in
    // the file.
    if (!edit.contains("baud"))
        QCOMPARE(session.baud, full.baud);
    QCOMPARE(session.bufferSamples, full.bufferSamples);
    QCOMPARE(session.plotWindowS, full.plotWindowS);
    QCOMPARE(session.windowGeometry, full.windowGeometry);
    if (!edit.contains("items"))
        QVERIFY(session.items == full.items);
}

void SessionTest::newerKeysSurviveASave()
{
    QTemporaryDir dir;
    QJsonObject object = WatchSessionToJson(FullSession(QString()));
    object["version"] = 2;
    object["triggers"] = QJsonArray{QJsonObject{{"when", "x > 3"}}};
    // toArray and toObject return copies, so the changed item must be put back into the array, and
    // the array into the object, or the edit is lost.
    QJsonArray items = object["items"].toArray();
    QJsonObject first = items[0].toObject();
    first["scale"] = 0.001;
    items[0] = first;
    object["items"] = items;
    const QString file = Write(dir, "s.json", Json(object));
    WatchSession session;
    QStringList notes;
    QString error;
    QCOMPARE(LoadWatchSession(file, &session, &notes, &error, NoPort), 0);
    QVERIFY(notes.join('\n').contains("newer version"));
    QVERIFY(notes.join('\n').contains("The port /dev/ttyUSB3 is not there"));
    // Saving over the same file shows whether keys this version does not know, both at the top
    // level and inside an item, outlive a load and a save.
    QCOMPARE(SaveWatchSession(file, session, &error), 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject again = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(again["triggers"], object["triggers"]);
    QCOMPARE(again["items"].toArray()[0].toObject()["scale"].toDouble(), 0.001);
    // The saved file bears the version of the program that wrote it, not the 2 it was loaded with.
    QCOMPARE(again["version"].toInt(), WatchSession::kVersion);
}

void SessionTest::onlyRegularFilesAreReadAndNothingBlocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorHas");
    // A plain read of /dev/zero never reaches an end, and a plain open of a FIFO for reading waits
    // for a writer, so the kind of file has to be known before either.
    QTest::newRow("/dev/zero") << "zero" << "is a device, not a session file";
    QTest::newRow("FIFO without a writer") << "fifo" << "is a FIFO, not a session file";
    QTest::newRow("folder") << "folder" << "is a folder, not a session file";
    QTest::newRow("1 GB file") << "huge" << "1073741824 bytes is too large for a session file";
}

// Each fails at once with a message saying what it is: nothing waits for a
// writer and nothing reads without end.
void SessionTest::onlyRegularFilesAreReadAndNothingBlocks()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorHas);
    QTemporaryDir dir;
    QString file = dir.filePath(kind);
    if (kind == "zero") {
        file = QStringLiteral("/dev/zero");
    } else if (kind == "fifo") {
        // mkfifo takes bytes, so the name goes through the encoding Qt uses for file names.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(file));
    } else {
        QFile huge(file);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // 1 << 30 is 1073741824, the number the message must give.
        QVERIFY(huge.resize(qint64{1} << 30));  // sparse: no gigabyte on the disk
    }
    WatchSession session = FullSession(QStringLiteral("/x.elf"));
    const WatchSession before = session;
    QStringList notes;
    QString error;
    QCOMPARE(LoadWatchSession(file, &session, &notes, &error), -1);
    QVERIFY2(error.contains(errorHas), qPrintable(error));
    QVERIFY(session == before);
}

// The guiless main creates only a QCoreApplication, so the test needs no display. The moc output
// is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"

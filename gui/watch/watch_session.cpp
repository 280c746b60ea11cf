/*
 * Turns a watch session into JSON and back, and saves and loads it as a file. Loading runs in
 * stages: the bytes are read under a size limit, parsed, then converted field by field. A file
 * that cannot be read or parsed is an error and leaves the caller's session as it was, while a
 * value that does not fit is replaced, often with a note for the user. Keys the code does not know
 * travel in the unknown objects from load to save, so a round trip keeps them.
 */
#include "watch/watch_session.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "watch/sample_budget.h"
#include "watch/sample_ring.h"

namespace {

// Session files stay small; anything far larger is not one.
constexpr qint64 kMaxSessionBytes = 16 * 1024 * 1024;
constexpr double kMaxRateHz = 100000;
constexpr int64_t kMaxBufferSamples = static_cast<int64_t>(SampleRing::kMaxCapacity);
// Shifting by 20 turns bytes into MiB: 268435456 >> 20 is 256.
constexpr int64_t kMaxMemoryMiB = static_cast<int64_t>(SampleBudget::kDefaultBytes >> 20);

// The keys the two converters handle. One left out here would also be kept as unknown, so a
// refused colour, say, would be written back on the next save.
const QStringList kItemKeys = {"path", "format", "rate_hz", "plot", "colour"};
const QStringList kSessionKeys = {"version", "elf", "port", "baud", "parity", "stop_bits", "buffer_samples",
                                  "memory_limit_mib", "plot", "layout", "items"};

QJsonObject UnknownKeys(const QJsonObject& object, const QStringList& known)
{
    QJsonObject unknown;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            unknown.insert(it.key(), it.value());
    }
    return unknown;
}

// A key already present wins, so a carried-over value never overwrites one the session has set.
void MergeInto(QJsonObject* object, const QJsonObject& extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (!object->contains(it.key()))
            object->insert(it.key(), it.value());
    }
}

QString FileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// The bytes of a session file: a regular file of at most kMaxSessionBytes.
// Opened without blocking (a FIFO would wait for a writer) and checked on
// the descriptor itself, so that what is read is what was checked; a file
// that grows past the limit meanwhile is refused as well. Returns 0, or -1
// with *error set.
int ReadSessionBytes(const QString& file, QByteArray* bytes, QString* error)
{
    const QByteArray path = QFile::encodeName(file);
    // O_NOCTTY keeps a terminal named by mistake from becoming the process's controlling one.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is %2, not a session file").arg(file, FileKind(st.st_mode));
        ::close(fd);
        return -1;
    }
    if (st.st_size > kMaxSessionBytes) {
        *error = QStringLiteral("%1: %2 bytes is too large for a session file (at most %3)")
                     .arg(file)
                     .arg(static_cast<qint64>(st.st_size))
                     .arg(kMaxSessionBytes);
        ::close(fd);
        return -1;
    }
    // One byte more than the size, so an unchanged file leaves room and ends on a read of 0: 100
    // bytes go into 101. A full buffer means the file grew; it then doubles, up to one byte past
    // the limit, and that last byte is what shows the limit was passed.
    QByteArray data(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        // A signal came before any byte was read, so trying again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += n;
        // A file that grew while being read: one more read tells whether it
        // is still within the limit.
        if (got == data.size() && data.size() <= kMaxSessionBytes)
            data.resize(std::min<qsizetype>(data.size() * 2, kMaxSessionBytes + 1));
    }
    ::close(fd);
    if (got > kMaxSessionBytes) {
        *error = QStringLiteral("%1 grew past %2 bytes while it was read; it is not a session file")
                     .arg(file)
                     .arg(kMaxSessionBytes);
        return -1;
    }
    data.resize(got);
    *bytes = data;
    return 0;
}

// Counts items from 1 for the user: index 0 with the path motor.rpm reads "item 1 (motor.rpm)".
QString Where(int item, const WatchSessionItem& entry)
{
    return entry.path.isEmpty() ? QStringLiteral("item %1").arg(item + 1)
                                : QStringLiteral("item %1 (%2)").arg(item + 1).arg(entry.path);
}

}  // namespace

const QStringList& WatchFormatNames()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // good. Session files store these names as they stand; renaming one would make saved items
    // that use it lose their format.
    static const QStringList names = {"typed", "dec", "hex", "signed", "float", "bin", "char"};
    return names;
}

QJsonObject WatchSessionToJson(const WatchSession& session)
{
    QJsonObject object;
    object["version"] = WatchSession::kVersion;
    object["elf"] = session.elfPath;
    object["port"] = session.port;
    object["baud"] = static_cast<qint64>(session.baud);
    object["parity"] = session.parity;
    object["stop_bits"] = session.stopBits;
    object["buffer_samples"] = static_cast<qint64>(session.bufferSamples);
    object["memory_limit_mib"] = static_cast<qint64>(session.memoryLimitMiB);
    object["plot"] = QJsonObject{{"window_s", session.plotWindowS},
                                 {"autoscale", session.plotAutoscale},
                                 {"y_lo", session.plotYLo},
                                 {"y_hi", session.plotYHi}};
    // The window states are raw bytes, which JSON text cannot hold, hence the base64.
    object["layout"] = QJsonObject{{"geometry", QString::fromLatin1(session.windowGeometry.toBase64())},
                                   {"panes", QString::fromLatin1(session.splitterState.toBase64())}};
    QJsonArray items;
    for (const WatchSessionItem& item : session.items) {
        QJsonObject entry{{"path", item.path},
                          {"format", item.format},
                          {"rate_hz", item.rateHz},
                          {"plot", item.plotted}};
        if (!item.colour.isEmpty())
            entry["colour"] = item.colour;
        MergeInto(&entry, item.unknown);
        items.append(entry);
    }
    object["items"] = items;
    MergeInto(&object, session.unknown);
    return object;
}

// Reads into a fresh WatchSession and copies it out at the end, so fields that are missing or
// refused take the struct's defaults, not what *session held before. The returned notes are
// sentences for the user; none of them stops the reading.
QStringList WatchSessionFromJson(const QJsonObject& object, WatchSession* session)
{
    QStringList notes;
    WatchSession out;
    // toInt gives 0 for a missing, textual or fractional version, so "2" or 1.5 gets the note on
    // an invalid number. Neither that nor a newer version stops the reading.
    const int version = object.value("version").toInt(0);
    if (version > WatchSession::kVersion)
        notes << QStringLiteral("The session was written by a newer version (format %1, this one reads %2); "
                                "what this version does not know is kept but not used.")
                     .arg(version)
                     .arg(WatchSession::kVersion);
    else if (version < 1)
        notes << QStringLiteral("The session has no valid version number; it is read as version %1.")
                     .arg(WatchSession::kVersion);
    // A missing key keeps the default in silence; only a value of another type is noted.
    auto text = [&](const char* key, QString* into) {
        const QJsonValue v = object.value(key);
        if (v.isString())
            *into = v.toString();
        else if (!v.isUndefined())
            notes << QStringLiteral("\"%1\" is not a text; it is left as \"%2\".").arg(key, *into);
    };
    text("elf", &out.elfPath);
    text("port", &out.port);
    text("parity", &out.parity);
    text("stop_bits", &out.stopBits);
    if (!QStringList{"none", "odd", "even"}.contains(out.parity)) {
        notes << QStringLiteral("Parity \"%1\" is unknown; none is used.").arg(out.parity);
        out.parity = QStringLiteral("none");
    }
    // Compared as text, so the file must hold the string "1.5"; the number 1.5 is refused by
    // text() above and leaves the default.
    if (!QStringList{"1", "1.5", "2"}.contains(out.stopBits)) {
        notes << QStringLiteral("Stop bits \"%1\" are unknown; 1 is used.").arg(out.stopBits);
        out.stopBits = QStringLiteral("1");
    }
    auto integer = [&](const char* key, int64_t low, int64_t high, int64_t* into) {
        const QJsonValue v = object.value(key);
        if (v.isUndefined())
            return;
        // NaN stands for anything but a number. 9600.5 is refused because its floor is 9600. The
        // range is tested on the double, before the cast, since converting a double that int64_t
        // cannot hold is undefined.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
            notes << QStringLiteral("\"%1\" must be a whole number from %2 to %3; %4 is used.")
                         .arg(key)
                         .arg(low)
                         .arg(high)
                         .arg(*into);
        else
            *into = static_cast<int64_t>(d);
    };
    integer("baud", 1, 100000000, &out.baud);
    // Above the bounds the session opens at them, saying what was cut.
    auto bounded = [&](const char* key, int64_t high, const char* what) {
        // Only a number above the bound is handled here; false sends any other value on to
        // integer(), which checks the type and the lower bound. A buffer one sample too large thus
        // opens at the bound, where integer() alone would keep the default.
        const QJsonValue v = object.value(key);
        if (v.isDouble() && v.toDouble() > static_cast<double>(high)) {
            notes << QStringLiteral("\"%1\" %2 is more than %3 %4; %3 is used.")
                         .arg(key)
                         .arg(v.toDouble(), 0, 'f', 0)
                         .arg(high)
                         .arg(what);
            return true;
        }
        return false;
    };
    if (bounded("buffer_samples", kMaxBufferSamples, "samples a row can hold"))
        out.bufferSamples = kMaxBufferSamples;
    else
        integer("buffer_samples", 1, kMaxBufferSamples, &out.bufferSamples);
    if (bounded("memory_limit_mib", kMaxMemoryMiB, "MiB, the most all rows' samples can take"))
        out.memoryLimitMiB = kMaxMemoryMiB;
    else
        integer("memory_limit_mib", 1, kMaxMemoryMiB, &out.memoryLimitMiB);

    // A missing or wrongly typed plot becomes an empty object, so each lookup falls back to its
    // default. The window is held between 1 and 3600 seconds: 0.2 becomes 1.
    const QJsonObject plot = object.value("plot").toObject();
    out.plotWindowS = std::clamp(plot.value("window_s").toDouble(out.plotWindowS), 1.0, 3600.0);
    out.plotAutoscale = plot.value("autoscale").toBool(out.plotAutoscale);
    const double lo = plot.value("y_lo").toDouble(out.plotYLo);
    const double hi = plot.value("y_hi").toDouble(out.plotYHi);
    // The two ends are taken together or not at all: 5 and 5 leaves both defaults. When the file
    // gives only one, it is tested against the other's default.
    if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) {
        out.plotYLo = lo;
        out.plotYHi = hi;
    }
    const QJsonObject layout = object.value("layout").toObject();
    out.windowGeometry = QByteArray::fromBase64(layout.value("geometry").toString().toLatin1());
    out.splitterState = QByteArray::fromBase64(layout.value("panes").toString().toLatin1());

    const QJsonValue items = object.value("items");
    if (!items.isUndefined() && !items.isArray())
        notes << QStringLiteral("\"items\" is not a list; no paths are watched.");
    const QJsonArray list = items.toArray();
    for (int i = 0; i < list.size(); ++i) {
        // Counts the items kept, not those seen, so entries without a path use up no room; i + 1
        // is then the first one left out.
        if (static_cast<int>(out.items.size()) == kMaxWatchRows) {
            notes << QStringLiteral("The session has %1 items; the watch holds at most %2 rows, so items from %3 "
                                    "on are left out.")
                         .arg(list.size())
                         .arg(kMaxWatchRows)
                         .arg(i + 1);
            break;
        }
        const QJsonObject entry = list[i].toObject();
        WatchSessionItem item;
        // Trimmed before the test, so a path of blanks counts as no path.
        item.path = entry.value("path").toString().trimmed();
        if (item.path.isEmpty()) {
            notes << QStringLiteral("Item %1 has no path and is left out.").arg(i + 1);
            continue;
        }
        const QString format = entry.value("format").toString(item.format);
        if (WatchFormatNames().contains(format))
            item.format = format;
        else
            notes << QStringLiteral("%1: format \"%2\" is unknown; typed is used.").arg(Where(i, item), format);
        // A missing or textual rate turns into the default before the test, so the note is about
        // numbers: 0, a negative one or one above kMaxRateHz.
        const double rate = entry.value("rate_hz").toDouble(item.rateHz);
        if (rate > 0 && rate <= kMaxRateHz)
            item.rateHz = rate;
        else
            notes << QStringLiteral("%1: rate %2 Hz is out of range; %3 Hz is used.")
                         .arg(Where(i, item))
                         .arg(rate)
                         .arg(item.rateHz);
        item.plotted = entry.value("plot").toBool(false);
        const QString colour = entry.value("colour").toString();
        // Seven characters starting with '#', as in #1f77b4; anything else keeps the item's
        // default without a note.
        if (colour.size() == 7 && colour.startsWith('#'))
            item.colour = colour;
        item.unknown = UnknownKeys(entry, kItemKeys);
        out.items.push_back(item);
    }
    // Covers the top level only; each item has kept its own unknown keys above.
    out.unknown = UnknownKeys(object, kSessionKeys);
    *session = out;
    return notes;
}

int SaveWatchSession(const QString& file, const WatchSession& session, QString* error)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves the
    // earlier session file whole. A failed write makes commit fail too, which is why its result is
    // not tested here.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(file, out.errorString());
        return -1;
    }
    out.write(QJsonDocument(WatchSessionToJson(session)).toJson(QJsonDocument::Indented));
    if (!out.commit()) {
        *error = QStringLiteral("%1: %2").arg(file, out.errorString());
        return -1;
    }
    return 0;
}

// Returns 0 with *notes replaced, or -1 with *error set and both *session and *notes untouched. A
// missing ELF file or port is only a note, since the session can be used without them. A null
// portExists skips the port check.
int LoadWatchSession(const QString& file, WatchSession* session, QStringList* notes, QString* error,
                     bool (*portExists)(const QString& port))
{
    QByteArray bytes;
    if (ReadSessionBytes(file, &bytes, error) != 0)
        return -1;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 is not a valid session: %2 at byte %3")
                     .arg(file, parse.errorString())
                     .arg(parse.offset);
        return -1;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a valid session: the JSON is not an object").arg(file);
        return -1;
    }
    *notes = WatchSessionFromJson(document.object(), session);
    if (!session->elfPath.isEmpty() && !QFileInfo(session->elfPath).isFile())
        *notes << QStringLiteral("The ELF file %1 is not there; the watched paths are kept and resolve once it is "
                                 "loaded.")
                      .arg(session->elfPath);
    if (portExists != nullptr && !session->port.isEmpty() && !portExists(session->port))
        *notes << QStringLiteral("The port %1 is not there; its line settings are kept.").arg(session->port);
    return 0;
}

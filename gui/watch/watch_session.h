// A watch session as a small JSON file: the ELF file, the port and its line
// settings, the watched paths with their format, rate and plot settings, and
// the window's layout.
//
// Reading is forgiving where it can be: a newer file, a missing ELF file or
// port, or one bad item each give a note and lose nothing else; keys this
// version does not know are kept and written back on save, so a session
// passed through an older version keeps what a newer one put in it. Only a
// file that cannot be read or is not a JSON object fails as a whole.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The per-row display formats, by the names the file uses.
const QStringList& WatchFormatNames();  // "typed", "dec", "hex", "signed", "float", "bin", "char", as ParseValueFormat reads them

struct WatchSessionItem {
    QString path;
    QString format = QStringLiteral("typed");
    double rateHz = 10;
    bool plotted = false;
    QString colour;  // "#rrggbb", empty: the plot's next colour
    QJsonObject unknown;  // keys of a newer version, kept as they were

    bool operator==(const WatchSessionItem&) const = default;
};

struct WatchSession {
    static constexpr int kVersion = 1;

    QString elfPath;
    QString port;
    int64_t baud = 115200;
    QString parity = QStringLiteral("none");  // none, odd, even
    QString stopBits = QStringLiteral("1");   // 1, 1.5, 2
    std::vector<WatchSessionItem> items;
    int64_t bufferSamples = 1000000;  // per row, at most SampleRing::kMaxCapacity
    int64_t memoryLimitMiB = 1024;    // all rows together, at most the 1 GiB default
    double plotWindowS = 10;
    bool plotAutoscale = true;
    double plotYLo = 0;
    double plotYHi = 1;
    QByteArray windowGeometry;  // QWidget::saveGeometry
    QByteArray splitterState;   // QSplitter::saveState of the window's panes
    QJsonObject unknown;

    bool operator==(const WatchSession&) const = default;
};

QJsonObject WatchSessionToJson(const WatchSession& session);

// Fills *session from `object`; returns the notes for the user (empty: all
// was understood). Never fails: what cannot be used is noted and left at
// its default.
QStringList WatchSessionFromJson(const QJsonObject& object, WatchSession* session);

// Returns 0, or -1 with *error saying why.
int SaveWatchSession(const QString& file, const WatchSession& session, QString* error);

// Returns 0 with the notes in *notes (missing ELF file, newer version, bad
// items), or -1 with *error when the file cannot be read or is not a JSON
// object (then *session is untouched). `portExists` says whether a port name
// is there; null skips that check.
int LoadWatchSession(const QString& file, WatchSession* session, QStringList* notes, QString* error,
                     bool (*portExists)(const QString& port) = nullptr);

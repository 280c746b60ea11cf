// Writes a value typed into the watch table to the target and confirms it.
//
// The text is parsed by the row's type before anything is sent; a value that
// does not fit, or a row that may not be written, is marked on the row and
// nothing goes on the line. Otherwise the bytes go through the shared
// connection, queued with the sampler's reads, and are read back: the row
// then shows what the target holds. A bitfield is read first and only its
// bits are changed in those bytes, so a change the firmware makes to the
// same bytes between that read and the write is lost.
//
// A write that gets no reply is followed by a 1-byte read: a target that
// answers it does not accept writes, one that does not is not answering.
// Every outcome lands on the row (EditState and its message); the sampler is
// never touched.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/connection.h"
#include "link/write_transaction.h"
#include "watch/watch_table_model.h"

class WatchWriter : public QObject {
    Q_OBJECT
public:
    // link gives the connection to write over when an edit is made (null:
    // none); it is asked again when each reply comes back.
    WatchWriter(WatchTableModel& table, std::function<Connection*()> link, QObject* parent = nullptr);
    ~WatchWriter() override;

    void SetTimeoutMs(uint32_t ms) { m_timeoutMs = ms; }
    // Checks text for row and sends it. Returns 0 when the write (or a
    // bitfield's first read) went on its way, -1 when it was refused before
    // anything was sent; either way the row says what became of it.
    int Edit(int row, const QString& text);
    // Edits sent whose outcome has not come back yet.
    int InFlight() const { return m_inFlight; }

signals:
    // An edit of row has its outcome (ok: written and read back).
    void Finished(int row, bool ok, const QString& message);

private:
    struct Relay;
    struct Job {
        uint64_t id = 0;
        uint32_t address = 0;
        uint32_t size = 0;
        bool bigEndian = false;  // with the bit range: a bitfield is judged by its bits
        uint32_t bitOffset = 0;
        uint32_t bitSize = 0;
        QString text;
        std::vector<uint8_t> bytes;
    };
    void Fail(int row, const QString& message);
    void SendWrite(const Job& job);
    void OnBitfieldBytes(Job job, const LinkResult& current);
    void OnWritten(const Job& job, const WriteResult& result);
    void OnProbe(const Job& job, const LinkResult& probe);
    // The row of job, or -1 when it is gone or now names other bytes.
    int JobRow(const Job& job) const;
    void End(const Job& job, bool ok, const QString& message);

    WatchTableModel& m_table;
    std::function<Connection*()> m_link;
    std::shared_ptr<Relay> m_relay;  // hands the connection's callbacks to this thread
    uint32_t m_timeoutMs = LINK_DEFAULT_TIMEOUT_MS;
    int m_inFlight = 0;
};

// The ranges of the ELF file at path that load read-only (empty when it
// cannot be read).
std::vector<WatchTableModel::ReadOnlyRange> ReadOnlyRanges(const QString& path);

/*
 * Turns text typed into a table row into a write on the connection and follows it to its outcome.
 * Edit parses the text into a Job and sends it, for a bitfield only after reading the bytes around
 * it. Replies come back through the relay to the writer's thread, where OnWritten judges the reply
 * and the read-back, and may send a short read to learn whether the target answers at all. Jobs in
 * flight are closed by End, which finds the row again by id, since the table can change meanwhile.
 * ReadOnlyRanges stands apart and lists an ELF file's unwritable memory.
 */
#include "watch/watch_writer.h"

#include <QMetaObject>

#include <mutex>
#include <utility>

#include "elf/elf_image.h"
#include "elf/elf_segments.h"
#include "link/write_policy.h"

// The connection calls back on its own thread; the writer lives on the
// window's. The relay posts each callback's work to the writer while it
// exists, and drops it once the writer is gone (the lock keeps the two
// from crossing).
struct WatchWriter::Relay {
    std::mutex mutex;
    // Set by the constructor and cleared by the destructor; posted work tests it again before it
    // uses the writer.
    QObject* target = nullptr;

    void Post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target != nullptr)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }
};

// The link is a function, asked anew at each step, so no connection pointer is kept between a
// request and its reply.
WatchWriter::WatchWriter(WatchTableModel& table, std::function<Connection*()> link, QObject* parent)
    : QObject(parent), m_table(table), m_link(std::move(link)), m_relay(std::make_shared<Relay>())
{
    m_relay->target = this;
    connect(&m_table, &WatchTableModel::EditRequested, this, [this](int row, const QString& text) { Edit(row, text); });
}

WatchWriter::~WatchWriter()
{
    std::lock_guard<std::mutex> lock(m_relay->mutex);
    m_relay->target = nullptr;
}

// For refusals before a job is counted: unlike End it leaves m_inFlight alone.
void WatchWriter::Fail(int row, const QString& message)
{
    m_table.SetEditState(row, WatchTableModel::EditState::Failed, message);
    emit Finished(row, false, message);
}

int WatchWriter::Edit(int row, const QString& text)
{
    if (row < 0 || row >= m_table.Count())
        return -1;
    const WatchTableModel::Row& r = m_table.RowAt(row);
    Job job;
    // The id, not the row number, goes with the job, because rows can be added or removed before
    // the reply.
    job.id = r.id;
    job.text = text.trimmed();
    QString error;
    // A bitfield's value is checked here against zeroed bytes; the real ones
    // are read just before the write.
    if (m_table.ParseEdit(row, job.text, {}, &job.bytes, &error) != 0) {
        Fail(row, tr("Not written: %1").arg(error));
        return -1;
    }
    job.address = r.target.address;
    job.size = r.target.size;
    job.bigEndian = r.target.bigEndian;
    job.bitOffset = r.target.bitOffset;
    job.bitSize = r.target.bitSize;
    Connection* link = m_link ? m_link() : nullptr;
    if (link == nullptr || !link->IsOpen()) {
        Fail(row, tr("Not written: open the port on the main form first."));
        return -1;
    }
    m_table.SetEditState(row, WatchTableModel::EditState::Pending, tr("Writing %1...").arg(job.text));
    // Counted only after the checks above have passed; from here on the job must finish through
    // End, which takes the count back.
    ++m_inFlight;
    if (!m_table.IsBitfield(row)) {
        SendWrite(job);
        return 0;
    }
    // Callbacks hold the relay by shared pointer and the job by copy, so both remain valid if the
    // writer is destroyed before the reply.
    auto relay = m_relay;
    const int32_t sent = link->SubmitRead(job.address, job.size, m_timeoutMs, [relay, job](const LinkResult& current) {
        relay->Post([relay, job, current] {
            if (auto* self = static_cast<WatchWriter*>(relay->target))
                self->OnBitfieldBytes(job, current);
        });
    });
    if (sent != 0)
        End(job, false, tr("Not written: the port is not open."));
    // 0 says the edit was taken up, not that it was written: even a request refused just above is
    // reported through End.
    return 0;
}

// Sends the job's bytes, straight from Edit or after a bitfield's read. The port may have closed
// during that read, so it is checked again.
void WatchWriter::SendWrite(const Job& job)
{
    Connection* link = m_link ? m_link() : nullptr;
    if (link == nullptr || !link->IsOpen()) {
        End(job, false, tr("Not written: the port closed."));
        return;
    }
    auto relay = m_relay;
    const int32_t sent = SubmitWrite(
        *link, job.address, job.bytes.data(), job.size, m_timeoutMs,
        [relay, job](const WriteResult& result) {
            relay->Post([relay, job, result] {
                if (auto* self = static_cast<WatchWriter*>(relay->target))
                    self->OnWritten(job, result);
            });
        },
        true);
    if (sent != 0)
        End(job, false, tr("Not written: the port is not open."));
}

// Gives the job's row, or -1 if it is gone, unresolved or now elsewhere. A job for 4 bytes at
// 0x20000010 whose row a reload moved to 0x20000020 gets -1, so its result is not shown against
// the new address.
int WatchWriter::JobRow(const Job& job) const
{
    const int row = m_table.RowOfId(job.id);
    if (row < 0)
        return -1;
    const WatchTableModel::Row& r = m_table.RowAt(row);
    return r.resolved && r.target.address == job.address && r.target.size == job.size ? row : -1;
}

// The count drops before the row is looked up, so a job whose row is gone still leaves the flight;
// it then sets no state and emits no Finished.
void WatchWriter::End(const Job& job, bool ok, const QString& message)
{
    --m_inFlight;
    const int row = JobRow(job);
    if (row < 0)
        return;
    m_table.SetEditState(row, ok ? WatchTableModel::EditState::Confirmed : WatchTableModel::EditState::Failed,
                         message);
    emit Finished(row, ok, message);
}

// Takes the job by value because its bytes are replaced before it is sent on.
void WatchWriter::OnBitfieldBytes(Job job, const LinkResult& current)
{
    const int row = JobRow(job);
    if (row < 0) {
        // The message can be empty: End finds no row either and only takes the job off the count.
        End(job, false, QString());
        return;
    }
    if (current.status != LinkStatus::Ok) {
        End(job, false, tr("Not written: reading the bytes around the bitfield failed (%1).")
                            .arg(QString::fromLatin1(LinkStatusText(current.status))));
        return;
    }
    QString error;
    // The same text is parsed again, now over the bytes just read, and the result replaces what
    // Edit's check left in job.bytes.
    if (m_table.ParseEdit(row, job.text, current.bytes, &job.bytes, &error) != 0) {
        End(job, false, tr("Not written: %1").arg(error));
        return;
    }
    SendWrite(job);
}

void WatchWriter::OnWritten(const Job& job, const WriteResult& w)
{
    const WriteVerdict verdict = JudgeWrite(w, job.bytes, job.bigEndian, job.bitOffset, job.bitSize);
    switch (verdict) {
    // Only these two verdicts go on below the switch, where the read-back bytes are used; the
    // others return from their case.
    case WriteVerdict::Written:
    case WriteVerdict::NotKept:
        break;
    case WriteVerdict::Unsent:
        End(job, false, tr("Not written: the reads that must go before the write got no reply; the target is "
                           "not answering."));
        return;
    case WriteVerdict::NeedsProbe: {
        // A target that does not know the command ignores it.
        Connection* link = m_link ? m_link() : nullptr;
        // Reads one byte at the job's address to tell a target that ignores writes from one that
        // is silent. The job stays in flight until OnProbe ends it, or ends here if the read
        // cannot be sent.
        auto relay = m_relay;
        if (link == nullptr || link->SubmitRead(job.address, 1, m_timeoutMs, [relay, job](const LinkResult& probe) {
                relay->Post([relay, job, probe] {
                    if (auto* self = static_cast<WatchWriter*>(relay->target))
                        self->OnProbe(job, probe);
                });
            }) != 0)
            End(job, false, tr("No reply to the write, and the port has closed since."));
        return;
    }
    case WriteVerdict::WrongLength:
        End(job, false, tr("Write failed: %1.").arg(QString::fromLatin1(WriteReplyText(WriteReply::WrongLength))));
        return;
    case WriteVerdict::BadChecksum:
        End(job, false, tr("Write reply with a wrong checksum: whether it was written is unknown."));
        return;
    case WriteVerdict::PortGone:
        End(job, false, tr("Not written: the port %1.")
                            .arg(w.link.status == LinkStatus::Lost ? tr("was lost") : tr("closed")));
        return;
    case WriteVerdict::Refused:
    case WriteVerdict::OtherReply:
        End(job, false, tr("Not written: %1.").arg(QString::fromLatin1(WriteReplyText(w.reply))));
        return;
    // The job ends as failed although the write was made, because no value came back to confirm
    // it.
    case WriteVerdict::ReadBackFailed:
        End(job, false, tr("Written, but the read-back failed (%1).")
                            .arg(QString::fromLatin1(LinkStatusText(w.readBack.status))));
        return;
    }
    const int row = JobRow(job);
    // The read-back becomes a sample before the message is built, so ValueText below can show what
    // the target holds now. With no row left, both are skipped.
    if (row >= 0)
        m_table.AddSample(row, w.readBack.completedUs, w.readBack.bytes.data(), w.readBack.bytes.size());
    if (verdict == WriteVerdict::NotKept) {
        End(job, false, tr("Written %1, but the target did not keep the value (reads %2).")
                            .arg(job.text, row >= 0 ? m_table.ValueText(row) : QString()));
        return;
    }
    End(job, true, tr("Written %1; the read-back confirms it.").arg(job.text));
}

// Ends a job whose write got no reply. An answered read means the target is there but passes over
// writes; a closed port and a silent target share the last message.
void WatchWriter::OnProbe(const Job& job, const LinkResult& probe)
{
    switch (JudgeProbe(probe)) {
    case ProbeVerdict::DoesNotAcceptWrites:
        End(job, false, tr("No reply to the write within %1 ms, but reads are answered: the target does not "
                           "accept writes.")
                            .arg(m_timeoutMs));
        return;
    case ProbeVerdict::PortGone:
    case ProbeVerdict::NotAnswering:
        break;
    }
    End(job, false, tr("No reply to the write, nor to a read: the target is not answering."));
}

// Lists the address ranges of load segments without the writable flag; a file that cannot be
// opened gives an empty list.
std::vector<WatchTableModel::ReadOnlyRange> ReadOnlyRanges(const QString& path)
{
    std::vector<WatchTableModel::ReadOnlyRange> ranges;
    ElfImage elf{};
    if (OpenElfFile(&elf, path.toLocal8Bit().constData()) != 0)
        return ranges;
    // The callback captures nothing, so the vector reaches it through the void pointer. A segment
    // at 0x08000000 with memSize 0x4000 and no writable flag adds {0x08000000, 0x4000}; one with
    // memSize 0 adds nothing.
    ForEachLoadSegment(
        &elf,
        [](const ElfLoadSegment& s, void* out) {
            if (s.memSize != 0 && (s.flags & ELF_SEGMENT_WRITABLE) == 0)
                static_cast<std::vector<WatchTableModel::ReadOnlyRange>*>(out)->push_back({s.vaddr, s.memSize});
        },
        &ranges);
    CloseElfFile(&elf);
    return ranges;
}

/*
 * Turns sampling cycles into CSV rows and sends them to a FILE or, once SetQueue has been called,
 * to a RowQueue. OnCycle matches a cycle's cells to the columns fixed at construction, formats
 * them and passes the row to Put, which the header uses too. The first failed write, flush or path
 * check is kept in m_error; from then on Put and Flush refuse and OnCycle drops its cycles.
 */
#include "link/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include <sys/stat.h>

#include "elf/output_escape.h"

std::string RawCellText(const uint8_t* bytes, size_t count, CellFormat format)
{
    if (count == 1 || count == 2 || count == 4 || count == 8) {
        uint64_t value = 0;
        // The last byte is the most significant, so the loop runs downwards: bytes 34 12 give
        // 0x12, then 0x1234, shown as 0x1234 or 4660.
        for (size_t i = count; i-- > 0;)
            value = value << 8 | bytes[i];
        char text[32];
        if (format == CellFormat::Hex)
            std::snprintf(text, sizeof text, "0x%0*" PRIX64, static_cast<int>(count * 2), value);
        else
            std::snprintf(text, sizeof text, "%" PRIu64, value);
        return text;
    }
    return MemoryOrderHex(bytes, count);
}

std::string MemoryOrderHex(const uint8_t* bytes, size_t count)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

CsvWriter::CsvWriter(std::FILE* out, std::vector<WatchItem> items, CellFormatter format, uint64_t maxRows)
    : m_out(out), m_items(std::move(items)), m_format(std::move(format)), m_maxRows(maxRows)
{
}

void CsvWriter::SetQueue(RowQueue* queue)
{
    // This must come before m_queue is set, because Flush leaves the FILE alone once there is a
    // queue.
    Flush();
    m_queue = queue;
}

int32_t CsvWriter::Put(const std::string& row, bool flush)
{
    if (m_error.load() != 0)
        return -1;
    // A row the queue drops returns -1 without setting m_error, so later rows are still tried.
    if (m_queue)
        return m_queue->Push(row);
    errno = 0;
    if (std::fwrite(row.data(), 1, row.size(), m_out) != row.size() || (flush && std::fflush(m_out) != 0)) {
        // errno was cleared first; if the failed call left it at 0, EIO stands in, since 0 in
        // m_error means no failure.
        m_error.store(errno ? errno : EIO);
        return -1;
    }
    return 0;
}

int32_t CsvWriter::Flush()
{
    if (m_error.load() != 0)
        return -1;
    if (m_queue)
        return 0;  // the queue's thread writes as it goes
    errno = 0;
    if (std::fflush(m_out) != 0) {
        m_error.store(errno ? errno : EIO);
        return -1;
    }
    return 0;
}

void CsvWriter::OnBatchEnd()
{
    if (Flush() != 0 || m_path.empty())
        return;
    const int64_t now = SteadyMicros();
    if (now - m_pathCheckedUs < 250000)
        return;
    m_pathCheckedUs = now;
    struct stat named {};
    struct stat open {};
    // The open descriptor still answers when its name is gone; device and inode together tell
    // whether the path leads to the same file.
    if (fstat(fileno(m_out), &open) != 0)
        return;
    if (stat(m_path.c_str(), &named) != 0)
        m_error.store(errno ? errno : ENOENT);
    else if (named.st_dev != open.st_dev || named.st_ino != open.st_ino)
        m_error.store(ENOENT);  // another file in its place
}

int32_t CsvWriter::WriteHeader()
{
    std::string row = "time_s";
    for (const WatchItem& item : m_items) {
        row += ',';
        row += CsvField(Escaped(item.name.c_str()));
    }
    row += "\r\n";
    return Put(row, true);
}

void CsvWriter::OnCycle(const SampleCycle& cycle)
{
    if (Full() || m_error.load() != 0)
        return;
    // Columns go by the items' ids: an item removed since leaves its column
    // empty, one added since is not among them.
    std::vector<const SampleCycle::Cell*> cells(m_items.size(), nullptr);
    for (const SampleCycle::Cell& c : cycle.cells) {
        if (!c.ok)
            continue;
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Matching by position would fail after Sampler::MoveItem, which changes the order
            // there but not here.
            if (WatchItemId(m_items[i], i) == c.id) {
                cells[i] = &c;
                break;
            }
        }
    }
    if (std::all_of(cells.begin(), cells.end(), [](const auto* c) { return c == nullptr; }))
        return;  // a cycle of items added since: nothing of this file's
    char time[32];
    // Pads the microseconds to six digits: 1000050 becomes 1.000050.
    std::snprintf(time, sizeof time, "%" PRId64 ".%06" PRId64, cycle.timeUs / 1000000, cycle.timeUs % 1000000);
    std::string row = time;
    for (size_t i = 0; i < m_items.size(); ++i) {
        row += ',';
        if (cells[i]) {
            const std::vector<uint8_t>& b = cells[i]->sample.bytes;
            row += CsvField(m_format ? m_format(i, m_items[i], b.data(), b.size())
                                     : RawCellText(b.data(), b.size(), CellFormat::Typed));
        }
    }
    row += "\r\n";
    // Only rows that Put accepted count towards maxRows.
    if (Put(row, false) == 0)
        m_rows.fetch_add(1);
}

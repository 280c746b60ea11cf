// The sampled values as CSV (RFC 4180): a header row of "time_s" and the
// items' names (escaped as output_escape.h says), then one row per sampling cycle: the time of the cycle's
// first good reply in seconds since the watch started, with 6 decimals, and
// one cell per item, empty when the cycle did not read the item or its read
// failed. Fields holding a comma, a quote or a line break are quoted, quotes
// doubled; rows end with CR LF.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/row_queue.h"
#include "link/sampler.h"

enum class CellFormat { Typed, Decimal, Hex };

// The text of a sampled value: 1, 2, 4 or 8 bytes as one little-endian
// number (unsigned decimal, or 0x and upper-case hex digits for Hex; Typed
// falls back to Decimal), any other size as its bytes in memory order, two
// upper-case hex digits each.
std::string RawCellText(const uint8_t* bytes, size_t count, CellFormat format);

// The bytes in memory order, two upper-case hex digits each.
std::string MemoryOrderHex(const uint8_t* bytes, size_t count);

// Where typed formatting plugs in: the text for the bytes of item, the
// index-th of the writer's items.
using CellFormatter =
    std::function<std::string(size_t index, const WatchItem& item, const uint8_t* bytes, size_t count)>;

// One field, quoted when it must be.
std::string CsvField(const std::string& text);

class CsvWriter final : public SampleSink {
public:
    // Writes to out (not owned); stops after maxRows rows when it is not 0.
    CsvWriter(std::FILE* out, std::vector<WatchItem> items, CellFormatter format, uint64_t maxRows = 0);

    // Returns 0, or -1 with Error() set.
    int32_t WriteHeader();
    // From now on rows go through queue (not owned) instead of the FILE,
    // which is flushed first: a reader that does not keep up then costs
    // dropped rows, never a blocked sampler or memory without end.
    void SetQueue(RowQueue* queue);
    void OnCycle(const SampleCycle& cycle) override;
    // Flushes the rows of the batch: a full disk shows within one batch, and
    // a watch ended by a signal leaves only whole rows behind.
    void OnBatchEnd() override;
    // The file's path: at the end of a batch, at most every 250 ms, the
    // writer checks that the path still names the file it writes. A file
    // whose folder was removed takes writes without a fault and keeps none
    // of them, so that is an error (ENOENT) like a full disk.
    void WatchPath(std::string path) { m_path = std::move(path); }
    int32_t Flush();

    uint64_t Rows() const { return m_rows.load(); }
    bool Full() const { return m_maxRows != 0 && Rows() >= m_maxRows; }
    // errno of the first failed write or flush, 0 if none. Once set, nothing
    // more is written.
    int Error() const { return m_error.load() != 0 ? m_error.load() : m_queue ? m_queue->Error() : 0; }
    // Rows that found the queue full.
    uint64_t Dropped() const { return m_queue ? m_queue->Dropped() : 0; }

private:
    int32_t Put(const std::string& row, bool flush);

    std::FILE* m_out;
    std::vector<WatchItem> m_items;
    CellFormatter m_format;
    uint64_t m_maxRows;
    RowQueue* m_queue = nullptr;
    std::string m_path;
    int64_t m_pathCheckedUs = 0;
    std::atomic<uint64_t> m_rows{0};
    std::atomic<int> m_error{0};
};

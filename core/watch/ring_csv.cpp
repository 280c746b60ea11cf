/*
 * Merges several time-sorted rings into one CSV stream. WriteRingsCsv keeps a read position per
 * column, finds the earliest unwritten time and builds a row from the rings whose next sample has
 * it; Put writes the row, and the first failure ends the export. Positions count from the oldest
 * sample held, so the rings must not take samples meanwhile: an append to a full ring would shift
 * them.
 */
#include "watch/ring_csv.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <limits>

#include "elf/output_escape.h"
#include "link/csv_writer.h"

std::string RingValueText(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    // to_chars writes no NUL, so the length comes from r.ptr.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

namespace {

std::string TimeText(int64_t us)
{
    // Negating as unsigned also covers INT64_MIN. The sign is printed apart because -500000 us has
    // a whole part of 0 and must still give -0.500000.
    const uint64_t magnitude = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
    char text[40];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%06" PRIu64, us < 0 ? "-" : "", magnitude / 1000000,
                  magnitude % 1000000);
    return text;
}

int32_t Put(std::FILE* out, const std::string& row, int* error)
{
    // fwrite need not set errno, so a stale value is cleared first and EIO stands in when none is
    // set.
    errno = 0;
    if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
        *error = errno ? errno : EIO;
        return -1;
    }
    return 0;
}

}  // namespace

int32_t WriteRingsCsv(std::FILE* out, const std::vector<std::string>& names,
                      const std::vector<const SampleRing*>& rings, int64_t originUs, int* error)
{
    std::string row = "time_s";
    for (const std::string& name : names) {
        row += ',';
        row += CsvField(Escaped(name.c_str()));
    }
    row += "\r\n";
    if (Put(out, row, error) == -1)
        return -1;

    // A merge of the rings by time: each row takes every ring's sample at
    // the earliest time not yet written.
    const size_t columns = names.size();
    std::vector<size_t> next(columns, 0);
    auto ringAt = [&](size_t i) -> const SampleRing* { return i < rings.size() ? rings[i] : nullptr; };
    // Times 5, 5, 8 in one ring and 5, 8 in another give three rows: both first samples, the
    // repeated 5 beside an empty cell, then both 8s.
    for (;;) {
        int64_t t = std::numeric_limits<int64_t>::max();
        bool any = false;
        for (size_t i = 0; i < columns; ++i) {
            const SampleRing* ring = ringAt(i);
            // With <= a sample at the largest int64_t, where t starts, is still found.
            if (ring != nullptr && next[i] < ring->Count() && ring->TimeAt(next[i]) <= t) {
                t = ring->TimeAt(next[i]);
                any = true;
            }
        }
        if (!any)
            break;
        row = TimeText(t - originUs);
        for (size_t i = 0; i < columns; ++i) {
            row += ',';
            const SampleRing* ring = ringAt(i);
            // Equal times in one ring (the ring holds a time that went back
            // as the newest one) each get a row of their own.
            if (ring != nullptr && next[i] < ring->Count() && ring->TimeAt(next[i]) == t) {
                row += RingValueText(ring->ValueAt(next[i]));
                ++next[i];
            }
        }
        row += "\r\n";
        if (Put(out, row, error) == -1)
            return -1;
    }
    // Buffered rows may fail to reach the file only at this point.
    errno = 0;
    if (std::fflush(out) != 0) {
        *error = errno ? errno : EIO;
        return -1;
    }
    return 0;
}

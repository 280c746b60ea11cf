// The export of the rings: read back, every row's time and every cell equal
// the rings' samples, rings at different rates share the rows of equal
// times, a ring that has wrapped gives only what it holds, names are quoted
// as CSV wants, and a full disk is reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "watch/ring_csv.h"

namespace {

// Exported runs WriteRingsCsv into a temporary file and hands the bytes back as text, which Lines
// splits into rows and Cells into columns. The merge test builds its expected table while it fills
// the rings, then compares every cell. The other tests check literal text, the exact reading back
// of doubles, and the error given when the stream cannot be written.
std::string Exported(const std::vector<std::string>& names, const std::vector<const SampleRing*>& rings,
                     int64_t originUs)
{
    std::FILE* out = std::tmpfile();
    // EXPECT_ rather than ASSERT_, because the ASSERT_ macros return void and this function
    // returns a string.
    EXPECT_NE(out, nullptr);
    int error = 0;
    EXPECT_EQ(WriteRingsCsv(out, names, rings, originUs, &error), 0);
    // C requires a repositioning or flush between writing a stream and reading it.
    std::rewind(out);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        text.append(buffer, n);
    std::fclose(out);
    return text;
}

// Lines without their CR LF; fails the test on a bare LF.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a row does not end with CR LF";
        // Without this break, npos + 2 would wrap to 1 and the loop could run without end.
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Splits at every comma and knows nothing of quotes, so it suits only the number rows. "5,,":
// three cells, the last two empty.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == ',')
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

}  // namespace

TEST(RingCsv, RowsAreTheRingsSamplesMergedByTime)
{
    // A fast ring, a slow one sharing some of its times, one that has
    // wrapped, and values that need every digit to come back.
    SampleRing fast(100), slow(100), wrapped(5);
    // The map's key order is the expected row order, and a time shared by two rings is one key,
    // hence one row. A cell left empty means that ring has no sample then.
    std::map<int64_t, std::vector<std::string>> want;  // time -> expected cells
    const int64_t origin = 7000000;
    for (int i = 0; i < 40; ++i) {
        const int64_t t = origin + 1000 * i + 3;
        const double v = 0.1 * i - 1.0 / 3.0;
        fast.Append(t, v);
        want[t].resize(3);
        want[t][0] = RingValueText(v);
        if (i % 4 == 0) {
            slow.Append(t, 4294967295.0 - i);
            want[t][1] = RingValueText(4294967295.0 - i);
        }
    }
    for (int i = 0; i < 12; ++i) {
        const int64_t t = origin + 1000 * i + 500;
        wrapped.Append(t, -i * 1e300);
        // Twelve samples into a ring of five leave i = 7 to 11. Their times end in 500 us and the
        // fast ring's in 3 us, so they never share a row: 40 + 5 rows in all.
        if (i >= 7) {
            want[t].resize(3);
            want[t][2] = RingValueText(-i * 1e300);
        }
    }
    const std::vector<std::string> lines = Lines(Exported({"fast", "slow", "wrapped"}, {&fast, &slow, &wrapped}, origin));
    ASSERT_EQ(lines.size(), want.size() + 1);
    EXPECT_EQ(lines[0], "time_s,fast,slow,wrapped");
    size_t line = 1;
    for (const auto& [t, cells] : want) {
        const std::vector<std::string> got = Cells(lines[line++]);
        ASSERT_EQ(got.size(), 4u) << lines[line - 1];
        // Microseconds from the origin: the fast sample i = 2 is at 2003, printed as 0.002003. No
        // time here is before the origin, so the remainder is never negative.
        const int64_t us = t - origin;
        char time[32];
        std::snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(us / 1000000),
                      static_cast<long long>(us % 1000000));
        EXPECT_EQ(got[0], time);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i + 1], cells[i]) << "at " << time << " column " << i;
            if (!cells[i].empty()) {
                EXPECT_EQ(std::strtod(got[i + 1].c_str(), nullptr), std::strtod(cells[i].c_str(), nullptr));
            }
        }
    }
}

TEST(RingCsv, ValuesReadBackExactly)
{
    const double values[] = {0.0, -0.0, 1.0, 0.1, 1.0 / 3.0, -123456789.125, 9007199254740993.0, 5e-324, 1.7976931348623157e308};
    for (double v : values) {
        const std::string text = RingValueText(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_EQ(text.find(','), std::string::npos);
    }
    // NaN is unequal even to itself, so its text is compared instead.
    EXPECT_EQ(RingValueText(std::nan("")), "nan");
    EXPECT_EQ(RingValueText(-HUGE_VAL), "-inf");
    EXPECT_EQ(RingValueText(42.0), "42");
}

TEST(RingCsv, NamesAreQuotedAndEmptyRingsGiveOnlyTheHeader)
{
    SampleRing empty(4);
    const std::vector<std::string> lines =
        Lines(Exported({"a,b", "say \"hi\"", "plain"}, {&empty, nullptr, &empty}, 0));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "time_s,\"a,b\",\"say \"\"hi\"\"\",plain");
}

TEST(RingCsv, SamplesBeforeTheOriginHaveANegativeTime)
{
    SampleRing ring(4);
    ring.Append(1000, 1);
    ring.Append(2500000, 2);
    const std::vector<std::string> lines = Lines(Exported({"x"}, {&ring}, 1500000));
    ASSERT_EQ(lines.size(), 3u);
    // 1000 - 1500000 is -1499000 us, so the sign must cover both seconds and fraction.
    EXPECT_EQ(lines[1], "-1.499000,1");
    EXPECT_EQ(lines[2], "1.000000,2");
}

TEST(RingCsv, AFullDiskIsReported)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    SampleRing ring(8);
    for (int i = 0; i < 8; ++i)
        ring.Append(i, i);
    int error = 0;
    // The rows are too few to fill stdio's buffer, so the error appears only on a flush, which
    // must happen before the call returns.
    EXPECT_EQ(WriteRingsCsv(full, {"x"}, {&ring}, 0, &error), -1);
    EXPECT_EQ(error, ENOSPC);
    std::fclose(full);
}

// The CSV of sampled values: cell texts, quoting, rows, and a file that
// cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "link/csv_writer.h"

namespace {

TEST(RawCellTextTest, NumbersForTheUsualSizesHexDigitsOtherwise)
{
    struct Case {
        std::vector<uint8_t> bytes;
        CellFormat format;
        const char* text;
    };
    // Bytes are read least significant first, so {0x34, 0x12} is 0x1234, or 4660. The eight-byte
    // decimal case has its top bit set and must print unsigned. Sizes 3 and 6 come out as bare
    // digits in memory order, without 0x, whichever format is asked for.
    const Case cases[] = {
        {{0x07}, CellFormat::Typed, "7"},
        {{0xFF}, CellFormat::Decimal, "255"},
        {{0x34, 0x12}, CellFormat::Decimal, "4660"},
        {{0x34, 0x12}, CellFormat::Hex, "0x1234"},
        {{0xED, 0xFE, 0xDE, 0xC0}, CellFormat::Decimal, "3235839725"},
        {{0xED, 0xFE, 0xDE, 0xC0}, CellFormat::Hex, "0xC0DEFEED"},
        {{1, 0, 0, 0, 0, 0, 0, 0x80}, CellFormat::Decimal, "9223372036854775809"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CellFormat::Hex, "0xFFFFFFFFFFFFFFFF"},
        {{0xB5, 0xB4, 0xB7}, CellFormat::Decimal, "B5B4B7"},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0xA0}, CellFormat::Hex, "0001020304A0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawCellText(c.bytes.data(), c.bytes.size(), c.format), c.text);
}

TEST(CsvFieldTest, QuotesOnlyWhatMustBeQuoted)
{
    // A comma, quote, CR or LF forces quotes, and inner quotes are doubled; spaces alone do not,
    // and an empty text stays bare.
    const std::pair<const char*, const char*> cases[] = {
        {"tick_count", "tick_count"},       {"0x20000000:4", "0x20000000:4"},
        {"a,b", "\"a,b\""},                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},   {"cr\r", "\"cr\r\""},
        {"", ""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(CsvField(text), field) << text;
}

std::string ReadAll(std::FILE* f)
{
    // A stream that was just written must be repositioned before it is read; rewinding also
    // flushes what is still buffered.
    std::rewind(f);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    return out;
}

SampleCycle Cycle(int64_t timeUs, std::vector<std::pair<size_t, std::vector<uint8_t>>> cells)
{
    SampleCycle c;
    c.timeUs = timeUs;
    // An empty byte vector marks the cell as not ok, which is how a test plays a failed read.
    for (auto& [item, bytes] : cells)
        c.cells.push_back({item, item + 1, !bytes.empty(), 0, {timeUs, bytes}});
    return c;
}

TEST(CsvWriterTest, HeaderThenOneRowPerCycleWithEmptyCellsForWhatWasNotRead)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CsvWriter writer(f, {{"tick_count", 0, 4}, {"odd,name", 0, 2}, {"buf", 0, 3}}, nullptr, 2);
    ASSERT_EQ(writer.WriteHeader(), 0);
    writer.OnCycle(Cycle(1500, {{0, {1, 0, 0, 0}}, {1, {}}, {2, {0xAB, 0xCD, 0xEF}}}));
    // Items 0 and 2 are absent here, while the cycle before carried item 1 as failed: both leave
    // an empty cell, so the columns stay aligned.
    writer.OnCycle(Cycle(12345678, {{1, {0x10, 0x00}}}));
    writer.OnCycle(Cycle(20000000, {{0, {2, 0, 0, 0}}}));  // past --samples 2
    EXPECT_EQ(writer.Rows(), 2u);
    EXPECT_TRUE(writer.Full());
    EXPECT_EQ(ReadAll(f), "time_s,tick_count,\"odd,name\",buf\r\n"
                          "0.001500,1,,ABCDEF\r\n"
                          "12.345678,,16,\r\n");
    std::fclose(f);
}

TEST(CsvWriterTest, AFullDiskIsAnErrorAtOnce)
{
    // Opening this device succeeds, but writes to it fail with ENOSPC.
    std::FILE* f = std::fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    CsvWriter writer(f, {{"x", 0, 1}}, nullptr);
    // A header this short would sit in the stdio buffer, so the error shows here only if
    // WriteHeader flushes.
    EXPECT_EQ(writer.WriteHeader(), -1);
    EXPECT_EQ(writer.Error(), ENOSPC);
    // After the failure a cycle adds nothing to the row count.
    writer.OnCycle(Cycle(1, {{0, {1}}}));
    EXPECT_EQ(writer.Rows(), 0u);
    std::fclose(f);
}

}  // namespace

// Row order, row texts and their parse back.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "elf/symbol_rows.h"

namespace {

// Reads the rows through Count and Name, so a test can compare the whole visible order in one
// expression.
std::vector<std::string> Names(const SymbolRows& rows)
{
    std::vector<std::string> names;
    for (int i = 0; i < rows.Count(); ++i)
        names.emplace_back(rows.Name(i));
    return names;
}

// The list as inserting one row at a time builds it: before the first row whose name is
// not less than the new one.
struct LinearModel {
    struct Row {
        std::string name;
        uint32_t address, size;
    };
    std::vector<Row> rows;
    // A linear scan is slow but plain enough to trust as the reference for the store's order.
    void Insert(const std::string& name, uint32_t address, uint32_t size)
    {
        size_t i = 0;
        // The strict comparison stops at the first equal name, so a new row lands in front of its
        // equals. With "Alpha" present, inserting "alpha" gives "alpha", "Alpha".
        while (i < rows.size() && CompareSymbolNames(rows[i].name.c_str(), name.c_str()) < 0)
            ++i;
        rows.insert(rows.begin() + static_cast<long>(i), Row{name, address, size});
    }
};

// Digits have no numeric meaning here: "a10" precedes "a9" because '1' is below '9'. "Z" follows
// "_" because it folds to 'z' (0x7A), above '_' (0x5F). The byte 0xC3 must rank above 'z', which a
// signed char comparison would turn round.
TEST(NameOrder, FoldsAsciiCaseAndComparesBytesUnsigned)
{
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"Main", "main", 0},     {"a10", "a9", -1},     {"", "a", -1},        {"_x", "a", -1},
        {"9", "_", -1},          {"Z", "_", 1},         {"abc", "ab", 1},     {"\xC3\xA9", "z", 1},
        {"[", "a", -1},  // '[' lies between 'Z' and 'a': folding puts it before the letters
        {"\xC3\x89", "\xC3\xA9", -1},  // UTF-8 compares by bytes, no folding beyond ASCII
    };
    for (const Case& c : cases) {
        const int r = CompareSymbolNames(c.a, c.b);
        // Only the sign of the result counts, so any magnitude is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
        // The swapped call must give the opposite sign; a sort that relies on this comparison
        // needs that symmetry.
        const int back = CompareSymbolNames(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(SymbolRows, WorkedOrderAndNewestFirstAmongEquals)
{
    // The same five rows go in once singly and once as a batch, and both ways must end in the same
    // order.
    for (bool batch : {false, true}) {
        SymbolRows rows;
        if (batch)
            rows.BeginBatch();
        rows.Insert("beta", 1, 1);
        rows.Insert("Alpha", 2, 1);
        rows.Insert("_init", 3, 1);
        rows.Insert("alpha", 4, 1);
        rows.Insert("", 5, 1);
        if (batch) {
            EXPECT_EQ(rows.Count(), 0) << "batch rows stay hidden until the batch ends";
            rows.EndBatch();
        }
        // The empty name is a prefix of all others, '_' (0x5F) precedes 'a' (0x61), and the two
        // case-equal names stand newest first.
        EXPECT_EQ(Names(rows), (std::vector<std::string>{"", "_init", "alpha", "Alpha", "beta"})) << batch;
        EXPECT_EQ(rows.Address(2), 4u) << "alpha came last so it stands first";
        EXPECT_EQ(rows.NameLength(1), 5u);
    }
}

TEST(SymbolRows, BatchLoadsGiveTheOrderOfOneRowAtATime)
{
    // Random names from a small alphabet, so that equal and case-equal names
    // are frequent; several batches and single insertions interleaved.
    std::mt19937 random(20240601);
    // Two letters in both cases plus '_' and '9'. The index is taken modulo 6, so the terminating
    // NUL is never picked.
    const char alphabet[] = "aAbB_9";
    SymbolRows rows;
    LinearModel model;
    // Used as the address, the serial is unique to each row, so comparing addresses tells apart
    // rows whose names are equal and exposes a wrong order among them.
    uint32_t serial = 0;
    for (int round = 0; round < 6; ++round) {
        // Rounds 0, 2 and 4 are batches and the others single insertions, so batches also merge
        // into rows that are already there.
        const bool batch = round % 2 == 0;
        if (batch)
            rows.BeginBatch();
        const int count = 1 + static_cast<int>(random() % 400);
        for (int i = 0; i < count; ++i) {
            std::string name;
            // Lengths run from 0 to 10, so empty names occur too.
            for (int n = static_cast<int>(random() % 11); n > 0; --n)
                name += alphabet[random() % 6];
            rows.Insert(name.c_str(), serial, serial * 3);
            model.Insert(name, serial, serial * 3);
            ++serial;
        }
        if (batch)
            rows.EndBatch();
        ASSERT_EQ(rows.Count(), static_cast<int>(model.rows.size()));
        for (int i = 0; i < rows.Count(); ++i) {
            ASSERT_EQ(rows.Address(i), model.rows[static_cast<size_t>(i)].address) << "row " << i << " round " << round;
            ASSERT_STREQ(rows.Name(i), model.rows[static_cast<size_t>(i)].name.c_str());
            ASSERT_EQ(rows.Size(i), model.rows[static_cast<size_t>(i)].size);
        }
    }
}

// Names that share long prefixes and differ in case only deep inside, in a
// batch over rows already present: the store's order is still that of
// inserting each row in turn.
TEST(SymbolRows, BatchOfLongSharedPrefixesOverEarlierRowsKeepsTheLinearOrder)
{
    std::mt19937 random(31);
    // The stems form two pairs that are equal once case is folded. With 300 numbers and an
    // optional suffix that leaves at most 1200 different folded names for 4500 rows, so many ties
    // must be settled by age.
    const char* const stems[] = {"drv_uart_rx_buffer_", "DRV_UART_RX_BUFFER_", "_ZN2fs10CacheFrame", "_ZN2fs10cacheframe"};
    SymbolRows rows;
    LinearModel model;
    uint32_t serial = 0;
    for (int round = 0; round < 3; ++round) {
        rows.BeginBatch();
        for (int i = 0; i < 1500; ++i) {
            std::string name = stems[random() % 4];
            name += std::to_string(random() % 300);
            if (random() % 2)
                name += "_State";
            rows.Insert(name.c_str(), serial, 1);
            model.Insert(name, serial, 1);
            ++serial;
        }
        rows.EndBatch();
    }
    ASSERT_EQ(rows.Count(), static_cast<int>(model.rows.size()));
    // Comparing addresses is enough, since each holds the serial of its row.
    for (int i = 0; i < rows.Count(); ++i)
        ASSERT_EQ(rows.Address(i), model.rows[static_cast<size_t>(i)].address) << "row " << i << " " << rows.Name(i);
}

// A watched load: the watch sees how many rows the batch took, and a stop
// leaves the rows of earlier loads exactly as they were, adding none.
TEST(SymbolRows, StoppedBatchAddsNothingAndKeepsEarlierRows)
{
    // The stop comes before the first row, after one row, and well into the batch.
    for (int stopAfter : {0, 1, 700}) {
        SymbolRows rows;
        rows.Insert("kept_b", 2, 1);
        rows.Insert("Kept_a", 1, 1);
        RowLoadWatch watch;
        rows.SetWatch(&watch);
        rows.BeginBatch();
        for (int i = 0; i < 1000; ++i) {
            // The flag is set before row stopAfter goes in and stays set. The caller still makes
            // the remaining Insert calls and ends the batch, as a loader that does not look at the
            // flag would.
            if (i == stopAfter)
                watch.stop = true;
            rows.Insert(("new_" + std::to_string(i)).c_str(), 100 + static_cast<uint32_t>(i), 1);
        }
        rows.EndBatch();
        // The watch is a local declared after the rows and dies first, so it is detached before
        // the rows are used again.
        rows.SetWatch(nullptr);
        EXPECT_EQ(Names(rows), (std::vector<std::string>{"Kept_a", "kept_b"})) << stopAfter;
        // A stopped batch must not leave the store in batch mode: this single row has to show up
        // at once and in its place.
        rows.Insert("later", 3, 1);
        EXPECT_EQ(Names(rows), (std::vector<std::string>{"Kept_a", "kept_b", "later"})) << stopAfter;
    }
    SymbolRows rows;
    RowLoadWatch watch;
    rows.SetWatch(&watch);
    rows.BeginBatch();
    for (int i = 0; i < 1000; ++i)
        rows.Insert("x", 0, 1);
    // The running count may lag behind the insertions, here by up to 232 of the 1000 rows; only
    // after EndBatch must it be exact.
    EXPECT_GE(watch.taken.load(), 768u) << "counted while the batch runs";
    EXPECT_LE(watch.taken.load(), 1000u);
    // The placing flag stays false while rows are being collected and is expected only once
    // EndBatch has run.
    EXPECT_FALSE(watch.placing.load());
    rows.EndBatch();
    EXPECT_EQ(watch.taken.load(), 1000u);
    EXPECT_TRUE(watch.placing.load()) << "the batch's end is reported";
    EXPECT_EQ(rows.Count(), 1000);
}

TEST(RowTexts, MatchPrintfAndParseBackToTheSame32Bits)
{
    // The values sit on both sides of the sign bit. A size is shown as a signed number, so
    // 0x80000000 reads "-2147483648", while the same bits as an address read "0x80000000".
    const uint32_t values[] = {0, 4, 1024, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x08000015, 123456789};
    for (uint32_t v : values) {
        char address[ROW_ADDRESS_TEXT_SIZE], size[ROW_SIZE_TEXT_SIZE], expected[32];
        FormatRowAddress(v, address);
        std::snprintf(expected, sizeof expected, "0x%08X", v);
        EXPECT_STREQ(address, expected);
        FormatRowSize(v, size);
        std::snprintf(expected, sizeof expected, "%d", static_cast<int32_t>(v));
        EXPECT_STREQ(size, expected);

        // Both results start at 1, which is not among the values, so a parser that returns 0
        // without storing anything is caught.
        uint32_t parsedAddress = 1;
        int32_t parsedSize = 1;
        ASSERT_EQ(ParseRowAddress(address, &parsedAddress), 0);
        ASSERT_EQ(ParseRowSize(size, &parsedSize), 0);
        EXPECT_EQ(parsedAddress, v);
        // The cast back to unsigned restores the bits: -1 becomes 0xFFFFFFFF again.
        EXPECT_EQ(static_cast<uint32_t>(parsedSize), v);
    }
    char text[ROW_SIZE_TEXT_SIZE];
    FormatRowSize(0xFFFFFFFF, text);
    EXPECT_STREQ(text, "-1");
}

TEST(RowTexts, ParseRefusesWhatScanfWouldNotRead)
{
    uint32_t address = 0;
    int32_t size = 0;
    EXPECT_EQ(ParseRowAddress("1234", &address), -1);
    EXPECT_EQ(ParseRowAddress("0x", &address), -1);
    EXPECT_EQ(ParseRowAddress("0xG", &address), -1);
    // The ninth digit is left unread and is not an error, so the call succeeds with the first
    // eight.
    ASSERT_EQ(ParseRowAddress("0x123456789", &address), 0);
    EXPECT_EQ(address, 0x12345678u) << "the field width stops at 8 digits";
    EXPECT_EQ(ParseRowSize("", &size), -1);
    EXPECT_EQ(ParseRowSize("x1", &size), -1);
    // This is 2 to the 32nd, which no 32-bit value can hold; it must be refused, not wrapped to 0.
    EXPECT_EQ(ParseRowSize("4294967296", &size), -1);
    // Leading blanks are skipped, and the lowest int32_t value must parse without overflow.
    ASSERT_EQ(ParseRowSize(" -2147483648", &size), 0);
    EXPECT_EQ(size, INT32_MIN);
}

}  // namespace

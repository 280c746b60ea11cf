// The chunked name sort against a plain comparison sort over
// CompareSymbolNames (newest first among equal names), on the names that
// stress it: shared prefixes across its 8-byte steps, case-only differences,
// empty names, bytes above 0x7F and exact duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "elf/symbol_rows.h"
#include "elf/symbol_sort.h"

namespace {

// Names laid out as the row store keeps them: one arena, NUL after each.
struct Arena {
    std::vector<char> bytes;
    std::vector<uint32_t> offsets;
    explicit Arena(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            offsets.push_back(static_cast<uint32_t>(bytes.size()));
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back('\0');
        }
    }
    const char* Name(uint32_t record) const { return bytes.data() + offsets[record]; }
};

// Record numbers in the order the comparison gives.
std::vector<uint32_t> ReferenceOrder(const Arena& arena)
{
    std::vector<uint32_t> records(arena.offsets.size());
    for (uint32_t i = 0; i < records.size(); ++i)
        records[i] = i;
    std::sort(records.begin(), records.end(), [&](uint32_t a, uint32_t b) {
        const int byName = CompareSymbolNames(arena.Name(a), arena.Name(b));
        return byName != 0 ? byName < 0 : a > b;
    });
    return records;
}

std::vector<uint32_t> SortedOrder(const Arena& arena, unsigned threads)
{
    std::vector<NameSortItem> items;
    for (uint32_t i = 0; i < arena.offsets.size(); ++i)
        items.push_back(NameSortItem{0xDEADBEEF, arena.offsets[i], i});
    SortByNameNewestFirst(arena.bytes.data(), items.data(), items.size(), threads);
    std::vector<uint32_t> records;
    for (const NameSortItem& item : items)
        records.push_back(item.record);
    return records;
}

// Reports the first place where the two orders differ, with its names.
void ExpectSameOrder(const Arena& arena, unsigned threads, const std::string& what)
{
    const std::vector<uint32_t> expected = ReferenceOrder(arena);
    const std::vector<uint32_t> got = SortedOrder(arena, threads);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << what << ", threads " << threads << ", position " << i << ": got \""
                                       << arena.Name(got[i]) << "\" expected \"" << arena.Name(expected[i])
                                       << '"';
    }
}

std::string Repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

struct HardCase {
    const char* what;
    std::vector<std::string> names;
};

std::vector<HardCase> HardCases()
{
    const std::string long40 = "_ZN2fs10CacheFrame13InvalidateAllEv_part";  // 40 bytes
    return {
        {"prefixes longer than one step, ending on and next to its boundaries",
         {"abcdefgh", "abcdefg", "abcdefghi", "abcdefghabcdefgh", "abcdefghabcdefg", "abcdefghabcdefghi",
          "abcdefghAbcdefgh", "abcdefgh_", "abcdefgh0", long40 + "Z", long40 + "a", long40, long40 + "_",
          long40 + "A1", long40 + "a0", long40 + "9"}},
        {"differences far past any one key",
         {Repeat("drv_uart_", 9) + "rx_3", Repeat("drv_uart_", 9) + "rx_10", Repeat("drv_uart_", 9) + "Rx_3",
          Repeat("drv_uart_", 9) + "tx", Repeat("drv_uart_", 8) + "drv_uarT", Repeat("drv_uart_", 9)}},
        {"case only", {"Main", "main", "MAIN", "mAiN", "maiN", "MAINX", "main_", "MAIN_"}},
        {"folding to the same bytes and the bytes around the letters",
         {"a[", "aZ", "az", "a_", "a`", "a{", "A@", "a@", "a^", "A^", "Drv_Uart_Init", "drv_uart_init",
          "DRV_UART_INIT", "drv_uart_iniT", "drv_uart_inis", "drv_uart_inju"}},
        {"empty names", {"", "a", "", "_", "", "0", "A", ""}},
        {"bytes above 0x7F",
         {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xFF", "\x80" "abc", "a\xFF", "a\x7F", "a\x80", "A\xFF",
          "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\x01", "z"}},
        {"exact duplicates",
         {long40, long40, "x", long40, "X", long40 + long40, "x", long40 + long40, long40, "X", long40}},
    };
}

TEST(NameSort, HardCasesGiveTheComparisonOrder)
{
    for (const HardCase& hard : HardCases()) {
        const Arena arena(hard.names);
        for (unsigned threads : {1u, 4u})
            ExpectSameOrder(arena, threads, hard.what);
    }
}

// The hard cases grown large enough to be split and sorted on several
// threads: every case's names many times over, with numbered copies whose
// differences sit deep in the name.
TEST(NameSort, HardCasesAtScaleGiveTheComparisonOrderOnEveryThreadCount)
{
    std::mt19937 random(77);
    std::vector<std::string> names;
    const std::vector<HardCase> cases = HardCases();
    while (names.size() < 150000) {
        const HardCase& hard = cases[random() % cases.size()];
        std::string name = hard.names[random() % hard.names.size()];
        if (random() % 3 == 0)
            name += std::to_string(random() % 500);
        names.push_back(name);
    }
    const Arena arena(names);
    for (unsigned threads : {1u, 3u, 8u})
        ExpectSameOrder(arena, threads, "hard cases at scale");
}

// Firmware-like names (module prefixes, mangled nesting, numbered
// instances, random case, repeats, a few high bytes) and short random ones.
std::vector<std::string> RandomNames(std::mt19937& random, size_t count)
{
    static const char* const kStems[] = {"drv_uart_",  "drv_uart_rx_buffer_", "drv_spi_", "_ZN2fs10CacheFrame",
                                         "_ZN2fs10CacheFrameE", "_ZN2fs", "hal_gpio_", "", "__", "\xC3\xA9"};
    static const char kChars[] = "abcXYZ_09[`{\x7F\x80\xFF";
    std::vector<std::string> names;
    while (names.size() < count) {
        if (!names.empty() && random() % 20 == 0) {
            names.push_back(names[random() % names.size()]);
            continue;
        }
        std::string name = kStems[random() % std::size(kStems)];
        for (int n = static_cast<int>(random() % 30); n > 0; --n)
            name += kChars[random() % (sizeof kChars - 1)];
        for (char& c : name)
            if (random() % 8 == 0 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        names.push_back(name);
    }
    return names;
}

TEST(NameSort, RandomNamesGiveTheComparisonOrder)
{
    std::mt19937 random(20261222);
    for (size_t count : {size_t{1}, size_t{2}, size_t{17}, size_t{5000}, size_t{200000}}) {
        const Arena arena(RandomNames(random, count));
        for (unsigned threads : {0u, 1u, 6u})
            ExpectSameOrder(arena, threads, "random names, " + std::to_string(count));
    }
}

// A crafted file can hold a few names as long as itself; the sort must not
// go one call deeper per step of them.
TEST(NameSort, VeryLongEqualNamesAreOrderedByAgeOnly)
{
    const std::string huge = Repeat("aBcD", 1 << 18);  // 1 MiB
    const Arena arena({huge, huge + "b", huge, huge + "A", huge});
    ExpectSameOrder(arena, 1, "1 MiB names");
}

}  // namespace

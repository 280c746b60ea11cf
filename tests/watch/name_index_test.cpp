// The filter against a direct search of every name, over typed sequences
// that grow, shrink and change, so the narrowing of one keystroke to the next
// is checked too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "watch/name_index.h"

namespace {

// Compares NameIndex::Filter with a plain substring search over folded names, which returns
// matching indices in ascending order and, for an empty query, all of them. The index is kept
// across a whole run of queries, so an answer may build on the one before, while the direct search
// starts afresh each time. The last two tests spell out their results instead, for NUL bytes and
// for names added between filters.
std::vector<uint32_t> DirectSearch(const std::vector<std::string>& names, const std::string& query)
{
    std::vector<uint32_t> out;
    const std::string needle = FoldName(query);
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (FoldName(names[i]).find(needle) != std::string::npos)
            out.push_back(i);
    }
    return out;
}

}  // namespace

TEST(NameIndex, TypedSequencesMatchADirectSearch)
{
    const std::vector<std::string> names = {
        "tick_count", "Motor.Speed", "motor_state", "aa", "a", "", "AAA", "x_aA_y",
        "pump_ctrl.setpoint[3]", "\xc3\xa9t\xc3\xa9_Temp", "sensor_TEMP", "ab", "ba", "tick",
    };
    NameIndex index;
    for (const std::string& name : names)
        ASSERT_EQ(0, index.Add(name));
    struct Sequence {
        const char* name;
        std::vector<std::string> keystrokes;
    };
    // With case folded, "aa" matches entries 3, 6 and 7, "aaa" only entry 6 and "aaaa" none.
    const Sequence sequences[] = {
        {"growing", {"t", "ti", "tic", "tick", "tick_", "tick_c"}},
        {"repeated letters narrow correctly", {"a", "aa", "aaa", "aaaa"}},
        {"backspace widens again", {"mot", "moto", "mot", "mo", ""}},
        {"case folded", {"MOTOR", "motor.s", "TEMP"}},
        {"UTF-8 bytes compare as they are", {"\xc3\xa9", "\xc3\xa9t", "\xc3\x89"}},
        {"changed, not extended", {"ab", "ba", "b", "xb"}},
        {"member and element texts", {".", "[3", "]"}},
    };
    // The index is not reset between sequences, so "a" is filtered straight after "tick_c".
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        for (const std::string& query : s.keystrokes) {
            SCOPED_TRACE(query);
            EXPECT_EQ(DirectSearch(names, query), index.Filter(query));
        }
    }
}

TEST(NameIndex, RandomNamesAndQueriesMatchADirectSearch)
{
    std::mt19937 rng(3);
    // A small alphabet with both cases of two letters makes short queries hit often.
    const std::string alphabet = "abAB_.0";
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
    // Length 0 is included, so empty names occur too.
    std::uniform_int_distribution<int> length(0, 12);
    std::vector<std::string> names;
    NameIndex index;
    for (int i = 0; i < 5000; ++i) {
        std::string name;
        for (int n = length(rng); n > 0; --n)
            name += alphabet[letter(rng)];
        names.push_back(name);
        index.Add(name);
    }
    std::string query;
    for (int step = 0; step < 400; ++step) {
        // Under four letters the query grows two times in three, else it loses its last letter. An
        // empty query has to grow, as pop_back needs a character to remove.
        if (query.size() < 4 && (query.empty() || rng() % 3 != 0))
            query += alphabet[letter(rng)];
        else
            query.pop_back();
        ASSERT_EQ(DirectSearch(names, query), index.Filter(query)) << query;
    }
}

TEST(NameIndex, NulEndsANameAndMatchesNothingInAQuery)
{
    NameIndex index;
    // The length is given because the literal alone would stop at the NUL.
    index.Add(std::string("abc\0def", 7));
    index.Add("xdefx");
    EXPECT_EQ(std::vector<uint32_t>{1}, index.Filter("def"));
    EXPECT_TRUE(index.Filter(std::string("c\0d", 3)).empty());
    EXPECT_EQ(std::vector<uint32_t>{0}, index.Filter("abc"));
}

TEST(NameIndex, AddingAfterAFilterIsSeenByTheNext)
{
    NameIndex index;
    index.Add("speed");
    EXPECT_EQ(std::vector<uint32_t>{0}, index.Filter("sp"));
    index.Add("spare");
    // The query is the same as before the second Add, so a stored result would miss entry 1.
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), index.Filter("sp"));
    EXPECT_EQ((std::vector<uint32_t>{1}), index.Filter("spa"));
}

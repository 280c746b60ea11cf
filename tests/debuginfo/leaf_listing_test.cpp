// The sorted listing (DebugInfo::ListLeaves) against what it stands for:
// the rows of Leaves() that hold the pattern, stable-sorted by path and then
// address. The fixtures hold anonymous unions, arrays of structs and
// unit-prefixed statics; hand-made entries hold the names that defeat an
// order taken variable by variable and member by member.
#include <gtest/gtest.h>

#include <algorithm>

#include "debuginfo_support.h"
#include "dwarf_builder.h"
#include "elf/symbol_rows.h"

namespace {

std::string Folded(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<LeafPath> Reference(const DebugInfo& info, const std::string& pattern, uint64_t maxExpand)
{
    std::vector<LeafPath> rows;
    for (const LeafPath& l : info.Leaves(maxExpand))
        if (Folded(l.path).find(Folded(pattern)) != std::string::npos)
            rows.push_back(l);
    std::stable_sort(rows.begin(), rows.end(), [](const LeafPath& a, const LeafPath& b) {
        const int c = CompareSymbolNames(a.path.c_str(), b.path.c_str());
        return c != 0 ? c < 0 : a.address < b.address;
    });
    return rows;
}

std::vector<LeafPath> Listed(const DebugInfo& info, const std::string& pattern, uint64_t maxExpand)
{
    std::vector<LeafPath> rows;
    info.ListLeaves(pattern, [&](const LeafPath& l) { rows.push_back(l); }, maxExpand);
    return rows;
}

// Row by row, naming the first that differs.
void ExpectSameRows(const std::vector<LeafPath>& want, const std::vector<LeafPath>& got, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        const LeafPath& w = want[i];
        const LeafPath& g = got[i];
        ASSERT_TRUE(w.path == g.path && w.address == g.address && w.size == g.size && w.type == g.type &&
                    w.variable == g.variable)
            << what << ": row " << i << " is " << g.path << " @" << g.address << " (variable " << g.variable
            << "), want " << w.path << " @" << w.address << " (variable " << w.variable << ")";
    }
}

// Plain words, words with separators, digits, upper case, and one that
// matches nothing.
const std::vector<std::string> kPatterns = {"",   "a",  "S_",    "GAIN", "[1",   "].",        "2]",  "1",
                                            "0",  "lo", ".c::",  "::",   "half", "channels[", "zzz", "_",
                                            ".",  "[",  "motor", "x",    "dup.h", "hostile",  "a0",  "]"};

void ExpectListingMatches(const DebugInfo& info)
{
    // One object throughout: later calls use the orders the first kept,
    // and a different expansion limit must not.
    for (const uint64_t maxExpand : {uint64_t{1024}, uint64_t{3}, uint64_t{1024}})
        for (const std::string& pattern : kPatterns)
            ExpectSameRows(Reference(info, pattern, maxExpand), Listed(info, pattern, maxExpand),
                           "pattern '" + pattern + "', expansion " + std::to_string(maxExpand));
}

class FixtureListing : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureListing, IsTheLeavesFilteredAndSorted)
{
    const auto loaded = LoadFixture(GetParam());
    ASSERT_EQ(loaded->status, 0);
    ExpectListingMatches(*loaded->info);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureListing, ::testing::ValuesIn(DebugFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             return p.param.substr(0, p.param.find('.'));
                         });

void Member(DwarfBuilder& b, const char* name, const char* type, uint32_t offset)
{
    b.Entry(DwarfBuilder::MEMBER);
    b.String(name);
    b.Ref(type);
    b.U32(offset);
}

void Array(DwarfBuilder& b, const char* label, const char* element, uint32_t upperBound)
{
    b.Label(label);
    b.Entry(DwarfBuilder::ARRAY_TYPE);
    b.Ref(element);
    b.Entry(DwarfBuilder::SUBRANGE);
    b.U32(upperBound);
    b.EndChildren();
}

void Struct(DwarfBuilder& b, const char* label, uint32_t size)
{
    b.Label(label);
    b.Entry(DwarfBuilder::STRUCT_TYPE);
    b.String(label);
    b.U32(size);
}

void Variable(DwarfBuilder& b, const char* name, const char* type, uint32_t address)
{
    b.Entry(DwarfBuilder::VARIABLE);
    b.String(name);
    b.Ref(type);
    b.Address(address);
}

// Names whose rows interleave: "buf2" sorts between "buf" and its elements
// "buf[0].lo"; "[10]" before "[1]"; members "a" (an array of structs) and
// "a0", "A" beside "a", an unnamed member whose rows stand among its
// parent's, statics of one name (prefixed with the unit, so that
// "hostile.c::dup" falls among the rows of "hostile"), two at one address,
// and a loop of structs that only the depth limit ends.
std::vector<uint8_t> InterleavingNames()
{
    DwarfBuilder b;
    b.Entry(DwarfBuilder::COMPILE_UNIT);
    b.String("hostile.c");
    b.Label("int");
    b.Entry(DwarfBuilder::BASE_TYPE);
    b.String("int");
    b.U8(4);
    b.U8(5);  // DW_ATE_signed
    Struct(b, "pair", 8);
    Member(b, "lo", "int", 0);
    Member(b, "hi", "int", 4);
    b.EndChildren();
    Struct(b, "empty", 0);
    b.EndChildren();
    Array(b, "pair4", "pair", 3);
    Array(b, "pair12", "pair", 11);
    Struct(b, "mixed", 72);
    Member(b, "a", "pair4", 0);
    Member(b, "a0", "int", 32);
    Member(b, "A", "int", 36);
    Member(b, "b", "pair", 40);
    Member(b, "b_", "int", 48);
    Member(b, "", "pair", 52);
    Member(b, "nothing", "empty", 60);
    Member(b, "a", "int", 64);  // the same name twice
    b.EndChildren();
    Struct(b, "ring_a", 4);
    Member(b, "next", "ring_b", 0);
    b.EndChildren();
    Struct(b, "ring_b", 4);
    Member(b, "back", "ring_a", 0);
    Member(b, "x", "int", 0);
    b.EndChildren();
    Variable(b, "buf", "pair4", 0x20000000);
    Variable(b, "buf2", "int", 0x20000020);
    Variable(b, "Buf", "int", 0x20000024);
    Variable(b, "m", "mixed", 0x20000028);
    Variable(b, "many", "pair12", 0x20000070);
    Variable(b, "hostile", "pair", 0x200000D0);
    Variable(b, "dup", "pair", 0x200000D8);
    Variable(b, "dup", "pair", 0x200000D8);
    Variable(b, "dup", "int", 0x200000C0);
    Variable(b, "ring", "ring_a", 0x200000E0);
    b.EndChildren();
    return b.Build();
}

TEST(HandMadeListing, InterleavingNamesAreSortedAsOneList)
{
    const auto loaded = LoadBytes(InterleavingNames());
    ASSERT_EQ(loaded->status, 0);
    const DebugInfo& info = *loaded->info;
    ASSERT_NE(info.Find("buf2"), nullptr);
    ASSERT_NE(info.Find("ring"), nullptr);
    // The shapes are what the test is about: check that they came through.
    const std::vector<LeafPath> all = Listed(info, "", 1024);
    std::vector<std::string> paths;
    for (const LeafPath& l : all)
        paths.push_back(l.path);
    const auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    ASSERT_LT(at("buf2"), at("buf[0].hi"));
    ASSERT_LT(at("many[10].lo"), at("many[1].hi"));
    ASSERT_LT(at("m.a0"), at("m.a[0].hi"));
    ASSERT_LT(at("hostile.c::dup.hi"), at("hostile.hi"));
    ASSERT_NE(at("m.lo"), static_cast<long>(paths.size()));
    ASSERT_NE(at("m.nothing"), static_cast<long>(paths.size()));
    ExpectListingMatches(info);
}

}  // namespace

// The diagnostic dump of a dynamically linked fixture, value by value,
// against readelf's view of the same file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "elf/elf_names.h"
#include "elf_test_support.h"

namespace {

using Block = std::map<std::string, std::string>;  // "key" -> "value" of "  key: value" lines

// Strips spaces only, not tabs. Empty or all-space text gives "", so a "key:" line with nothing
// after the colon still gets an entry, with an empty value.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The "  key: value" lines after each line starting with heading, with the
// flag lines ("    SHF_WRITE") joined into the "flags" entry.
std::vector<Block> Blocks(const std::vector<std::string>& trace, const std::string& heading, const std::string& end)
{
    std::vector<Block> blocks;
    bool in = false;
    for (const std::string& line : trace) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The heading line itself only opens a new block; its text is not kept.
        if (line.rfind(heading, 0) == 0) {
            blocks.emplace_back();
            in = true;
            continue;
        }
        if (!in)
            continue;
        // Reading stops at the first end line after a heading. Without one, it runs to the end of
        // the trace.
        if (line.rfind(end, 0) == 0)
            break;
        const size_t colon = line.find(':');
        // A line indented by four spaces and without a colon is a flag name. Each one is added
        // with a trailing space, so two flags give "SHF_WRITE SHF_ALLOC "; the tests build their
        // expected text the same way.
        if (line.rfind("    ", 0) == 0 && colon == std::string::npos)
            blocks.back()["flags"] += Trim(line) + " ";
        else if (colon != std::string::npos)
            blocks.back()[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return blocks;
}

// Base 0 lets the prefix choose: "0x10" is 16 and "10" is 10. Text without a number throws, which
// fails the test.
uint64_t Number(const std::string& text)
{
    return std::stoull(text, nullptr, 0);
}

// Returns the lines strictly between first and last. Unlike Blocks, it compares whole lines and
// keeps them unchanged, indentation included. If first never occurs the result is empty, so
// callers that expect lines will fail.
std::vector<std::string> Section(const std::vector<std::string>& trace, const std::string& first, const std::string& last)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : trace) {
        if (line == first)
            in = true;
        else if (in && line == last)
            break;
        else if (in)
            lines.push_back(line);
    }
    return lines;
}

// Reads the fixture once and shares its trace between the tests, which only look at it. Each test
// then runs readelf on the same path and turns its output into the lines or fields the dump should
// hold.
class HostDump : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_ = FixturePath("hostapp.elf");
        const ReadResult r = ReadImageBytes(ReadBytes(path_));
        // On failure this returns before trace_ is filled, so the tests would see an empty trace.
        ASSERT_EQ(r.status, 0);
        trace_ = r.trace;
    }
    static std::vector<std::string> ReadelfLines(const std::string& options)
    {
        std::vector<std::string> lines;
        // -W keeps each header entry on one line, which the word splitting in the tests depends
        // on.
        std::istringstream in(RunCommand("readelf -W " + options + " " + path_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static inline std::string path_;
    static inline std::vector<std::string> trace_;
};

TEST_F(HostDump, HeaderLines)
{
    const std::vector<std::string> expected = {
        "ELF header: type EXEC (Executable file)",
        "  machine:     Intel 80386",
        "  class:       ELF32",
        "  data:        2's complement, little endian",
        "  version:     1 (current)",
        "  OS/ABI:      UNIX - System V",
        "  ABI version: 0",
    };
    // Guards the iterator arithmetic below, which takes the first seven lines.
    ASSERT_GE(trace_.size(), expected.size());
    // The header has to open the trace, in exactly this order.
    EXPECT_EQ(std::vector<std::string>(trace_.begin(), trace_.begin() + 7), expected);
    // The same facts as readelf reads them.
    std::string header;
    for (const std::string& l : ReadelfLines("-h"))
        header += l + "\n";
    // Only the file type and the machine are checked against readelf; the other lines rest on the
    // literal list.
    EXPECT_NE(header.find("EXEC (Executable file)"), std::string::npos);
    EXPECT_NE(header.find("Intel 80386"), std::string::npos);
}

TEST_F(HostDump, SectionLinesMatchReadelf)
{
    const std::vector<Block> ours = Blocks(trace_, "Section [", "End of section headers");
    // "  [ 1] .interp  PROGBITS  08048194 000194 000013 00   A  0   0  1"
    size_t compared = 0;
    for (const std::string& line : ReadelfLines("-S")) {
        const size_t close = line.find(']');
        // Keeps the numbered rows and drops the column heading, which has "[Nr]" where the others
        // have an index.
        if (line.rfind("  [", 0) != 0 || close == std::string::npos || line.find("Nr]") != std::string::npos)
            continue;
        // For "  [ 1]" the bracket closes at 5, so this takes the two characters " 1"; stoul skips
        // the space. The index is read rather than counted, so each row is compared with the block
        // of its own number.
        const size_t index = std::stoul(line.substr(3, close - 3));
        std::istringstream f(line.substr(close + 1));
        std::vector<std::string> t;
        for (std::string w; f >> w;)
            t.push_back(w);
        // Words are name, type, address, offset, size, entry size, optional flags, link, info and
        // alignment. That makes ten with flags and nine without; a shorter row can't be matched by
        // position.
        if (index == 0 || t.size() < 9)
            continue;  // the null section gets one line only
        ASSERT_LT(index, ours.size());
        const Block& s = ours[index];
        // readelf leaves the flags column blank when no flag is set, so the word is there only in
        // a row of ten. Link, info and alignment are counted from the end because they shift by
        // one with it.
        const std::string flags = t.size() == 10 ? t[6] : "";
        EXPECT_EQ(s.at("name"), t[0]) << index;
        // readelf prints address, offset, size and entry size in hexadecimal without a prefix, so
        // the base has to be given. The last three columns are decimal.
        EXPECT_EQ(Number(s.at("addr")), std::stoull(t[2], nullptr, 16)) << index;
        EXPECT_EQ(Number(s.at("offset")), std::stoull(t[3], nullptr, 16)) << index;
        EXPECT_EQ(Number(s.at("size")), std::stoull(t[4], nullptr, 16)) << index;
        EXPECT_EQ(Number(s.at("entsize")), std::stoull(t[5], nullptr, 16)) << index;
        EXPECT_EQ(Number(s.at("link")), std::stoull(t[t.size() - 3])) << index;
        EXPECT_EQ(Number(s.at("info")), std::stoull(t[t.size() - 2])) << index;
        EXPECT_EQ(Number(s.at("addralign")), std::stoull(t[t.size() - 1])) << index;
        // The order here is the order of the dump's flag lines, not of readelf's letters: "AX"
        // becomes "SHF_ALLOC SHF_EXECINSTR ". Other letters are not checked.
        std::string expectedFlags;
        if (flags.find('W') != std::string::npos)
            expectedFlags += "SHF_WRITE ";
        if (flags.find('A') != std::string::npos)
            expectedFlags += "SHF_ALLOC ";
        if (flags.find('X') != std::string::npos)
            expectedFlags += "SHF_EXECINSTR ";
        // A section without flags has no flag lines, so Blocks makes no "flags" entry and at()
        // would throw.
        EXPECT_EQ(s.count("flags") ? s.at("flags") : "", expectedFlags) << index << " " << t[0];
        // Turns readelf's type names into ELF type numbers, so that SectionTypeName supplies the
        // expected text. A type outside the table is expected to read like 0x6FFFFFFF.
        const std::map<std::string, uint32_t> types = {{"PROGBITS", 1}, {"SYMTAB", 2}, {"STRTAB", 3},
                                                       {"HASH", 5},     {"DYNAMIC", 6}, {"NOTE", 7},
                                                       {"NOBITS", 8},   {"REL", 9},     {"DYNSYM", 11}};
        const auto type = types.find(t[1]);
        EXPECT_EQ(s.at("type"), SectionTypeName(type == types.end() ? 0x6FFFFFFF : type->second)) << t[0];
        ++compared;
    }
    // The one more is the null section, which has a block but was passed over above. A row skipped
    // for having too few words would make this fail.
    EXPECT_EQ(compared + 1, ours.size());
}

TEST_F(HostDump, ProgramHeaderLinesMatchReadelf)
{
    const std::vector<Block> ours = Blocks(trace_, "Program header [", "End of program headers");
    const std::map<std::string, std::string> types = {{"PHDR", "PT_PHDR"},       {"INTERP", "PT_INTERP"},
                                                      {"LOAD", "PT_LOAD, loadable segment"},
                                                      {"DYNAMIC", "PT_DYNAMIC"}, {"NOTE", "PT_NOTE"}};
    // Program header rows carry no index, so they are paired with the blocks by order.
    size_t i = 0;
    for (const std::string& line : ReadelfLines("-l")) {
        std::istringstream f(line);
        std::vector<std::string> t;
        for (std::string w; f >> w;)
            t.push_back(w);
        // A segment row has its offset, starting with "0x", as the second word. This drops the
        // headings and the section-to-segment list that readelf prints as well.
        if (t.size() < 8 || t[1].rfind("0x", 0) != 0)
            continue;
        ASSERT_LT(i, ours.size());
        const Block& p = ours[i++];
        const auto type = types.find(t[0]);
        // Types that are not in the table are expected as PT_BOGUS.
        EXPECT_EQ(p.at("type"), type == types.end() ? "PT_BOGUS" : type->second) << t[0];
        EXPECT_EQ(Number(p.at("offset")), std::stoull(t[1], nullptr, 16));
        EXPECT_EQ(Number(p.at("vaddr")), std::stoull(t[2], nullptr, 16));
        EXPECT_EQ(Number(p.at("paddr")), std::stoull(t[3], nullptr, 16));
        EXPECT_EQ(Number(p.at("filesz")), std::stoull(t[4], nullptr, 16));
        EXPECT_EQ(Number(p.at("memsz")), std::stoull(t[5], nullptr, 16));
        EXPECT_EQ(Number(p.at("align")), std::stoull(t.back(), nullptr, 16));
        // readelf leaves a gap for a missing flag, so "R E" arrives as two words and "RWE" as one.
        // The words between the sixth and the last are joined again; the last is the alignment.
        std::string letters;
        for (size_t k = 6; k + 1 < t.size(); ++k)
            letters += t[k];
        // The dump lists execute, write, read, the reverse of readelf's letters: "R E" becomes
        // "PF_X PF_R ".
        std::string expectedFlags;
        if (letters.find('E') != std::string::npos)
            expectedFlags += "PF_X ";
        if (letters.find('W') != std::string::npos)
            expectedFlags += "PF_W ";
        if (letters.find('R') != std::string::npos)
            expectedFlags += "PF_R ";
        EXPECT_EQ(p.at("flags"), expectedFlags) << t[0];
    }
    EXPECT_EQ(i, ours.size());
    // Makes sure the row filter above really let segments through.
    EXPECT_GT(i, 3u);
}

TEST_F(HostDump, DynamicRelocationInterpreterAndNeededLinesMatchReadelf)
{
    // " 0x00000001 (NEEDED)   Shared library: [libc.so.6]"
    const std::map<std::string, bool> valueTags = {
        {"HASH", true}, {"STRTAB", true}, {"SYMTAB", true}, {"RELA", true}, {"RELASZ", true}, {"RELAENT", true},
        {"STRSZ", true}, {"SYMENT", true}, {"REL", true},   {"RELSZ", true}, {"RELENT", true}};
    // Both maps serve as sets: only the presence of a key matters. Tags in the first are shown
    // with their value, tags here by name alone.
    const std::map<std::string, bool> namedTags = {{"PLTRELSZ", 1}, {"PLTGOT", 1}, {"INIT", 1},    {"FINI", 1},
                                                   {"RPATH", 1},    {"SYMBOLIC", 1}, {"PLTREL", 1}, {"DEBUG", 1},
                                                   {"TEXTREL", 1},  {"JMPREL", 1},   {"BIND_NOW", 1}};
    std::vector<std::string> expected, needed;
    for (const std::string& line : ReadelfLines("-d")) {
        const size_t open = line.find('('), close = line.find(')');
        if (line.rfind(" 0x", 0) != 0 || open == std::string::npos)
            continue;
        const std::string tag = line.substr(open + 1, close - open - 1);
        // The NULL entry ends the table and adds no lines, not even a separator.
        if (tag == "NULL")
            break;
        std::istringstream rest(line.substr(close + 1));
        std::string value;
        // The first word after the tag is enough. Sizes read like "10 (bytes)" and addresses like
        // "0x80481ac", and base 0 below takes either.
        rest >> value;
        if (tag == "NEEDED") {
            const std::string name = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
            needed.push_back(name);
            expected.push_back("  NEEDED    shared library: [" + name + "]");
        } else if (valueTags.count(tag)) {
            char text[64];
            // The name is padded to nine characters, which lines the values up with the NEEDED
            // text above.
            std::snprintf(text, sizeof text, "  %-9s 0x%llx", tag.c_str(), std::stoull(value, nullptr, 0));
            expected.push_back(text);
        } else if (namedTags.count(tag)) {
            expected.push_back("  " + tag);
        }
        // Each entry before NULL ends with a separator. A tag in neither map is expected as the
        // separator alone.
        expected.push_back("  --");
    }
    // The check on the last lines of the trace uses needed[0] and needed[1], so the count has to
    // be settled first.
    ASSERT_EQ(needed.size(), 2u);
    EXPECT_EQ(Section(trace_, "Dynamic section:", "End of dynamic section"), expected);

    // DT_REL names .rel.dyn: its entries as offset, symbol index, type.
    std::vector<std::string> relocations;
    bool inRelDyn = false;
    for (const std::string& line : ReadelfLines("-r")) {
        if (line.rfind("Relocation section", 0) == 0) {
            // readelf lists each relocation section under its own heading; only the rows below the
            // .rel.dyn heading are taken.
            inRelDyn = line.find("'.rel.dyn'") != std::string::npos;
            continue;
        }
        std::istringstream f(line);
        std::string offset, info;
        if (!inRelDyn || !(f >> offset >> info) || offset == "Offset")
            continue;
        // In a 32-bit file the info word holds the symbol index above an eight-bit type: 0x206 is
        // symbol 2, type 6.
        const unsigned long i = std::stoul(info, nullptr, 16);
        char text[96];
        std::snprintf(text, sizeof text, "  offset 0x%08lx  symbol %lu  type %lu", std::stoul(offset, nullptr, 16),
                      i >> 8, i & 0xFF);
        relocations.push_back(text);
        relocations.push_back("  --");
    }
    // Otherwise two empty lists would compare equal.
    ASSERT_FALSE(relocations.empty());
    EXPECT_EQ(Section(trace_, "Relocations (DT_REL):", "End of relocations"), relocations);

    std::string interpreter;
    for (const std::string& line : ReadelfLines("-l")) {
        const size_t at = line.find("[Requesting program interpreter: ");
        // 33 is the length of the text searched for, so the path starts right after it and ends
        // before the bracket.
        if (at != std::string::npos)
            interpreter = line.substr(at + 33, line.find(']', at) - at - 33);
    }
    // The interpreter, a heading and the two libraries have to be the last four lines, with the
    // libraries in the order of their dynamic entries.
    const std::vector<std::string> tail(trace_.end() - 4, trace_.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Program interpreter: " + interpreter, "Needed libraries:",
                                              "  " + needed[0], "  " + needed[1]}));
}

TEST_F(HostDump, SymbolLinesFollowTheTable)
{
    const std::vector<Block> symbols = Blocks(trace_, "  Symbol [", "End of symbol table");
    const std::vector<ReadelfSymbol> table = ReadelfSymtab(path_);
    // Symbols are compared by index, so the counts must agree before either list is indexed.
    ASSERT_EQ(symbols.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // A symbol without a name may have no name line at all; that counts as an empty name.
        EXPECT_EQ(symbols[i].count("name") ? symbols[i].at("name") : "", table[i].name) << i;
        EXPECT_EQ(Number(symbols[i].at("value")), table[i].value) << i;
        EXPECT_EQ(Number(symbols[i].at("size")), table[i].size) << i;
    }
    // A global undefined function: no binding text, section UND.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == "fixture_scaled") {
            EXPECT_EQ(symbols[i].at("binding"), "");
            EXPECT_EQ(symbols[i].at("type"), "STT_FUNC");
            EXPECT_EQ(symbols[i].at("section"), "UND (undefined)");
        }
    }
}

TEST(DumpNames, TablesAtTheirEdges)
{
    // EXPECT_STREQ compares characters and tells "" from null, so the empty results below must be
    // real empty strings.
    EXPECT_STREQ(ElfMachineName(40), "ARM");
    EXPECT_STREQ(ElfMachineName(92), "unknown");
    EXPECT_STREQ(ElfMachineName(6), "unknown");
    EXPECT_STREQ(ElfMachineName(80), "Educational 64-bit processor");
    EXPECT_STREQ(ElfMachineName(91), "picoJava");
    EXPECT_STREQ(ElfTypeName(9).shortName, "Unknown");
    EXPECT_STREQ(ElfTypeName(9).longName, "Unknown");
    EXPECT_STREQ(ElfOsAbiName(5), "Unknown");
    EXPECT_STREQ(SectionTypeName(12), "system reserved");
    EXPECT_STREQ(SegmentTypeName(0x6474E551), "PT_BOGUS");
    // The same info byte, 0x10, gives no text with section index 0xFFF2 and STB_GLOBAL with 5, so
    // the binding text depends on the section as well.
    EXPECT_STREQ(SymbolBindingName(0x10, 0xFFF2), "");
    EXPECT_STREQ(SymbolBindingName(0x10, 5), "STB_GLOBAL");
    EXPECT_STREQ(SymbolTypeName(0x00), "");
}

TEST(Dump, NoSectionHeadersGivesOneLineAndNoSymbolLines)
{
    std::vector<uint8_t> bytes = ReadBytes(FixturePath("firmware_dwarf2.elf"));
    // Clearing both bytes gives zero in either byte order. The section data stays in the file, but
    // nothing in the header counts it any more.
    bytes[48] = bytes[49] = 0;  // e_shnum 0
    const ReadResult r = ReadImageBytes(bytes);
    ASSERT_EQ(r.status, 0);
    size_t sectionLines = 0, symbolLines = 0, dwarfLines = 0;
    for (const std::string& line : r.trace) {
        // Each comparison adds 0 or 1. The single line expected here is the one about section
        // headers; no section is listed by number.
        sectionLines += line.rfind("Section", 0) == 0 || line.find("section headers") != std::string::npos;
        symbolLines += line.find("Symbol") != std::string::npos;
        dwarfLines += line.rfind("DWARF", 0) == 0;
    }
    EXPECT_EQ(sectionLines, 1u);
    EXPECT_EQ(symbolLines, 0u);
    EXPECT_EQ(dwarfLines, 0u);
    // Symbols are found through the section headers, so without them nothing is delivered either.
    EXPECT_TRUE(r.deliveries.empty());
}

}  // namespace

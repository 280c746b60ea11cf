// Attribute forms, LEB128, and the first debugging entry of a real file.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "elf/dwarf_dump.h"
#include "elf_test_support.h"

namespace {

// One encoded attribute value with the text it should give and the position after it. Reading
// starts at 0, so advance is also the number of bytes used. The bytes past the value, mostly 0xEE,
// show whether a form reads too far.
struct FormCase {
    const char* description;
    uint32_t form;
    std::vector<uint8_t> bytes;  // the value, followed by whatever comes after it
    bool bigEndian;
    std::string text;
    uint64_t advance;
};

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, TextAndPositionAfter)
{
    const FormCase& c = GetParam();
    // Refers to the bytes of the case without copying them; the parameter outlives the call.
    ElfBytes b{c.bytes.data(), c.bytes.size(), c.bigEndian};
    char text[DWARF_VALUE_TEXT_SIZE];
    // Fills the buffer with visible characters, so a form with no text passes only if it writes an
    // empty string itself.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(FormatFormValue(b, 0, c.form, text), c.advance) << c.description;
    EXPECT_EQ(std::string(text), c.text) << c.description;
}

// Longer than the 255 characters that are shown, to tell the shortened text apart from the full
// distance moved.
const std::string kLong(300, 'q');

// A block moves past its length field and its contents: block2 with 03 00 is 2 + 3 = 5. Eight-byte
// values are two words printed one after the other without padding, so 1 and 2 give "0x12", and
// 0xFFFFFFFF and 0 give "0xffffffff0". A value cut short by the end of the image leaves the
// position at that end.
INSTANTIATE_TEST_SUITE_P(
    Table, Forms,
    ::testing::Values(
        FormCase{"addr", 0x01, {0x78, 0x56, 0x34, 0x12, 0xEE}, false, "0x12345678", 4},
        FormCase{"addr, big-endian file", 0x01, {0x12, 0x34, 0x56, 0x78}, true, "0x12345678", 4},
        FormCase{"block2", 0x03, {0x03, 0x00, 1, 2, 3, 0xEE}, false, "", 5},
        FormCase{"block4", 0x04, {0x01, 0, 0, 0, 9, 0xEE}, false, "", 5},
        FormCase{"data2", 0x05, {0x34, 0x12}, false, "0x1234", 2},
        FormCase{"data4", 0x06, {0, 0, 0, 0x80}, false, "0x80000000", 4},
        FormCase{"data8: low word, then high word, unpadded", 0x07, {1, 0, 0, 0, 2, 0, 0, 0}, false, "0x12", 8},
        FormCase{"data8 of a big-endian file: still low word first", 0x07, {0, 0, 0, 2, 0, 0, 0, 1}, true, "0x12", 8},
        FormCase{"string", 0x08, {'a', 'b', 0, 'c'}, false, "ab", 3},
        FormCase{"empty string", 0x08, {0, 'c'}, false, "", 1},
        FormCase{"block with a two-byte ULEB128 length", 0x09, [] {
                     // 0x81 0x01 is 1 + (1 << 7) = 129. Two length bytes and 129 of contents end
                     // at 131, with one byte left over.
                     std::vector<uint8_t> v = {0x81, 0x01};
                     v.resize(2 + 129 + 1, 0xEE);
                     return v;
                 }(), false, "", 131},
        FormCase{"block1", 0x0A, {2, 7, 7, 0xEE}, false, "", 3},
        FormCase{"data1", 0x0B, {0xFF}, false, "0xff", 1},
        FormCase{"flag", 0x0C, {1}, false, "0x1", 1},
        FormCase{"sdata decoded, not shown", 0x0D, {0x80, 0x7F, 0xEE}, false, "", 2},
        FormCase{"strp", 0x0E, {1, 2, 3, 4, 0xEE}, false, "DW_FORM_strp not support \n", 4},
        FormCase{"udata", 0x0F, {0xE5, 0x8E, 0x26, 0xEE}, false, "", 3},
        FormCase{"ref_addr", 0x10, {4, 0, 0, 0}, false, "0x4", 4},
        FormCase{"ref1", 0x11, {0x2A}, false, "0x2a", 1},
        FormCase{"ref2", 0x12, {0x00, 0x01}, false, "0x100", 2},
        FormCase{"ref4", 0x13, {0x3C, 0, 0, 0}, false, "0x3c", 4},
        FormCase{"ref8", 0x14, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false, "0xffffffff0", 8},
        FormCase{"ref_udata", 0x15, {0x7F, 0xEE}, false, "", 1},
        FormCase{"indirect skips only the form code", 0x16, {0x0B, 0x05}, false, "DW_FORM_indirect not support \n",
                 1},
        FormCase{"form 0x02 does not move", 0x02, {1, 2}, false, "Dwarf Error: Invalid or unhandled FORM value: 2.",
                 0},
        FormCase{"form 0x17 does not move", 0x17, {1}, false, "Dwarf Error: Invalid or unhandled FORM value: 23.",
                 0},
        FormCase{"a long string is cut to 255 characters",
                 0x08, [] {
                     std::vector<uint8_t> v(kLong.begin(), kLong.end());
                     // The NUL is the 301st byte. The position moves past the whole string
                     // although only 255 characters are shown.
                     v.push_back(0);
                     return v;
                 }(), false, std::string(255, 'q'), 301},
        FormCase{"string without a NUL runs to the end", 0x08, {'x', 'y'}, false, "xy", 2},
        FormCase{"data4 cut by the end of the image", 0x06, {1, 2, 3}, false, "", 3},
        FormCase{"block2 longer than the image", 0x03, {0xFF, 0xFF, 1}, false, "", 3},
        FormCase{"udata at the very end", 0x0F, {}, false, "", 0}));

// The same bytes go through both decoders, which must agree on the number of bytes used and may
// differ in the value.
struct LebCase {
    std::vector<uint8_t> bytes;
    uint32_t unsignedValue;
    int32_t signedValue;
    int count;
};

class Leb128 : public ::testing::TestWithParam<LebCase> {};

TEST_P(Leb128, ValueAndByteCount)
{
    const LebCase& c = GetParam();
    const uint8_t* p = c.bytes.data();
    // Starts from a value that no case expects, so empty input passes only if the decoder stores a
    // 0.
    uint32_t u = 0xDEAD;
    int32_t s = 0xDEAD;
    EXPECT_EQ(ReadUleb128(p, p + c.bytes.size(), &u), c.count);
    EXPECT_EQ(u, c.unsignedValue);
    EXPECT_EQ(ReadSleb128(p, p + c.bytes.size(), &s), c.count);
    EXPECT_EQ(s, c.signedValue);
}

// Bit 0x40 of the last byte is the sign. 0x80 0x7F is 0x7F << 7 = 16256 unsigned; signed, the bit
// is set and 2^14 is taken off, which gives -128. In 0x80 0x01 it is clear, so both read 128.
// Groups beyond 32 bits add nothing to the value but still count as bytes read.
INSTANTIATE_TEST_SUITE_P(
    Table, Leb128,
    ::testing::Values(LebCase{{0x02}, 2, 2, 1}, LebCase{{0x7F}, 127, -1, 1}, LebCase{{0x80, 0x01}, 128, 128, 2},
                      LebCase{{0x80, 0x7F}, 0x3F80, -128, 2}, LebCase{{0xE5, 0x8E, 0x26}, 624485, 624485, 3},
                      LebCase{{0xC0, 0xBB, 0x78}, 0x1E1DC0, -123456, 3},
                      // Five groups fill 35 bits: the top ones are dropped, and no sign fill.
                      LebCase{{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, -1, 5},
                      LebCase{{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, 0, 7},
                      // Unterminated: stops at the end, counting what it read.
                      LebCase{{0x81, 0x81}, 0x81, 0x81, 2}, LebCase{{}, 0, 0, 0}));

// The DWARF lines lie between the first line starting with "DWARF" and the program header part,
// which begins with a heading or with a line saying there are none. The result is empty if no
// DWARF line comes before that.
std::vector<std::string> DwarfLines(const std::vector<std::string>& trace)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : trace) {
        if (line.rfind("DWARF", 0) == 0)
            in = true;
        else if (line == "Program headers:" || line.rfind("There are no program", 0) == 0)
            break;
        if (in)
            lines.push_back(line);
    }
    return lines;
}

TEST(DwarfDump, FirstEntryMatchesReadelf)
{
    const std::string path = FixturePath("firmware_dwarf2.elf");
    const std::vector<std::string> ours = DwarfLines(ReadImageBytes(ReadBytes(path)).trace);

    // readelf: the unit header, then the first entry's attributes.
    std::istringstream in(RunCommand("readelf --debug-dump=info " + path));
    // The section heading has no counterpart in the readelf lines used here, so it is given
    // outright.
    std::vector<std::string> expected = {"DWARF section .debug_info, suffix ''"};
    std::string line, tag;
    int entries = 0;
    while (std::getline(in, line)) {
        // Returns what follows the first colon at or after the key, or an empty string if the key
        // is not in the line. Leading spaces stay; the number parsing skips them.
        auto field = [&](const char* key) {
            const size_t at = line.find(key);
            return at == std::string::npos ? std::string() : line.substr(line.find(':', at) + 1);
        };
        char text[128];
        if (!field("Length:").empty()) {
            // stoul stops at the first character that is not a digit, so words after the length do
            // no harm.
            std::snprintf(text, sizeof text, "  unit length:   0x%lx", std::stoul(field("Length:"), nullptr, 16));
            expected.push_back(text);
        } else if (!field("Version:").empty()) {
            expected.push_back("  version:       " + std::to_string(std::stoul(field("Version:"))));
        } else if (!field("Abbrev Offset:").empty()) {
            std::snprintf(text, sizeof text, "  abbrev offset: 0x%lx", std::stoul(field("Abbrev Offset:"), nullptr, 0));
            expected.push_back(text);
        } else if (!field("Pointer Size:").empty()) {
            expected.push_back("  address size:  " + std::to_string(std::stoul(field("Pointer Size:"))));
        } else if (line.find("Abbrev Number:") != std::string::npos) {
            // The dump shows only the first entry, so reading ends where the second begins.
            if (++entries > 1)
                break;
            const size_t open = line.find('(');
            // "Abbrev Number:" has 14 characters and 15 also skips the space. The tag name is
            // taken from between the parentheses that follow.
            const std::string number = line.substr(line.find("Abbrev Number:") + 15);
            expected.push_back("  abbrev " + std::to_string(std::stoul(number)) + ": " +
                               line.substr(open + 1, line.find(')') - open - 1));
            expected.push_back("  attributes:");
        } else if (entries == 1 && line.find("DW_AT_") != std::string::npos) {
            std::istringstream f(line);
            std::string offset, name, colon;
            // An attribute line reads like "<c> DW_AT_name : value". Three words are taken off,
            // and the rest of the line is kept whole because a value may contain spaces.
            f >> offset >> name >> colon;
            std::string value;
            std::getline(f, value);
            value = value.substr(value.find_first_not_of(' '));
            expected.push_back("    " + name);
            // readelf follows the string offset and prints the string, while the dump gives a
            // fixed text, trailing space and newline included.
            if (value.rfind("(indirect string", 0) == 0) {
                expected.push_back("      DW_FORM_strp not support \n");
            } else {
                // Base 0 accepts decimal and prefixed hexadecimal and ignores a description after
                // the number: "1 (ANSI C)" becomes 0x1.
                std::snprintf(text, sizeof text, "      0x%lx", std::stoul(value, nullptr, 0));
                expected.push_back(text);
            }
        }
    }
    // The section line, four unit header lines, the abbrev line and "attributes:" make seven. An
    // attribute adds two, so more than eight means at least one was read.
    ASSERT_GT(expected.size(), 8u);
    EXPECT_EQ(ours, expected);
}

// Renames the section at the given name in the section-name table.
std::vector<uint8_t> RenameSection(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> bytes = ReadBytes(FixturePath("firmware_dwarf2.elf"));
    // The NUL at the end keeps the search from stopping at a longer name that merely begins the
    // same way.
    const std::string needle = from + '\0';
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    EXPECT_NE(at, bytes.end()) << from;
    // Overwrites in place, so both names must have the same length: the old NUL then still ends
    // the new name, and the offsets of the other names stay valid. If the name isn't found, the
    // bytes are returned unchanged and the check above has already failed the test.
    if (at != bytes.end())
        std::copy(to.begin(), to.end(), at);
    return bytes;
}

TEST(DwarfDump, SuffixAfterTheSeparatorAndDollars)
{
    // ".debug_aranges" and ".debug_info.$w" have the same length.
    const std::vector<std::string> lines =
        DwarfLines(ReadImageBytes(RenameSection(".debug_aranges", ".debug_info.$w")).trace);
    // The renamed section joins the real .debug_info, so each line should appear once. The suffix
    // is what is left after ".$", here "w".
    size_t plain = 0, suffixed = 0;
    for (const std::string& line : lines) {
        plain += line == "DWARF section .debug_info, suffix ''";
        suffixed += line == "DWARF section .debug_info, suffix 'w'";
    }
    EXPECT_EQ(plain, 1u);
    EXPECT_EQ(suffixed, 1u);
}

TEST(DwarfDump, WithoutAbbreviationsOnlyTheUnitHeader)
{
    const std::vector<std::string> lines =
        DwarfLines(ReadImageBytes(RenameSection(".debug_abbrev", ".debug_abbre_")).trace);
    // One section line and the four unit header lines; no abbrev line and no attributes follow.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].rfind("  address size:", 0), 0u);
}

}  // namespace

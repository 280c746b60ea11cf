// tavrin-cli symbols and dump, run as a user would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "elf/output_escape.h"
#include "elf/symbol_rows.h"
#include "elf_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli";

// A folder of this test's own under the temporary folder, so that runs in
// parallel (ctest -j, two build trees) never share a file name.
class TempDir {
public:
    // mkdtemp replaces the X characters in place and creates the folder. If that fails path_ stays
    // empty, which the tests check before they use the folder.
    TempDir()
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "tavrin-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    // The error_code form of remove_all reports failure without throwing a filesystem error out of
    // the destructor. An empty path is skipped, since no folder was made.
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The stream is a temporary, closed at the end of its statement, so the file is complete on
    // disk before its path is returned to a command that reads it.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return File(name);
    }

private:
    std::string path_;
};

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Row {
    std::string name;
    uint32_t value, size;
    // Position in reading order; a higher number is newer and sorts first among equal names.
    size_t serial;
};

// The printed rows: ordered by folded name, newest first among equals; the
// size unsigned.
std::string PrintedRows(std::vector<Row> rows)
{
    // Serials differ within a list, so two rows never tie and the order is fully determined, even
    // though std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int c = CompareSymbolNames(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.serial > b.serial;
    });
    std::string out;
    for (const Row& r : rows) {
        char line[512];
        // Size is printed with %u so that values from 2^31 up do not turn negative. A row has to
        // fit in 511 characters, because snprintf cuts what is longer.
        std::snprintf(line, sizeof line, "%s\t0x%08X\t%u\n", r.name.c_str(), r.value, r.size);
        out += line;
    }
    return out;
}

// The rows File > Open would show for these files, built from readelf's
// tables: sized entries.
std::string ExpectedRows(const std::vector<std::string>& files)
{
    // The serial is the number of rows gathered so far and runs on across files, so a later file's
    // symbols count as newer than an earlier file's. Symbols of size 0 are left out.
    std::vector<Row> rows;
    for (const std::string& f : files)
        for (const ReadelfSymbol& s : ReadelfSymtab(FixturePath(f)))
            if (s.size)
                rows.push_back({s.name, s.value, s.size, rows.size()});
    return PrintedRows(rows);
}

// One file is named twice, so its rows must appear twice: they are merged by order, not by
// removing duplicates.
TEST(CliSymbols, PrintsTheMergedRowsOfEveryFileInOrder)
{
    int status = -1;
    const std::string out = RunCommand(kCli + " symbols " + FixturePath("firmware_dwarf2.elf") + " " +
                                           FixturePath("libfixture.so") + " " + FixturePath("firmware_dwarf2.elf"),
                                       &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, ExpectedRows({"firmware_dwarf2.elf", "libfixture.so", "firmware_dwarf2.elf"}));
}

TEST(CliSymbols, ReportsEachFileThatGivesNoRowsAndStillPrintsTheOthers)
{
    // Standard error goes to a file in this folder, which keeps it out of the rows that RunCommand
    // returns.
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string text = "plain text, not an ELF file at all, long enough\n";
    const std::string empty = dir.Write("empty.elf", {});
    const std::string notes = dir.Write("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
    int status = -1;
    const std::string out = RunCommand(kCli + " symbols " + dir.File("missing.elf") + " " + empty + " " + notes + " " +
                                           FixturePath("hostapp.elf") + " 2>" + dir.File("err.txt"),
                                       &status);
    // One unreadable file is enough for exit status 1, yet the rows of the good file named last
    // must still be printed.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, ExpectedRows({"hostapp.elf"}));
    EXPECT_EQ(ReadText(dir.File("err.txt")), "tavrin-cli symbols: " + dir.File("missing.elf") + ": cannot open\n" +
                                                 "tavrin-cli symbols: " + empty + ": empty file\n" +
                                                 "tavrin-cli symbols: " + notes + ": not a 32-bit ELF file\n");
}

// The expected rows for edited images come from the project's own reader, called directly, so this
// checks what the command prints and not how the image is parsed.
std::vector<Row> RowsOfImage(const std::vector<uint8_t>& bytes)
{
    std::vector<Row> rows;
    for (const Delivery& d : ReadImageBytes(bytes, false).deliveries)
        rows.push_back({d.name, d.value, d.size, rows.size()});
    return rows;
}

// Damaged copies of real files: the commands keep their outcome (the rows
// that lie inside, exit status 0) and say on standard error what they
// stepped around.
TEST(CliWarnings, DamagedFilesAreReportedOnStandardErrorWithTheSameOutcome)
{
    struct Case {
        const char* description;
        const char* source;  // under the source tree
        // Damages the file; returns what every command must print about it,
        // without the command's prefix.
        std::function<std::vector<std::string>(Elf32Edit&)> damage;
    };
    const auto hex = [](uint64_t v) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    // Each damage function notes the original numbers, changes the bytes and builds the exact
    // warnings from those numbers. The offsets are those of 32-bit ELF.
    const Case cases[] = {
        {"cut at 10000 bytes", "firmware/demo.elf",
         [&](Elf32Edit& e) {
             // In the ELF header, the section header table's offset is at 32, its entry count at
             // 48 and the index of the section-name table at 50. A section header takes 40 bytes,
             // which gives the offset in the second warning.
             const uint32_t shoff = e.U32(32), count = e.U16(48), names = e.U16(50);
             e.bytes.resize(10000);
             return std::vector<std::string>{
                 "section header table: " + std::to_string(count) + " entries declared, 0 inside the file (at offset " +
                     hex(shoff) + ")",
                 "header of the section-name table (section " + std::to_string(names) +
                     ") lies outside the file (at offset " + hex(shoff + names * 40u) + ")"};
         }},
        {"symbol table moved past the end", "tests/elf/fixtures/firmware_be.elf",
         [&](Elf32Edit& e) {
             // A section header holds the file offset at 16 and the size at 20, and a symbol takes
             // 16 bytes. Only the offset is moved, so the declared count stays as it was.
             const uint32_t count = e.U32(e.Symtab() + 20) / 16;
             e.Set32(e.Symtab() + 16, 0x7FFFFFF0);
             return std::vector<std::string>{"symbol table: " + std::to_string(count) +
                                             " entries declared, 0 inside the file (at offset 0x7ffffff0)"};
         }},
        {"link to a section that is not a string table", "tests/elf/fixtures/firmware_dwarf2.elf",
         [&](Elf32Edit& e) {
             // Offset 24 is the link to the string table. Section 1 has type 1, program data,
             // where a string table would have type 3.
             e.Set32(e.Symtab() + 24, 1);
             return std::vector<std::string>{
                 "symbol table links to section 1 of type 1, not a string table; names read as empty (at offset " +
                 hex(e.Section(1)) + ")"};
         }},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        Elf32Edit elf{ReadBytes(std::string(TAVRIN_SOURCE_DIR) + "/" + c.source)};
        // This call both edits elf and returns the warnings, so it has to run before the bytes are
        // written out.
        const std::vector<std::string> warnings = c.damage(elf);
        const std::string path = dir.Write("damaged.elf", elf.bytes);
        for (const std::string command : {"symbols", "dump"}) {
            int status = -1;
            const std::string out =
                RunCommand(kCli + " " + command + " " + path + " 2>" + dir.File("err.txt"), &status);
            EXPECT_EQ(status, 0) << c.description << ", " << command;
            std::string expected;
            for (const std::string& w : warnings)
                expected += "tavrin-cli " + command + ": " + path + ": warning: " + w + "\n";
            // The whole of standard error is compared, so an extra, missing or reordered warning
            // fails as well.
            EXPECT_EQ(ReadText(dir.File("err.txt")), expected) << c.description << ", " << command;
            if (command == "symbols") {
                EXPECT_EQ(out, PrintedRows(RowsOfImage(elf.bytes))) << c.description;
            }
        }
    }
}

TEST(CliOutputEscape, ControlsAndBytesThatAreNotUtf8AreEscaped)
{
    // Some sequences look like UTF-8 but must be escaped: c2 9b is the control character U+009B,
    // c0 af an overlong slash, ed a0 80 the surrogate U+D800, and f4 90 80 80 would be U+110000,
    // past the last code point. A backslash is doubled so that it cannot be mistaken for the start
    // of an escape.
    const struct {
        std::string raw;
        std::string printed;
    } cases[] = {
        {"plain_name", "plain_name"},
        {"two\nlines", "two\\nlines"},
        {"a\tcolumn", "a\\tcolumn"},
        {"cr\r", "cr\\r"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"c1 \xc2\x9b csi", "c1 \\xc2\\x9b csi"},
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past max \xf4\x90\x80\x80", "past max \\xf4\\x90\\x80\\x80"},
        {"lone \x80 continuation", "lone \\x80 continuation"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(c.raw.c_str()), c.printed) << c.printed;
}

// The first control byte other than the line feed in text, with what
// surrounds it; empty when there is none.
std::string FirstControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and count them as controls.
        const auto c = static_cast<uint8_t>(text[i]);
        // A tab counts as a control here, so the output under test may not contain one. The
        // excerpt starts up to 40 characters earlier: a hit at 100 shows 60 to 139.
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return text.substr(i < 40 ? 0 : i - 40, 80);
    }
    return {};
}

// A real firmware file whose first sized symbols are given hostile names
// (appended to the file, which the string table reaches) and sizes of 2^31
// and more.
TEST(CliOutputEscape, HostileNamesAndLargeSizesPrintOneRowPerLine)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"line\nbreak", "line\\nbreak"},
        {"tab\tbed", "tab\\tbed"},
        {"esc\x1b]0;title\x07", "esc\\x1b]0;title\\x07"},
        {"bad\xff\xfeutf8", "bad\\xff\\xfeutf8"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    const uint32_t sizes[] = {0x80000000u, 0xFFFFFFFFu};
    Elf32Edit elf = EditFixture("firmware_dwarf2.elf");
    const size_t table = elf.U32(elf.Symtab() + 16);
    const uint32_t count = elf.U32(elf.Symtab() + 20) / 16;
    // Follows the symbol table's link to the string table's section header and takes that table's
    // file offset, from which name offsets are counted.
    const size_t strings = elf.U32(elf.Section(elf.U32(elf.Symtab() + 24)) + 16);
    size_t named = 0, sized = 0;
    for (uint32_t i = 0; i < count && (named < names.size() || sized < std::size(sizes)); ++i) {
        const size_t entry = table + i * 16;
        // Symbols of size 0 give no row, so a name or size put there would never be printed.
        if (elf.U32(entry + 8) == 0)
            continue;
        if (named < names.size()) {
            // The name's offset is the current end of the file relative to the string table, so it
            // must be worked out before the bytes are appended.
            elf.Set32(entry, static_cast<uint32_t>(elf.bytes.size() - strings));
            const std::string& raw = names[named++].first;
            elf.bytes.insert(elf.bytes.end(), raw.begin(), raw.end());
            elf.bytes.push_back(0);
        } else {
            // Reached only when the names are used up, so the new sizes go to other symbols than
            // the new names.
            elf.Set32(entry + 8, sizes[sized++]);
        }
    }
    // Guards against a fixture with too few sized symbols, which would leave some cases untested.
    ASSERT_EQ(named, names.size());
    ASSERT_EQ(sized, std::size(sizes));

    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.Write("hostile.elf", elf.bytes);
    int status = -1;
    const std::string out = RunCommand(kCli + " symbols " + path, &status);
    EXPECT_EQ(status, 0);
    // Names are escaped before PrintedRows sorts them, so the expected order is that of the
    // escaped text.
    std::vector<Row> rows = RowsOfImage(elf.bytes);
    for (Row& r : rows)
        r.name = Escaped(r.name.c_str());
    EXPECT_EQ(out, PrintedRows(rows));

    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> printedNames, printedSizes;
    while (std::getline(lines, line)) {
        // Two tabs separate three columns; a third would mean that a tab from a name got through
        // unescaped.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        printedNames.push_back(line.substr(0, line.find('\t')));
        printedSizes.push_back(line.substr(line.rfind('\t') + 1));
    }
    for (const auto& [raw, printed] : names)
        EXPECT_EQ(std::count(printedNames.begin(), printedNames.end(), printed), 1) << printed;
    // These are 2^31 and 2^32 - 1, which would show as negative numbers if the size were printed
    // signed.
    for (const char* size : {"2147483648", "4294967295"})
        EXPECT_EQ(std::count(printedSizes.begin(), printedSizes.end(), size), 1) << size;

    // tee keeps a copy of the same bytes for iconv while the test reads them here.
    const std::string dump = RunCommand(kCli + " dump " + path + " | tee " + dir.File("dump.txt"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FirstControl(dump), "");
    // iconv, as an independent judge, finds nothing that is not UTF-8.
    RunCommand("iconv -f UTF-8 -t UTF-8 " + dir.File("dump.txt") + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    for (const auto& [raw, printed] : names)
        EXPECT_NE(dump.find("    name:    " + printed + "\n"), std::string::npos) << printed;
}

TEST(CliDump, PrintsEveryTraceLineOnItsOwnLine)
{
    int status = -1;
    const std::string out = RunCommand(kCli + " dump " + FixturePath("hostapp.elf"), &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> expected = ReadImageBytes(ReadBytes(FixturePath("hostapp.elf"))).trace;
    std::string joined;
    // Some trace lines bring their own line feed and must not get a second one. The check for an
    // empty line comes first because back() on an empty string is undefined.
    for (const std::string& line : expected)
        joined += line.empty() || line.back() != '\n' ? line + "\n" : line;
    EXPECT_EQ(out, joined);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(out.rfind("ELF header: type EXEC (Executable file)\n", 0), 0u);

    RunCommand(kCli + " dump /nonexistent/file 2>/dev/null", &status);
    EXPECT_EQ(status, 1);
}

TEST(CliHelp, HelpAndVersion)
{
    // In the last case no file is given: the usage text goes to standard error, so it is
    // redirected for RunCommand to see it, and the status is 1 where an explicit --help gives 0.
    struct Case {
        std::string args;
        int status;
        std::string contains;
    } cases[] = {
        {"--help", 0, "symbols"},
        {"--version", 0, "tavrin-cli "},
        {"symbols --help", 0, "Usage: tavrin-cli symbols FILE..."},
        {"dump --help", 0, "Usage: tavrin-cli dump FILE"},
        {"symbols 2>&1", 1, "Usage: tavrin-cli symbols"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = RunCommand(kCli + " " + c.args, &status);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_NE(out.find(c.contains), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace

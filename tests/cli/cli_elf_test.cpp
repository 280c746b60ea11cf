// tavrin-cli symbols and dump, run as a user would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "elf/symbol_rows.h"
#include "elf_test_support.h"

namespace {

const std::string kCli = std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli";

// The rows File > Open would show for these files, built from readelf's
// tables: sized entries, ordered by folded name, newest first among equals.
std::string ExpectedRows(const std::vector<std::string>& files)
{
    struct Row {
        std::string name;
        uint32_t value, size;
        size_t serial;
    };
    std::vector<Row> rows;
    for (const std::string& f : files)
        for (const ReadelfSymbol& s : ReadelfSymtab(FixturePath(f)))
            if (s.size)
                rows.push_back({s.name, s.value, s.size, rows.size()});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int c = CompareSymbolNames(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.serial > b.serial;
    });
    std::string out;
    for (const Row& r : rows) {
        char line[512];
        std::snprintf(line, sizeof line, "%s\t0x%08X\t%d\n", r.name.c_str(), r.value, static_cast<int32_t>(r.size));
        out += line;
    }
    return out;
}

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
    const std::string dir = ::testing::TempDir();
    RunCommand("printf '' > " + dir + "/empty.elf; echo 'plain text, not an ELF file at all, long enough' > " + dir +
               "/notes.txt");
    int status = -1;
    const std::string out = RunCommand(kCli + " symbols " + dir + "/missing.elf " + dir + "/empty.elf " + dir +
                                           "/notes.txt " + FixturePath("hostapp.elf") + " 2>" + dir + "/err.txt",
                                       &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, ExpectedRows({"hostapp.elf"}));
    const std::string err = RunCommand("cat " + dir + "/err.txt");
    EXPECT_EQ(err, "tavrin-cli symbols: " + dir + "/missing.elf: cannot open\n" +
                       "tavrin-cli symbols: " + dir + "/empty.elf: empty file\n" +
                       "tavrin-cli symbols: " + dir + "/notes.txt: not a 32-bit ELF file\n");
}

TEST(CliDump, PrintsEveryTraceLineOnItsOwnLine)
{
    int status = -1;
    const std::string out = RunCommand(kCli + " dump " + FixturePath("hostapp.elf"), &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> expected = ReadImageBytes(ReadBytes(FixturePath("hostapp.elf"))).trace;
    std::string joined;
    for (const std::string& line : expected)
        joined += line.empty() || line.back() != '\n' ? line + "\n" : line;
    EXPECT_EQ(out, joined);
    EXPECT_EQ(out.rfind("ELF header: type EXEC (Executable file)\n", 0), 0u);

    RunCommand(kCli + " dump /nonexistent/file 2>/dev/null", &status);
    EXPECT_EQ(status, 1);
}

TEST(CliHelp, HelpAndVersion)
{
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

// tavrin-cli vars and read --format, run as a user would run them: vars on
// the fixtures, read against tavrin-sim playing the demo firmware through a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "debuginfo_support.h"
#include "elf/symbol_rows.h"

namespace {

// Runs the command-line tool as a child process and compares its exit code, stdout and stderr with
// values worked out another way: debug information loaded in this process, a full listing filtered
// here, the raw bits on the same output line, or tables of literals. Small parsers take the output
// apart first: tab-separated rows, log lines matched by a pattern, and the text after an entry's
// last equals sign. Tests that read memory start a simulator and check that its port is not empty
// before passing it on. ASSERT guards each lookup whose failure would make the following lines
// index or dereference something that is not there.
std::vector<std::vector<std::string>> Rows(const std::string& out)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Empty fields are kept: "a\t\tb" gives "a", "" and "b". The text after the last tab is
        // added once the loop ends, so even an empty line yields one field and row[0] exists for
        // every row.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// The parameter is a fixture's file name, so the same checks run once for each debug fixture.
class VarsCommand : public ::testing::TestWithParam<std::string> {};

TEST_P(VarsCommand, OneSortedRowPerLeafWithItsTypeAndUnit)
{
    const ProcessResult r = RunProcess({CliPath(), "vars", DebugFixturePath(GetParam())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto rows = Rows(r.out);
    const auto loaded = LoadFixture(GetParam());
    const DebugInfo& info = *loaded->info;
    // The tool must print as many rows as the library finds leaves when it loads the same file
    // here.
    ASSERT_EQ(rows.size(), info.Leaves().size());
    // regex_match has to cover the whole field, so a ninth digit or a lower-case digit fails as
    // well as a missing one.
    static const std::regex address("0x[0-9A-F]{8}");
    for (size_t i = 0; i < rows.size(); ++i) {
        // The columns are path, address, size, type and unit. This must stop the test on failure,
        // because the lines below index the fields directly.
        ASSERT_EQ(rows[i].size(), 5u) << i;
        EXPECT_TRUE(std::regex_match(rows[i][1], address)) << rows[i][1];
        if (i > 0) {
            const int order = CompareSymbolNames(rows[i - 1][0].c_str(), rows[i][0].c_str());
            // Rows with equal names are ordered by address. Comparing the addresses as text gives
            // numeric order because each has eight upper-case digits: "0x20000004" sorts before
            // "0x20000010".
            EXPECT_TRUE(order < 0 || (order == 0 && rows[i - 1][1] <= rows[i][1]))
                << rows[i - 1][0] << " before " << rows[i][0];
        }
        // Each row names bytes that its path resolves to (flexible array
        // members aside: they have no size to read).
        VariablePath p;
        std::string error;
        if (rows[i][2] != "0") {
            // Zero means the path was resolved. Otherwise p holds nothing worth comparing, so the
            // test stops and shows the error text.
            ASSERT_EQ(info.ResolvePath(rows[i][0], &p, &error), 0) << rows[i][0] << ": " << error;
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", p.address);
            EXPECT_EQ(rows[i][1], text) << rows[i][0];
            EXPECT_EQ(rows[i][2], std::to_string(p.size)) << rows[i][0];
        }
    }
    // Two known rows are checked by value, since the loop above does not look at the type and unit
    // columns: a member inside an array element, and a variable whose path is qualified by its
    // source file.
    const std::string gain = "cfg.channels[2].gain";
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& f) { return f[0] == gain; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ((*row)[3], "float");
    EXPECT_EQ((*row)[4], "src/variables.c");
    const auto level = std::find_if(rows.begin(), rows.end(), [](const auto& f) { return f[0] == "unit_b.c::s_level"; });
    ASSERT_NE(level, rows.end());
    EXPECT_EQ((*level)[4], "src/unit_b.c");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VarsCommand, ::testing::ValuesIn(DebugFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at the first dot: "gcc_dwarf5.elf" becomes
                             // "gcc_dwarf5". Names must also be unique, so two fixtures may not
                             // differ only after that dot.
                             return p.param.substr(0, p.param.find('.'));
                         });

// The expected output is built by filtering the full listing here, so a filtered run must keep the
// same lines, unchanged and in the same order.
TEST(VarsCommandUse, PatternFiltersWithoutRegardToCase)
{
    const ProcessResult all = RunProcess({CliPath(), "vars", DebugFixturePath("gcc_dwarf5.elf")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // Across the dot and brackets, a member's name, a variable's, an index.
    for (const std::string pattern : {"CHANNELS[1]", "Gain", "S_LEVEL", "2", "half.l"}) {
        const ProcessResult some = RunProcess({CliPath(), "vars", DebugFixturePath("gcc_dwarf5.elf"), pattern});
        ASSERT_EQ(some.exitCode, 0) << some.err;
        std::string lower = pattern;
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char for bytes above 0x7F.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string expected;
        std::istringstream in(all.out);
        for (std::string line; std::getline(in, line);) {
            // Only the path column is searched. With the whole line, the pattern "2" would also
            // match digits in addresses and sizes.
            std::string path = line.substr(0, line.find('\t'));
            for (char& c : path)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (path.find(lower) != std::string::npos)
                expected += line + "\n";
        }
        // Without this, a pattern that matches nothing would pass by comparing two empty strings.
        EXPECT_FALSE(expected.empty()) << pattern;
        EXPECT_EQ(some.out, expected) << pattern;
    }
}

TEST(VarsCommandUse, FilesWithoutDebugInfoOrThatCannotBeRead)
{
    const std::string stripped = std::string(TAVRIN_SOURCE_DIR) + "/tests/elf/fixtures/firmware_stripped.elf";
    // Each case gives the arguments after "vars", the exit code and a part of the error text. A
    // readable file without debug information still exits with 0 and only leaves a message, while
    // an unreadable file, a wrong file type or a missing argument exits with 1.
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{stripped}, 0, "no debug information"},
        {{"/nonexistent/file.elf"}, 1, "cannot open"},
        {{std::string(TAVRIN_SOURCE_DIR) + "/README.md"}, 1, "not a 32-bit ELF file"},
        {{}, 1, "Usage"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {CliPath(), "vars"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The demo's log lines: "NAME(SIZE) = 0xADDRESS,= 0xVALUE[ = TYPED]".
struct Shown {
    uint32_t raw = 0;
    // Empty when the line has no decoded value after the raw one.
    std::string typed;
};

// Keyed by the name before the parenthesis, so a target printed twice leaves one entry holding the
// later value. An entry that prints a value list has no "= 0x" after its comma and does not appear
// in the map.
std::map<std::string, Shown> ShownValues(const std::string& out)
{
    static const std::regex line(R"(([^\n(]+)\(\d+\) = 0x[0-9A-F]{8},= 0x([0-9A-F]+)(?: = ([^\n]*))?\n)");
    std::map<std::string, Shown> shown;
    // A group that took no part in the match converts to an empty string, which is how a line
    // without a decoded value gets an empty typed field.
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        shown[(*it)[1]] = {static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16)), (*it)[3]};
    return shown;
}

// The options here are fixed and rest follows them, so rest may begin with further options such as
// --format before the targets.
std::vector<std::string> ReadArgs(const std::string& port, const std::vector<std::string>& rest)
{
    std::vector<std::string> argv = {CliPath(), "read", "--port", port, "--elf", DemoElfPath()};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

TEST(ReadFormat, DemoVariablesShowTyped)
{
    SimProcess sim({"--tick-ms", "1"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    // sine_value runs through a sine table; wait (boundedly) for a negative one.
    bool sawNegative = false;
    // The steady clock keeps the limit at five seconds even if the system time is changed during
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!sawNegative && std::chrono::steady_clock::now() < deadline) {
        // sine_value is asked for twice, so the map must still hold exactly one entry for it,
        // taken from the second reading.
        const ProcessResult r = RunProcess(
            ReadArgs(sim.Port(), {"--format", "typed", "sine_value", "temperature_c", "sine_value"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto shown = ShownValues(r.out);
        ASSERT_EQ(shown.count("sine_value"), 1u) << r.out;
        ASSERT_EQ(shown.count("temperature_c"), 1u) << r.out;
        const Shown& sine = shown.at("sine_value");
        // Both sides come from the same output line, so the variable may change between reads
        // without upsetting the check. The low 16 bits are taken as signed: raw 0xFC51 is 64593,
        // which must show as -943.
        EXPECT_EQ(sine.typed, std::to_string(static_cast<int16_t>(sine.raw))) << r.out;
        sawNegative = static_cast<int16_t>(sine.raw) < 0 && sine.typed[0] == '-';
        const Shown& temperature = shown.at("temperature_c");
        float expected;
        // Copying the bytes turns the raw bits into a float without breaking the aliasing rules.
        // The comparison below is exact, so the printed text must have enough digits to give back
        // the same float.
        std::memcpy(&expected, &temperature.raw, 4);
        EXPECT_EQ(std::strtof(temperature.typed.c_str(), nullptr), expected) << r.out;
        // A whole number must still show a decimal point, so that it reads as a float.
        EXPECT_NE(temperature.typed.find('.'), std::string::npos) << r.out;
    }
    EXPECT_TRUE(sawNegative);

    const ProcessResult r = RunProcess(ReadArgs(sim.Port(), {"--format", "typed", "motor", "motor.rpm"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // state and fault each show a number followed by the same byte as an octal escape, such as 1
    // '\001'. The pattern ends in a line break, so nothing may follow the closing brace.
    static const std::regex motor(
        R"(= \{rpm = (\d+), current_ma = -?\d+, state = \d '\\00\d', fault = \d '\\00\d', ramp_step = \d+, run_ticks = \d+, duty = [-0-9.e]+\}\n)");
    EXPECT_TRUE(std::regex_search(r.out, motor)) << r.out;
}

// The value read shows after the last " = " of the target's entry: on its
// log line, or on the line after its value list.
std::map<std::string, std::string> DecodedValues(const std::string& out, const std::vector<std::string>& targets)
{
    // Each entry starts a line ("big(" is also the end of "negative_big(").
    const std::string text = "\n" + out;
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < targets.size(); ++i) {
        // The line break before the name and the parenthesis after it make the match cover the
        // whole name. A target that is not found is left out of the map, and callers check for
        // that with count.
        const size_t start = text.find("\n" + targets[i] + "(");
        if (start == std::string::npos)
            continue;
        // An entry ends where the next target begins, so targets must be listed in the order they
        // were requested. The search starts at this entry to avoid matching earlier text.
        const size_t end = i + 1 < targets.size() ? text.find("\n" + targets[i + 1] + "(", start) : text.size();
        const std::string entry = text.substr(start, end - start);
        // In "temperature(4) = 0x20000000,= 0x41D247AE = 26.285" the first " = " precedes the
        // address, and the raw value follows a comma rather than a space. Only the last " = "
        // leads to the decoded value, and skipping its three characters leaves "26.285".
        const size_t equals = entry.rfind(" = ");
        values[targets[i]] = entry.substr(equals + 3, entry.find('\n', equals) - equals - 3);
    }
    return values;
}

// dec is the number a value stands for, hex its raw bits: read against the
// fixture's initial image, one table row per kind of leaf.
TEST(ReadFormat, DecIsTheNumberHexTheBits)
{
    struct Case {
        const char* target;
        const char* dec;
        const char* hex;
    };
    // The hex text is as wide as the value itself: two digits per byte, and for a bitfield its
    // bits rounded up to whole digits. The 5-bit -3 is 32 - 3 = 29, shown as 0x1D, while the 3-bit
    // 5 needs one digit.
    const Case cases[] = {
        {"temperature", "26.285", "0x41D247AE"},     // float
        {"neg_zero", "-0", "0x80000000"},            // float
        {"ratio", "0.1", "0x3FB999999999999A"},      // double
        {"motor.current_ma", "-250", "0xFF06"},      // int16_t
        {"motor.speed_rpm", "1500", "0x05DC"},       // uint16_t
        {"small", "-5", "0xFB"},                     // signed char
        {"byte", "200", "0xC8"},                     // unsigned char
        {"negative_big", "-1234567890123", "0xFFFFFEE08E04FB35"},
        {"big", "1311768467463790320", "0x123456789ABCDEF0"},
        {"level", "-2", "0xFE"},                     // enum with a negative enumerator
        {"pump", "1", "0x01"},                       // enum
        {"flags.trim", "-3", "0x1D"},                // signed 5-bit bitfield
        {"flags.mode", "5", "0x5"},                  // unsigned 3-bit bitfield
        {"flags.wide", "1234", "0x4D2"},             // unsigned 12-bit bitfield
        {"ready", "1", "0x01"},                      // bool
    };
    const std::string elf = DebugFixturePath("gcc_dwarf4.elf");
    SimProcess sim({"--tick-ms", "0"}, elf);
    ASSERT_FALSE(sim.Port().empty());
    // Kept in table order, which DecodedValues relies on to find where each entry ends.
    std::vector<std::string> targets;
    for (const Case& c : cases)
        targets.push_back(c.target);
    for (const char* format : {"dec", "hex"}) {
        std::vector<std::string> argv = {CliPath(), "read", "--port", sim.Port(), "--elf", elf, "--format", format};
        argv.insert(argv.end(), targets.begin(), targets.end());
        const ProcessResult r = RunProcess(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto values = DecodedValues(r.out, targets);
        for (const Case& c : cases) {
            ASSERT_EQ(values.count(c.target), 1u) << c.target << "\n" << r.out;
            EXPECT_EQ(values.at(c.target), std::string(format) == "dec" ? c.dec : c.hex)
                << c.target << " --format " << format;
        }
    }
}

TEST(ReadFormat, FormatsPathsAndUnchangedOutputWithoutIt)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::vector<std::string> targets = {"boot_signature", "sine_table[5]", "motor_defaults.rpm",
                                              "firmware_version"};
    // The option goes before the targets, and all three runs name the same targets in the same
    // order so that their lines can be compared in pairs.
    std::vector<std::string> dec = {"--format", "dec"};
    dec.insert(dec.end(), targets.begin(), targets.end());
    std::vector<std::string> hex = {"--format", "hex"};
    hex.insert(hex.end(), targets.begin(), targets.end());
    const ProcessResult plain = RunProcess(ReadArgs(sim.Port(), targets));
    const ProcessResult decimal = RunProcess(ReadArgs(sim.Port(), dec));
    const ProcessResult hexadecimal = RunProcess(ReadArgs(sim.Port(), hex));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(decimal.exitCode, 0) << decimal.err;
    ASSERT_EQ(hexadecimal.exitCode, 0) << hexadecimal.err;
    // Without --format every line is the log's own: request and value, or
    // a line of the value list.
    static const std::regex logLine(R"((\S+\(\d+\) = 0x[0-9A-F]{8},(= 0x[0-9A-F]+|Value List:))|([0-9A-F]{2} )*)");
    // Rows serves here as a line splitter: a line without tabs is a single field, so element 0 is
    // the whole line.
    const auto plainLines = Rows(plain.out), decimalLines = Rows(decimal.out);
    ASSERT_EQ(plainLines.size(), decimalLines.size()) << plain.out << decimal.out;
    for (size_t i = 0; i < plainLines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(plainLines[i][0], logLine)) << plainLines[i][0];
        // With it, the same line with the decoded value after it, or unchanged.
        const std::string& p = plainLines[i][0];
        const std::string& d = decimalLines[i][0];
        // If the decoded line is shorter, substr returns what there is and the comparison fails
        // instead of reading past the end.
        EXPECT_EQ(d.substr(0, p.size()), p);
        EXPECT_TRUE(d.size() == p.size() || d.compare(p.size(), 3, " = ") == 0) << d;
    }
    const auto shown = ShownValues(decimal.out);
    const auto shownHex = ShownValues(hexadecimal.out);
    for (const char* name : {"boot_signature", "sine_table[5]", "motor_defaults.rpm"}) {
        ASSERT_EQ(shown.count(name), 1u) << decimal.out;
        // These three values are unsigned, so the decimal text equals the raw number with no sign
        // handling.
        EXPECT_EQ(shown.at(name).typed, std::to_string(shown.at(name).raw)) << name;
        char text[16];
        // boot_signature is four bytes and the other two are two bytes, so the padding differs:
        // 943 must show as 0x03AF, not 0x3AF. Wrapping the literal in std::string compares the
        // text rather than the pointers.
        std::snprintf(text, sizeof text, name == std::string("boot_signature") ? "0x%08X" : "0x%04X",
                      shownHex.at(name).raw);
        EXPECT_EQ(shownHex.at(name).typed, text) << name;
    }
    // Each path reads the bytes its element holds: sine_table[5] is 943 in the source.
    EXPECT_EQ(shown.at("sine_table[5]").raw, 943u);
    // Without a typed format a char array is numbers; typed, a string.
    const ProcessResult typed = RunProcess(ReadArgs(sim.Port(), {"--format", "typed", "firmware_version"}));
    // The closing quote directly before the line break shows that no terminating or padding zeros
    // are printed with the string.
    EXPECT_NE(typed.out.find(" = \"demo-fw 1.2.0\"\n"), std::string::npos) << typed.out;
}

TEST(ReadFormat, BadPathsAndFormatsAreRefused)
{
    // Index 64 is the first one out of range, as 64 elements run from 0 to 63. Each message ends
    // with or names the offending text, so the checks also cover what the user is told.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"motor.speed"}, "no member 'speed' in 'motor' (struct motor_status): motor.speed"},
        {{"sine_table[64]"}, "index 64 out of bounds for 'sine_table' (64 elements)"},
        {{"--format", "octal", "motor"}, "format must be typed, dec or hex: octal"},
        {{"--format", "bin", "motor"}, "format must be typed, dec or hex: bin"},
        {{"nothing"}, "unknown symbol: nothing"},
    };
    for (const auto& c : cases) {
        // The arguments are refused before the port is opened.
        const ProcessResult r = RunProcess(ReadArgs("/nonexistent/port", c.args));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// The demo firmware without its debug information: symbols and raw reads
// as before, and --format has nothing to decode with.
TEST(ReadFormat, WithoutDebugInfoReadsStayRaw)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/tavrin-debuginfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string stripped = std::string(dir) + "/demo-stripped.elf";
    int status = -1;
    // -g removes the debug sections but keeps the symbol table, which the plain reads below depend
    // on. The quotes allow for spaces in the paths, and status starts at -1 so that only a
    // reported success passes.
    ShellOutput("arm-none-eabi-strip -g -o '" + stripped + "' '" + DemoElfPath() + "'", &status);
    ASSERT_EQ(status, 0) << "arm-none-eabi-strip is needed (scripts/setup.sh deps)";
    // The simulator runs the full file while the tool is given the stripped one. Stripping does
    // not move data, so the addresses still agree.
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    // Built by hand because ReadArgs would pass the demo file that still has its debug
    // information.
    const std::vector<std::string> base = {CliPath(), "read", "--port", sim.Port(), "--elf", stripped};
    std::vector<std::string> plain = base, formatted = base, path = base;
    plain.push_back("boot_signature");
    formatted.insert(formatted.end(), {"--format", "typed", "boot_signature"});
    path.push_back("motor.rpm");
    const ProcessResult a = RunProcess(plain), b = RunProcess(formatted), c = RunProcess(path);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // The firmware's source sets boot_signature to 0xC0DEFEED.
    EXPECT_TRUE(std::regex_match(a.out, std::regex("boot_signature\\(4\\) = 0x[0-9A-F]{8},= 0xC0DEFEED\n"))) << a.out;
    // The outputs can be compared byte for byte because the variable holds the same constant in
    // both runs. A requested format is ignored here rather than refused.
    EXPECT_EQ(b.out, a.out);
    // A member's offset comes from the type description, which is gone, so this path fails where a
    // plain symbol with an address and size still works.
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_NE(c.err.find("no debug information for 'motor'"), std::string::npos) << c.err;
    const ProcessResult vars = RunProcess({CliPath(), "vars", stripped});
    EXPECT_EQ(vars.exitCode, 0);
    EXPECT_EQ(vars.out, "");
    EXPECT_NE(vars.err.find("no debug information"), std::string::npos) << vars.err;
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(stripped.c_str());
    rmdir(dir);
}

}  // namespace

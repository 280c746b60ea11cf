// Names from the debug information that carry line breaks, tabs, terminal
// commands and bytes that are not UTF-8, through every command that prints
// them and the watch's CSV. The oracle is the same command on the unpatched
// fixture: its output with each placeholder replaced by the escaped form of
// the hostile name must be exactly what the patched file gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf/output_escape.h"

namespace {

struct HostileName {
    std::string placeholder;  // in the built fixture
    std::string raw;          // the same length: what the patched file holds
};

const std::vector<HostileName> kNames = {
    {"AAAAAAAAAA", "\x1b[2J\x1b[H!!!"},      // enumerator: clear the screen
    {"BBBBBBBBBB", "\xc2\x9b" "31m\xff\xfeZZZ"},  // enumerator: C1 command, not UTF-8
    {"CCCCCCCCCC", "tab\there\nX"},          // typedef
    {"DDDDDDDDDD", "cr\rline\nXY"},          // member
    {"EEEEEEEEEE", "back\\slash"},           // member
    {"FFFFFFFFFF", "\x1b]0;pwn\x07\x7fz"},   // variable: set the title
    {"GGGGGGGGGG", "row\nbreak\t"},          // variable
    {"HHHHHHHHHH", "caf\xc3\xa9\r\x1b[K!"},  // variable
};

std::string FixturePath()
{
    return std::string(TAVRIN_SOURCE_DIR) + "/tests/cli/fixtures/hostile_names.elf";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What the fixture's output must become for the patched file.
std::string Expected(std::string text)
{
    for (const HostileName& n : kNames)
        text = ReplaceAll(text, n.placeholder, Escaped(n.raw.c_str()));
    return text;
}

std::string Patched(std::string text)
{
    for (const HostileName& n : kNames)
        text = ReplaceAll(text, n.placeholder, n.raw);
    return text;
}

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string image = ReadAll(FixturePath());
        ASSERT_FALSE(image.empty());
        for (const HostileName& n : kNames) {
            ASSERT_EQ(n.placeholder.size(), n.raw.size()) << n.placeholder;
            ASSERT_NE(image.find(n.placeholder), std::string::npos) << n.placeholder;
        }
        patched_ = ::testing::TempDir() + "hostile-" + std::to_string(getpid()) + ".elf";
        std::ofstream(patched_, std::ios::binary) << Patched(image);
    }
    void TearDown() override { std::remove(patched_.c_str()); }

    // The command's output on the fixture (names as built) and on the
    // patched file (hostile names), each against its own simulator.
    void ExpectEscaped(const std::vector<std::string>& args, bool withSim)
    {
        std::string label;
        for (const std::string& a : args)
            label += a + " ";
        ProcessResult plain, hostile;
        for (const bool patched : {false, true}) {
            const std::string elf = patched ? patched_ : FixturePath();
            std::vector<std::string> argv = {CliPath()};
            std::unique_ptr<SimProcess> sim;
            if (withSim) {
                sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tick-ms", "0"}, elf);
                ASSERT_FALSE(sim->Port().empty());
            }
            for (const std::string& a : args) {
                if (a == "PORT")
                    argv.push_back(sim->Port());
                else if (a == "ELF")
                    argv.push_back(elf);
                else
                    argv.push_back(patched ? Patched(a) : a);
            }
            (patched ? hostile : plain) = RunProcess(argv);
        }
        ASSERT_EQ(plain.exitCode, 0) << label << plain.err;
        EXPECT_EQ(hostile.exitCode, 0) << label << hostile.err;
        // The time column of the CSV is the only part that differs by run.
        if (args[0] == "watch") {
            const auto dropTimes = [](const std::string& csv) {
                std::string out;
                size_t at = 0;
                while (at < csv.size()) {
                    const size_t end = csv.find('\n', at);
                    const std::string line = csv.substr(at, end - at + 1);
                    out += line.substr(line.find(','));
                    at = end == std::string::npos ? csv.size() : end + 1;
                }
                return out;
            };
            plain.out = dropTimes(plain.out);
            hostile.out = dropTimes(hostile.out);
        }
        EXPECT_EQ(hostile.out, Expected(plain.out)) << label;
        for (const HostileName& n : kNames)
            EXPECT_EQ(plain.out.find(n.placeholder) != std::string::npos,
                      hostile.out.find(Escaped(n.raw.c_str())) != std::string::npos)
                << label << n.placeholder;
        for (const char c : hostile.out) {
            const auto byte = static_cast<uint8_t>(c);
            ASSERT_FALSE((byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7F) << label;
        }
    }

    std::string patched_;
};

TEST_F(HostileNames, EveryCommandPrintsThemEscaped)
{
    const std::string pump = "pump_FFFFFFFFFF", tank = "tank_GGGGGGGGGG", counter = "counter_HHHHHHHHHH";
    ExpectEscaped({"symbols", "ELF"}, false);
    ExpectEscaped({"vars", "ELF"}, false);
    ExpectEscaped({"read", "--port", "PORT", "--elf", "ELF", "--format", "typed", pump, tank, counter}, true);
    ExpectEscaped({"watch", "--port", "PORT", "--elf", "ELF", "--samples", "2", pump, tank, counter}, true);
    ExpectEscaped({"watch", "--port", "PORT", "--elf", "ELF", "--samples", "1", "--format", "hex", pump}, true);
    ExpectEscaped({"write", "--port", "PORT", "--elf", "ELF", pump, "2"}, true);
}

}  // namespace

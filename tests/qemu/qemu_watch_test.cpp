// tavrin-cli watch against the board variant of the demo firmware on QEMU:
// rows from the firmware's own clock and memory, and the emulator going
// away in the middle of a watch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sim/child_process.h"
#include "qemu_board.h"
#include "qemu_test_support.h"

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size())
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

// The complete rows of a CSV without quoted fields (CR LF line ends); a
// last line cut short is left out.
std::vector<std::vector<std::string>> Rows(const std::string& csv)
{
    std::vector<std::vector<std::string>> rows;
    const size_t end = csv.rfind("\r\n");
    if (end == std::string::npos)
        return rows;
    for (const std::string& line : Split(csv.substr(0, end), "\r\n"))
        rows.push_back(Split(line, ","));
    return rows;
}

// Two hex digits a byte, in memory order; a stray digit or letter shows as
// a missing or extra byte.
Bytes FromHex(const std::string& text)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return {};
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

int16_t Signed16(const Bytes& b)
{
    return static_cast<int16_t>(b.at(0) | b.at(1) << 8);
}

std::vector<std::string> WatchCommand(const std::string& port, const std::vector<std::string>& rest)
{
    std::vector<std::string> argv = {CliPath(), "watch", "--port", port, "--elf", BoardElfPath()};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

class QemuWatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(board_.Start(BoardElfPath()), 0) << board_.Error(); }

    QemuBoard board_;
    const ElfImage32 image_{BoardElfPath()};
};

// Two seconds of rows: time and the firmware's tick move forward together
// (about 1 kHz; loose bounds, as the test command loads the host), the
// constants are the image's bytes in every row, and a float the firmware
// computes reads as one.
TEST_F(QemuWatch, TwoSecondsOfSaneRows)
{
    const Symbol signature = Lookup("boot_signature");
    const Symbol version = Lookup("firmware_version");
    const Symbol table = Lookup("sine_table");
    const Symbol defaults = Lookup("motor_defaults");
    const std::string rawVersion = AddressTarget(version.address, version.size);
    const ProcessResult r =
        RunProcess(WatchCommand(board_.Port(), {"--rate", "50", "--duration", "2", "tick_count", "boot_signature",
                                                "sine_table[5]", "motor_defaults.rpm", rawVersion, "temperature_c"}),
                   20000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.out.find('"'), std::string::npos) << r.out;
    const auto rows = Rows(r.out);
    ASSERT_GE(rows.size(), 51u) << r.err;  // about 100 at 50 Hz
    const std::vector<std::string> header = {"time_s",        "tick_count", "boot_signature", "sine_table[5]",
                                             "motor_defaults.rpm", rawVersion,
                                             "temperature_c"};
    EXPECT_EQ(rows[0], header);

    const std::vector<std::string> constants = {
        std::to_string(Number(image_.At(signature.address, 4))),
        std::to_string(Signed16(image_.At(table.address + 5 * 2, 2))),
        std::to_string(Number(image_.At(defaults.address, 2))),
    };
    const Bytes versionBytes = image_.At(version.address, version.size);
    EXPECT_EQ(constants[0], "3235839725") << "boot_signature is 0xC0DEFEED in the source";

    size_t shown = 0;
    double firstTime = -1, lastTime = -1, previousTime = -1;
    uint64_t firstTick = 0, lastTick = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(row.size(), header.size()) << i;
        const double t = std::stod(row[0]);
        EXPECT_GT(t, previousTime) << i;
        previousTime = t;
        // A cell is empty when its read failed or was cut short by the end
        // of the watch; a value given is the image's.
        for (size_t c = 0; c < constants.size(); ++c) {
            if (row[2 + c].empty())
                continue;
            EXPECT_EQ(row[2 + c], constants[c]) << header[2 + c] << " in row " << i;
            ++shown;
        }
        if (!row[5].empty()) {
            EXPECT_EQ(FromHex(row[5]), versionBytes) << "firmware_version's bytes in row " << i << ": " << row[5];
            ++shown;
        }
        if (!row[6].empty()) {
            const float celsius = std::strtof(row[6].c_str(), nullptr);
            EXPECT_TRUE(celsius >= 16.5f && celsius <= 26.5f) << row[6];
        }
        if (row[1].empty())
            continue;
        const uint64_t tick = std::stoull(row[1]);
        if (firstTime < 0) {
            firstTime = t;
            firstTick = tick;
        } else {
            EXPECT_GT(tick, lastTick) << "row " << i;
        }
        lastTime = t;
        lastTick = tick;
    }
    EXPECT_GE(shown, (rows.size() - 2) * (constants.size() + 1)) << "constants missing from more than one row";
    ASSERT_GT(lastTime - firstTime, 1.5) << "the rows cover too little of the two seconds";
    const double rate = static_cast<double>(lastTick - firstTick) / (lastTime - firstTime);
    EXPECT_GT(rate, 600.0) << lastTick - firstTick << " ticks in " << lastTime - firstTime << " s";
    EXPECT_LT(rate, 1400.0) << lastTick - firstTick << " ticks in " << lastTime - firstTime << " s";
    EXPECT_NE(r.err.find("tick_count: "), std::string::npos) << r.err;
}

// QEMU killed while the watch runs: without --reconnect that is the lost
// device's exit, promptly, with the rows received before it complete.
TEST_F(QemuWatch, QemuKilledDuringAWatchGivesTheLostDeviceExit)
{
    // A reply timeout far beyond the wait below: only noticing the lost
    // device ends the watch in time.
    RunningChild cli = StartChild(WatchCommand(board_.Port(), {"--rate", "50", "--timeout", "60000", "boot_signature"}));
    ASSERT_GT(cli.pid, 0);
    std::string output;
    const bool answered = ReadUntil(cli.out, "\r\n", 6, 10000, &output);  // the header and five rows
    board_.Stop();
    const int exitCode = WaitExit(cli.pid, 10000);
    std::string rest;
    ReadUntil(cli.out, "\n", 1000, 2000, &rest);  // what it wrote after that, until the pipe ends
    close(cli.out);
    output += rest;
    ASSERT_TRUE(answered) << output;
    EXPECT_EQ(exitCode, 2) << (exitCode == -1 ? "tavrin-cli watch still ran 10 s after QEMU was killed" : output);
    EXPECT_NE(output.find("device lost"), std::string::npos) << output;
    // Standard output and error share the pipe. Every CSV line is whole: the
    // header or a time and the value; everything else is a message line.
    size_t rows = 0;
    const std::vector<std::string> lines = Split(output, "\n");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("tavrin-cli watch", 0) == 0 || line.rfind("  ", 0) == 0 || line.empty())
            continue;
        if (line == "time_s,boot_signature\r")
            continue;
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << "line " << i << ": " << line;
        EXPECT_EQ(line.substr(comma), ",3235839725\r") << "line " << i;
        EXPECT_EQ(line.size() - line.find('.'), 7u + line.size() - comma) << "six decimals: " << line;
        ++rows;
    }
    EXPECT_GE(rows, 5u) << output;
    EXPECT_TRUE(lines.back().empty()) << "a line cut short at the end: " << lines.back();
}

}  // namespace

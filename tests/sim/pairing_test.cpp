// Replies that come late, twice, in pieces or spoiled, against tavrin-cli
// read, watch and write on tavrin-sim through a real pseudo-terminal: every
// value shown is the one the target held at the address asked for.
//
// The reads go to addresses outside the demo's segments, where the
// simulator's byte at address a is (a & 0xFF) ^ 0xA5: neighbouring reads
// differ, so a reply taken for the wrong read shows.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

constexpr uint32_t kBase = 0x30000000;
constexpr uint32_t kStep = 0x41;
constexpr int kTimeoutMs = 20;

uint32_t Expected(uint32_t address, uint32_t size)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        v |= ((((address + i) & 0xFF) ^ 0xA5u) & 0xFF) << (8 * i);
    return v;
}

std::string Target(uint32_t address, uint32_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX32 ":%" PRIu32, address, size);
    return text;
}

struct Tally {
    int answered = 0;
    int badChecksums = 0;  // answered, with the bad checksum's mark
    int marked = 0;
    int wrong = 0;
    int other = 0;  // lines that are neither
};

// Each line of read's output: a value behind its request line, or a mark.
Tally TallyRead(const std::string& out)
{
    Tally t;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned address = 0, shown = 0, value = 0;
        char rest[64] = {};
        if (std::sscanf(line.c_str(), "0x%X(4) = 0x%X,= 0x%X%63[^\n]", &address, &shown, &value, rest) >= 3) {
            ++t.answered;
            t.badChecksums += std::strstr(rest, "(bad checksum)") != nullptr;
            if (value != Expected(address, 4) || shown != address)
                ++t.wrong;
        } else if (std::sscanf(line.c_str(), "0x%X(4) = 0x%X (%63[a-z ])", &address, &shown, rest) == 3) {
            ++t.marked;
        } else {
            ++t.other;
        }
    }
    return t;
}

// tavrin-cli read of count 4-byte targets kStep apart, with the short
// timeout.
ProcessResult ReadMany(const std::string& port, int count)
{
    std::vector<std::string> argv = {CliPath(), "read", "--port", port, "--timeout", std::to_string(kTimeoutMs)};
    for (int i = 0; i < count; ++i)
        argv.push_back(Target(kBase + kStep * static_cast<uint32_t>(i), 4));
    return RunProcess(argv, 110000);
}

struct PairingCase {
    const char* name;
    std::vector<std::string> simFlags;
    bool expectAnswers;  // some replies come within the timeout
};

// Delays from 0 to 3 timeouts, random ones, stalls, and the other faults
// combined with random delays.
std::vector<PairingCase> Cases()
{
    const std::string t = std::to_string(kTimeoutMs);
    return {
        {"on_time", {}, true},
        {"half_the_timeout", {"--delay", std::to_string(kTimeoutMs / 2)}, true},
        // A wait is the timeout plus 3.1 ms of the bytes' time on the line.
        {"within_the_wait", {"--delay", std::to_string(kTimeoutMs + 2)}, true},
        {"just_after_the_wait", {"--delay", std::to_string(kTimeoutMs + 6)}, false},
        {"two_and_a_half_timeouts", {"--delay", std::to_string(kTimeoutMs * 5 / 2)}, false},
        {"three_timeouts", {"--delay", std::to_string(kTimeoutMs * 3)}, false},
        {"random_up_to_one_and_a_half_timeouts", {"--jitter", std::to_string(kTimeoutMs * 3 / 2)}, true},
        // The simulator holds each reply back after the one before it, so
        // here it falls behind for good: few or no replies come in time.
        {"random_up_to_three_timeouts", {"--jitter", std::to_string(kTimeoutMs * 3)}, false},
        {"five_percent_stalled", {"--stall", "5:" + std::to_string(kTimeoutMs * 3)}, true},
        {"foreign_frames_noise_and_pieces",
         {"--split", "--noise", "--bad-terminator", "--other-command", "--jitter", std::to_string(kTimeoutMs / 2)},
         true},
        {"oversize_frames_and_random_delays", {"--oversize", "--noise", "--jitter", t}, true},
        {"wrong_length_and_random_delays", {"--wrong-length", "--jitter", t}, false},
        {"bad_checksums_and_random_delays", {"--bad-checksum", "--jitter", t}, true},
        {"duplicates_in_one_piece_and_random_delays", {"--duplicate", "--jitter", t}, true},
    };
}

class PairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingTest, NoReadShowsAnotherReadsValue)
{
    const PairingCase& c = GetParam();
    std::vector<std::string> flags = {"--tick-ms", "0"};
    flags.insert(flags.end(), c.simFlags.begin(), c.simFlags.end());
    SimProcess sim(flags, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    constexpr int kReads = 1000;
    const ProcessResult r = ReadMany(sim.Port(), kReads);
    const Tally t = TallyRead(r.out);
    EXPECT_EQ(t.other, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(t.answered + t.marked, kReads) << r.err.substr(0, 2000);
    EXPECT_EQ(t.wrong, 0) << t.answered << " answered";
    if (c.expectAnswers) {
        EXPECT_GT(t.answered, kReads / 10);
    }
    EXPECT_EQ(r.exitCode, t.marked + t.badChecksums > 0 ? 3 : 0) << r.err.substr(0, 2000);
    std::printf("%s: %d answered, %d marked, %d wrong\n", c.name, t.answered, t.marked, t.wrong);
}

INSTANTIATE_TEST_SUITE_P(Delays, PairingTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A duplicate sent in pieces may start only after the next request went
// out; then nothing in this protocol tells it from that request's reply.
// The barriers and the quiet after replies keep that window small; this
// reports the share that is still wrong, the protocol's limit.
TEST(PairingLimit, DuplicatesInPiecesAreRarelyTakenForTheNextReply)
{
    SimProcess sim({"--tick-ms", "0", "--split", "--duplicate"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    constexpr int kReads = 2000;
    const ProcessResult r = ReadMany(sim.Port(), kReads);
    const Tally t = TallyRead(r.out);
    EXPECT_EQ(t.other, 0);
    ASSERT_GT(t.answered, kReads / 2);
    const double share = 100.0 * t.wrong / t.answered;
    std::printf("split duplicates: %d of %d answered reads wrong (%.3f%%)\n", t.wrong, t.answered, share);
    // Without barriers and the quiet after replies on a line that sends
    // frames nobody asked for, 1.8% of these reads were wrong.
    EXPECT_LT(share, 0.5);
}

// watch's cells: each one empty or the value at its own column's address.
TEST(PairingWatch, EveryCellIsItsOwnColumnsValueOrEmpty)
{
    SimProcess sim({"--tick-ms", "0", "--jitter", std::to_string(kTimeoutMs), "--split", "--noise"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    std::vector<uint32_t> addresses;
    std::vector<std::string> argv = {CliPath(), "watch",   "--port",    sim.Port(), "--timeout",
                                     std::to_string(kTimeoutMs), "--rate", "200", "--duration", "4"};
    for (uint32_t i = 0; i < 6; ++i) {
        // Spread apart, so that each column is a read of its own.
        addresses.push_back(kBase + 0x1000 * i + kStep * i);
        argv.push_back(Target(addresses.back(), 4));
    }
    const ProcessResult r = RunProcess(argv, 110000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);  // the header
    int cells = 0, filled = 0, wrong = 0, rows = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // CSV rows end in CR LF
        ++rows;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, ',');)
            fields.push_back(f);
        fields.resize(1 + addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i) {
            ++cells;
            const std::string& cell = fields[1 + i];
            if (cell.empty())
                continue;
            ++filled;
            char* end = nullptr;
            const unsigned long value = std::strtoul(cell.c_str(), &end, 10);
            if (*end != '\0' || value != Expected(addresses[i], 4)) {
                ++wrong;
                ADD_FAILURE() << "column " << i << ": " << line;
            }
        }
    }
    EXPECT_GT(rows, 20);
    EXPECT_EQ(wrong, 0) << filled << " of " << cells << " cells filled";
    EXPECT_GT(filled, cells / 10);
}

// A read that timed out in one process has its reply arrive in the next:
// the barrier every open sends keeps it from becoming the next read's value.
TEST(PairingProcesses, ALateReplyFromTheLastProcessIsNotTheNextOnesValue)
{
    SimProcess sim({"--tick-ms", "0", "--delay", "150"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    for (int round = 0; round < 10; ++round) {
        const uint32_t a = kBase + kStep * static_cast<uint32_t>(2 * round);
        const uint32_t b = a + kStep;
        const ProcessResult first = RunProcess({CliPath(), "read", "--port", sim.Port(), "--timeout", "100", Target(a, 4)});
        EXPECT_EQ(first.exitCode, 3) << first.out;
        const ProcessResult second =
            RunProcess({CliPath(), "read", "--port", sim.Port(), "--timeout", "1000", Target(b, 4)});
        const Tally t = TallyRead(second.out);
        EXPECT_EQ(t.answered, 1) << second.out << second.err;
        EXPECT_EQ(t.wrong, 0) << second.out;
    }
}

// At 1200 baud a 600-byte read takes over 5 s on the line: each piece's
// wait counts the time its bytes take there.
TEST(PairingSlowLine, ReadsLongerThanTheTimeoutOnTheLineAreAnswered)
{
    SimProcess sim({"--tick-ms", "0", "--line-rate", "1200"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult r =
        RunProcess({CliPath(), "read", "--port", sim.Port(), "--baud", "1200", "--elf", DemoElfPath(), "trace_buffer"},
                   30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("trace_buffer(600) = "), std::string::npos);
    EXPECT_EQ(r.out.find("(no reply)"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Writes under random delays and stalls: every verdict is the target's
// answer to that write. A write answered late is judged by its answer, never
// as "does not accept writes"; a value printed is the value written, and
// the target holds it.
TEST(PairingWrites, EveryVerdictIsTheAnswerToItsOwnWrite)
{
    SimProcess sim({"--tick-ms", "0", "--jitter", std::to_string(kTimeoutMs / 2), "--stall",
                    "30:" + std::to_string(kTimeoutMs)},
                   DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    int written = 0, late = 0;
    for (int i = 0; i < 60; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "%08X", 0x11000000u + static_cast<unsigned>(i) * 0x10101u);
        const ProcessResult r = RunProcess({CliPath(), "write", "--port", sim.Port(), "--timeout",
                                            std::to_string(kTimeoutMs), "0x20000040:4", value});
        EXPECT_EQ(r.err.find("does not accept writes"), std::string::npos) << r.err;
        EXPECT_NE(r.exitCode, 5) << r.err;
        if (r.exitCode == 0) {
            ++written;
            std::string digits = value;
            for (char& ch : digits)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(r.out, "0x20000040 = " + digits + "\n") << r.err;
        }
        late += r.err.find("read-back") != std::string::npos;
        // Whatever the verdict, a careful read shows whether it was right.
        const ProcessResult check =
            RunProcess({CliPath(), "read", "--port", sim.Port(), "--timeout", "2000", "0x20000040:4"});
        if (r.exitCode == 0) {
            unsigned held = 0;
            ASSERT_EQ(std::sscanf(check.out.c_str(), "0x20000040(4) = 0x20000040,= 0x%X", &held), 1) << check.out;
            // The register's value read little-endian: the hex digits were
            // given in memory order.
            const unsigned expected = std::strtoul(value, nullptr, 16);
            const unsigned asMemory = (expected >> 24) | ((expected >> 8) & 0xFF00) | ((expected << 8) & 0xFF0000) |
                                      (expected << 24);
            EXPECT_EQ(held, asMemory) << "write " << i;
        }
    }
    EXPECT_GT(written, 10);
    std::printf("writes: %d of 60 confirmed, %d read-backs late\n", written, late);
}

// A bitfield is written by reading its bytes and writing them back changed:
// under late replies the bytes read are still the target's own, so the
// neighbouring fields keep their values.
TEST(PairingWrites, BitfieldNeighboursKeepTheirBits)
{
    const std::string elf = std::string(TAVRIN_SOURCE_DIR) + "/tests/debuginfo/fixtures/gcc_dwarf4.elf";
    SimProcess sim({"--tick-ms", "0", "--jitter", std::to_string(kTimeoutMs), "--stall", "20:" + std::to_string(kTimeoutMs)},
                   elf);
    ASSERT_FALSE(sim.Port().empty());
    auto read = [&](const char* path) {
        const ProcessResult r = RunProcess(
            {CliPath(), "read", "--port", sim.Port(), "--timeout", "2000", "--elf", elf, "--format", "typed", path});
        const size_t at = r.out.rfind(" = ");
        return at == std::string::npos ? std::string("?") : r.out.substr(at + 3);
    };
    const std::string ready = read("flags.ready"), trim = read("flags.trim"), wide = read("flags.wide");
    ASSERT_NE(ready, "?");
    int confirmed = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string mode = std::to_string(i % 4);
        const ProcessResult r = RunProcess({CliPath(), "write", "--port", sim.Port(), "--timeout",
                                            std::to_string(kTimeoutMs), "--elf", elf, "flags.mode", mode});
        confirmed += r.exitCode == 0;
        EXPECT_NE(r.exitCode, 5) << r.err;
        EXPECT_EQ(read("flags.ready"), ready) << "after write " << i << ": " << r.err;
        EXPECT_EQ(read("flags.trim"), trim) << "after write " << i;
        EXPECT_EQ(read("flags.wide"), wide) << "after write " << i;
    }
    EXPECT_GT(confirmed, 5);
}

}  // namespace

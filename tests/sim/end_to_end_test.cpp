// tavrin-cli read against tavrin-sim on the demo firmware, through a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf/symbol_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The demo ELF's loadable segments, read here with a few lines of our own so
// that the simulator's image is checked against something it did not build.
class ElfOracle {
public:
    // Reads the fixed offsets of a 32-bit little-endian ELF header: 28 holds the program header
    // table's position, 42 the size of an entry and 44 their number. A missing or cut-off file
    // makes file_.at throw here.
    explicit ElfOracle(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const uint32_t phoff = U32(28);
        const uint32_t phentsize = U16(42), phnum = U16(44);
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint32_t h = phoff + i * phentsize;
            // The fields taken are file offset, virtual address, size in the file and size in
            // memory. Offset 12, the physical address, is passed over, so lookups go by virtual
            // address.
            if (U32(h) == 1)  // PT_LOAD
                segments_.push_back({U32(h + 4), U32(h + 8), U32(h + 16), U32(h + 20)});
        }
    }
    bool Loaded() const { return !segments_.empty(); }

    // Goes byte by byte, so a range may run from file data into the zero-filled tail, or from one
    // segment into the next.
    Bytes At(uint32_t address, uint32_t size) const
    {
        Bytes out;
        for (uint32_t i = 0; i < size; ++i)
            out.push_back(ByteAt(address + i));
        return out;
    }

private:
    // memsz may exceed filesz; the bytes past filesz are not in the file and start as zero.
    struct Segment {
        uint32_t offset, vaddr, filesz, memsz;
    };
    uint8_t ByteAt(uint32_t a) const
    {
        for (const Segment& s : segments_) {
            // The first test keeps the unsigned subtraction from wrapping. Comparing the distance
            // from vaddr, not vaddr + memsz, also holds for a segment that ends at the top of the
            // address space.
            if (a >= s.vaddr && a - s.vaddr < s.memsz)
                return a - s.vaddr < s.filesz ? static_cast<uint8_t>(file_.at(s.offset + a - s.vaddr)) : 0;
        }
        // The failure is recorded but the test goes on, so a byte still has to be returned.
        ADD_FAILURE() << "address outside the demo ELF: " << a;
        return 0;
    }
    // Without the casts a char of 0x80 or more could be sign-extended and spoil the upper bits.
    // The bytes 34 12 give 0x1234.
    uint32_t U16(uint32_t at) const { return static_cast<uint8_t>(file_.at(at)) | static_cast<uint8_t>(file_.at(at + 1)) << 8; }
    uint32_t U32(uint32_t at) const { return U16(at) | U16(at + 2) << 16; }

    std::string file_;
    std::vector<Segment> segments_;
};

struct Symbol {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
};

// Loads the symbols afresh on each call and returns the first match. An unknown name fails the
// test and gives size 0.
Symbol Lookup(const std::string& name)
{
    SymbolRows rows;
    ElfLoadResult result;
    EXPECT_EQ(LoadElfSymbols(rows, DemoElfPath().c_str(), &result), 0);
    for (int i = 0; i < rows.Count(); ++i) {
        if (name == rows.Name(i))
            return {name, rows.Address(i), rows.Size(i)};
    }
    ADD_FAILURE() << "no symbol " << name;
    return {name, 0, 0};
}

// The log text of one request and its reply, as the watch shows it.
std::string WatchText(const Symbol& s, const Bytes& data)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s(%u) = 0x%08X", s.name.c_str(), s.size, s.address);
    std::string out = text;
    uint32_t value = 0;
    // Runs from the last byte to the first because the data is little-endian: 78 56 34 12 becomes
    // 0x12345678. For more than four bytes the top ones shift out, but value is then not used.
    for (size_t i = data.size(); i-- > 0;)
        value = value << 8 | data[i];
    if (data.size() == 1 || data.size() == 2 || data.size() == 4) {
        // Two digits for each byte, so a two-byte 5 shows as 0x0005.
        std::snprintf(text, sizeof text, ",= 0x%0*X\n", static_cast<int>(data.size() * 2), value);
        return out + text;
    }
    out += ",Value List:\n";
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(text, sizeof text, "%02X ", data[i]);
        out += text;
        // The list breaks after every eighth byte and the return adds one more newline. Three
        // bytes thus end in a single newline, while eight end in an empty line.
        if (i % 8 == 7)
            out += "\n";
    }
    return out + "\n";
}

// The order matters: the tool is asked for the names in this order and its output is compared as
// one text.
const std::vector<std::string> kDemoVariables = {
    "tick_count",  "uptime_seconds", "loop_count",     "led_state",     "operating_mode", "adc_raw",
    "sine_index",  "sine_value",     "temperature_c",  "error_flags",   "sample_window",  "motor",
    "trace_head",  "boot_signature", "sine_table",     "firmware_version", "motor_defaults",
};

// Never written by the update code: equal to the image however long it runs.
const std::vector<std::string> kConstants = {"boot_signature", "sine_table", "firmware_version", "motor_defaults"};

// The options in extra go before the targets.
std::vector<std::string> ReadCommand(const std::string& port, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {CliPath(), "read", "--port", port, "--elf", DemoElfPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), targets.begin(), targets.end());
    return argv;
}

std::string ExpectedFromImage(const std::vector<std::string>& names, int copies = 1)
{
    const ElfOracle elf(DemoElfPath());
    std::string expected;
    for (const std::string& n : names) {
        const Symbol s = Lookup(n);
        const std::string text = WatchText(s, elf.At(s.address, s.size));
        expected += text;
        // A further copy repeats the text from its first comma on, so the request stands once and
        // only the value is shown again.
        for (int i = 1; i < copies; ++i)
            expected += text.substr(text.find(','));
    }
    return expected;
}

TEST(EndToEnd, FrozenDemoVariablesReadAsTheImage)
{
    // An image without loadable segments would make each expected byte a failure of its own, so
    // this is checked first.
    ASSERT_TRUE(ElfOracle(DemoElfPath()).Loaded());
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult r = RunProcess(ReadCommand(sim.Port(), kDemoVariables));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ExpectedFromImage(kDemoVariables));
    // Anchors from the firmware's source, in case image and reading agree on
    // something wrong.
    EXPECT_NE(r.out.find("boot_signature(4) = 0x"), std::string::npos);
    EXPECT_NE(r.out.find(",= 0xC0DEFEED\n"), std::string::npos);
    // 0x41AC0000 has the exponent 131 - 127 = 4 and the fraction 1.34375, and 1.34375 * 16 = 21.5.
    EXPECT_NE(r.out.find(",= 0x41AC0000\n"), std::string::npos);  // temperature_c = 21.5f
}

// Returns 0 when the name or a value after it is not found. The name is searched with its opening
// bracket, so a longer name that merely begins with it does not match.
uint32_t ShownValue(const std::string& out, const std::string& name)
{
    const size_t line = out.find(name + "(");
    const size_t value = out.find(",= 0x", line);
    if (line == std::string::npos || value == std::string::npos)
        return 0;
    // Skips the five characters of ",= 0x" and takes up to eight digits. A shorter value ends at
    // its newline, where stoul stops.
    return static_cast<uint32_t>(std::stoul(out.substr(value + 5, 8), nullptr, 16));
}

TEST(EndToEnd, VariablesMoveAndConstantsStayAcrossReconnects)
{
    SimProcess sim({"--tick-ms", "5"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult first = RunProcess(ReadCommand(sim.Port(), {"tick_count"}));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    usleep(100 * 1000);
    // A second client on the same port, after the first one closed it.
    std::vector<std::string> targets = {"tick_count"};
    targets.insert(targets.end(), kConstants.begin(), kConstants.end());
    const ProcessResult second = RunProcess(ReadCommand(sim.Port(), targets));
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The bar is well below the length of the pause: a counter of milliseconds would gain about
    // 100.
    EXPECT_GE(ShownValue(second.out, "tick_count"), ShownValue(first.out, "tick_count") + 50);
    // Drops the first line, which holds the moving tick_count; the rest must match the image
    // exactly.
    EXPECT_EQ(second.out.substr(second.out.find('\n') + 1), ExpectedFromImage(kConstants));
}

struct FaultCase {
    // Becomes part of the test's name, so it uses underscores where the option has dashes.
    const char* name;
    std::vector<std::string> simOptions;
    int copies;  // how often each reply is shown
};

class EndToEndFault : public ::testing::TestWithParam<FaultCase> {};

// Noise and split writes change nothing; the extra bad-terminator,
// other-command and oversize frames show nothing and leave the next reply
// alone; a duplicated reply is shown once, behind its own request.
TEST_P(EndToEndFault, EveryTargetShowsItsOwnValue)
{
    const FaultCase& c = GetParam();
    // The values have to stand still, so that any difference from the image comes from the fault
    // under test.
    std::vector<std::string> options = {"--tick-ms", "0"};
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    SimProcess sim(options, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::vector<std::string> targets = {"boot_signature", "sample_window", "operating_mode", "adc_raw",
                                              "sine_table"};
    const ProcessResult r = RunProcess(ReadCommand(sim.Port(), targets));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ExpectedFromImage(targets, c.copies));
}

// The split case has a fixed seed. The delay case gives the tool no --timeout, so its 50 ms have
// to fit within the default one.
INSTANTIATE_TEST_SUITE_P(
    Faults, EndToEndFault,
    ::testing::Values(FaultCase{"split", {"--split", "--seed", "7"}, 1}, FaultCase{"noise", {"--noise"}, 1},
                      FaultCase{"bad_terminator", {"--bad-terminator"}, 1},
                      FaultCase{"other_command", {"--other-command"}, 1}, FaultCase{"oversize", {"--oversize"}, 1},
                      FaultCase{"delay_within_timeout", {"--delay", "50"}, 1},
                      FaultCase{"duplicate", {"--duplicate"}, 1},
                      FaultCase{"all_but_duplicate",
                                {"--split", "--noise", "--bad-terminator", "--other-command", "--oversize"},
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

// 600 bytes go out as a 508-byte and a 92-byte request and come back as one
// value list.
TEST(EndToEnd, ReadLargerThanOneFrameComesInPiecesAsTheImage)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    // boot_signature follows the long read to show that no piece of it is left over to be taken
    // for the next reply.
    const ProcessResult r =
        RunProcess(ReadCommand(sim.Port(), {"trace_buffer", "boot_signature"}, {"--timeout", "200"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Pins the size the test depends on: with a smaller buffer the read might fit in one frame and
    // the test would still pass.
    EXPECT_EQ(Lookup("trace_buffer").size, 600u);
    EXPECT_EQ(r.out, ExpectedFromImage({"trace_buffer", "boot_signature"}));
}

TEST(EndToEnd, LateReplyIsMarkedOnItsLineAndOnStandardError)
{
    SimProcess sim({"--tick-ms", "0", "--delay", "400"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult r = RunProcess(ReadCommand(sim.Port(), {"boot_signature"}, {"--timeout", "100"}));
    EXPECT_EQ(r.exitCode, 3);
    const std::string expected = ExpectedFromImage({"boot_signature"});
    // Cutting at the comma keeps the request, name(4) = 0xADDRESS, and drops the value, so a value
    // shown after the timeout would fail here.
    EXPECT_EQ(r.out, expected.substr(0, expected.find(',')) + " (no reply)\n");
    EXPECT_NE(r.err.find("boot_signature: no reply within 100 ms"), std::string::npos) << r.err;
}

// Splits out into its targets' texts: each either the image's value or
// the request line with a mark. Returns the number marked with mark, or -1
// when the output is anything else (a value shown for the wrong target).
int CountMarked(const std::string& out, const std::vector<std::string>& targets, const std::string& mark)
{
    std::string rest = out;
    int marked = 0;
    for (const std::string& name : targets) {
        const std::string good = ExpectedFromImage({name});
        const std::string line = good.substr(0, good.find(','));
        // The two forms differ right after the address, a comma against a space, so at most one of
        // them can match.
        if (rest.compare(0, good.size(), good) == 0) {
            rest.erase(0, good.size());
            continue;
        }
        const std::string bad = line + mark + "\n";
        if (rest.compare(0, bad.size(), bad) != 0)
            return -1;
        rest.erase(0, bad.size());
        ++marked;
    }
    // Text left after the last target is unexpected output too.
    return rest.empty() ? marked : -1;
}

// Every reply later than its read's timeout: each target either shows the
// image's value or is marked, never another target's value.
TEST(EndToEnd, RepliesLaterThanTheTimeoutAreNeverShownForTheNextTarget)
{
    // With 150 ms against 100 ms, a reply can arrive about 50 ms into the wait for the next
    // target, just when it could be mistaken for that one's.
    SimProcess sim({"--tick-ms", "0", "--delay", "150"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    // boot_signature stands here twice, which works because CountMarked goes by position and not
    // by name.
    const std::vector<std::string> targets = {"boot_signature", "adc_raw", "operating_mode", "sample_window",
                                              "boot_signature", "firmware_version"};
    const ProcessResult r = RunProcess(ReadCommand(sim.Port(), targets, {"--timeout", "100"}));
    EXPECT_EQ(r.exitCode, 3);
    // How many replies are missed depends on timing, so one is enough. The -1 for a wrong value
    // fails this check as well.
    EXPECT_GE(CountMarked(r.out, targets, " (no reply)"), 1) << r.out;
    EXPECT_NE(r.err.find("no reply within 100 ms"), std::string::npos) << r.err;
}

TEST(EndToEnd, AddressTargetsAndUnmappedPattern)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const Symbol b = Lookup("boot_signature");
    char target[32];
    std::snprintf(target, sizeof target, "0x%X:4", b.address);
    const ProcessResult r = RunProcess({CliPath(), "read", "--port", sim.Port(), target, "0x40000000:2", "0x10:3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The line starts with the target as it was typed, followed by the address padded to eight
    // digits. The bytes expected outside the image fit the low address byte XOR 0xA5: 0x10, 0x11
    // and 0x12 give B5, B4 and B7. At 0x40000000 they are A5 and A4, which read little-endian as
    // 0xA4A5.
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "0x%X(4) = 0x%08X,= 0xC0DEFEED\n"
                  "0x40000000(2) = 0x40000000,= 0xA4A5\n"
                  "0x10(3) = 0x00000010,Value List:\nB5 B4 B7 \n",
                  b.address, b.address);
    EXPECT_EQ(r.out, expected);
}

TEST(EndToEnd, MissingPortExitsTwoWithTheSystemsReason)
{
    // The target is well formed, so the exit code 2 belongs to the failed open and not to the
    // arguments.
    const ProcessResult r = RunProcess({CliPath(), "read", "--port", "/dev/tavrin-no-such-port", "0x0:4"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("/dev/tavrin-no-such-port 串口被占用或是不存在"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(ENOENT)), std::string::npos) << r.err;
}

TEST(EndToEnd, BadArgumentsExitOne)
{
    const std::string elf = DemoElfPath();
    // Several cases sit just past a limit: 1048577 is 1 MiB plus one byte, 2147483648 is one more
    // than a signed 32-bit integer holds, and 0x123456789 needs 33 bits.
    const std::vector<std::vector<std::string>> cases = {
        {"read", "0x0:4"},                                               // no port
        {"read", "--port", "/dev/null"},                                 // no target
        {"read", "--port", "/dev/null", "--elf", elf, "no_such_symbol"}, // unknown symbol
        {"read", "--port", "/dev/null", "tick_count"},                   // a name without --elf
        {"read", "--port", "/dev/null", "--baud", "0", "0x0:4"},
        {"read", "--port", "/dev/null", "--baud", "fast", "0x0:4"},
        {"read", "--port", "/dev/null", "0x10:0"},        // nothing to read
        {"read", "--port", "/dev/null", "0x10:1048577"},  // above 1 MiB
        {"read", "--port", "/dev/null", "--parity", "mark", "0x0:4"},
        {"read", "--port", "/dev/null", "--stop", "3", "0x0:4"},
        {"read", "--port", "/dev/null", "--timeout", "-5", "0x0:4"},
        {"read", "--port", "/dev/null", "0x:4"},
        {"read", "--port", "/dev/null", "0x123456789:4"},
        {"read", "--port", "/dev/null", "0x10:-1"},
        {"read", "--port", "/dev/null", "0x10:2147483648"},
        {"read", "--port", "/dev/null", "--elf", "/nonexistent.elf", "0x0:4"},
        {"read", "--port", "/dev/null", "--frobnicate", "1", "0x0:4"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {CliPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv);
        std::string joined;
        for (const std::string& a : args)
            joined += a + " ";
        // A port that cannot be opened exits 2, and /dev/null is no serial device, so 1 shows that
        // the arguments are judged first. joined tells which case failed.
        EXPECT_EQ(r.exitCode, 1) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

// ADDRESS:SIZE with a bad part is named as such, never taken for a symbol
// name, in every command that takes targets, with and without --elf.
TEST(EndToEnd, AddressSizeMessagesNameTheBadPart)
{
    struct Case {
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {"0x0:-1", "bad size in ADDRESS:SIZE, not a decimal number of bytes: 0x0:-1"},
        {"0x10:4x", "bad size in ADDRESS:SIZE, not a decimal number of bytes: 0x10:4x"},
        {"0x10:", "bad size in ADDRESS:SIZE, not a decimal number of bytes: 0x10:"},
        {"0x10:99999999999", "bad size in ADDRESS:SIZE, too large: 0x10:99999999999"},
        {"0x123456789:4", "bad address in ADDRESS:SIZE, past 32 bits: 0x123456789:4"},
        {"0x:4", "bad address in ADDRESS:SIZE, not 0x and hex digits: 0x:4"},
        {"0xG0:4", "bad address in ADDRESS:SIZE, not 0x and hex digits: 0xG0:4"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"read", "watch", "write"}) {
            std::vector<std::string> argv = {CliPath(), command, "--port", "/dev/null", "--elf", DemoElfPath(),
                                             c.target};
            // write also takes the data to write; with it given, the bad target is the only
            // mistake left to report.
            if (!std::strcmp(command, "write"))
                argv.push_back("00");
            const ProcessResult r = RunProcess(argv);
            EXPECT_EQ(r.exitCode, 1) << command << " " << c.target;
            // The whole of standard error is compared, so a second message or a usage text would
            // fail the test.
            EXPECT_EQ(r.err, std::string("tavrin-cli ") + command + ": " + c.message + "\n") << command;
        }
    }
    // Leading zeros are not bits: a 32-bit address with them is still one.
    const ProcessResult r = RunProcess({CliPath(), "read", "--port", "/nonexistent/port", "0x0000000010:4"});
    // Exit code 2 means that the target was accepted and the run got as far as opening the port.
    EXPECT_EQ(r.exitCode, 2) << r.err;
}

TEST(EndToEnd, SymlinkPointsToThePortAndGoesAwayOnTerm)
{
    // The process id keeps test runs going on at the same time from sharing one link.
    const std::string link = ::testing::TempDir() + "tavrin-sim-link-" + std::to_string(getpid());
    SimProcess sim({"--tick-ms", "0", "--link", link}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    char target[256] = {};
    // readlink adds no terminating null. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.Port(), target);
    const ProcessResult r = RunProcess(ReadCommand(link, {"boot_signature"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 0 and not 143, which is 128 + 15, so the simulator has to handle SIGTERM and exit by itself.
    // Terminate waits for that exit, so the link can be checked right after it.
    EXPECT_EQ(sim.Terminate(SIGTERM), 0);
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left behind whose target is
    // gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link must be removed at exit";
}

}  // namespace

namespace {

// Replies with a wrong checksum keep their value on the line, marked; replies
// of the wrong length never become a value, and their mark says why.
TEST(EndToEnd, CheckedRepliesAreMarkedWhenTheyFail)
{
    struct Case {
        const char* flag;
        const char* err;
    };
    for (const Case& c : {Case{"--bad-checksum", "bad checksum"}, Case{"--wrong-length", "reply of the wrong length"}}) {
        SimProcess sim({"--tick-ms", "0", c.flag}, DemoElfPath());
        ASSERT_FALSE(sim.Port().empty());
        // With two targets the test also shows that one failed reply does not stop the next read.
        const std::vector<std::string> targets = {"boot_signature", "sample_window"};
        const ProcessResult r = RunProcess(ReadCommand(sim.Port(), targets, {"--timeout", "300"}));
        EXPECT_EQ(r.exitCode, 3) << c.flag;
        std::string expected;
        for (const std::string& name : targets) {
            const std::string good = ExpectedFromImage({name});
            // A bad checksum keeps the value, so the mark goes in before the text's final newline.
            // For a wrong length the text is cut at the comma, and the mark stands where the value
            // would.
            if (std::string(c.flag) == "--bad-checksum")
                expected += good.substr(0, good.size() - 1) + " (bad checksum)\n";
            else
                expected += good.substr(0, good.find(',')) + " (wrong length)\n";
        }
        EXPECT_EQ(r.out, expected) << c.flag;
        // Each failure also has to be reported on standard error under its own target's name.
        EXPECT_NE(r.err.find(std::string("boot_signature: ") + c.err), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("sample_window: ") + c.err), std::string::npos) << r.err;
    }
}

}  // namespace

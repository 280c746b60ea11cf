// tavrin-cli watch against tavrin-sim on the demo firmware, through a real
// pseudo-terminal: the CSV's values are the simulator's memory, and every
// way of ending leaves a complete file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "elf/symbol_rows.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> WatchCommand(const std::string& port, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {CliPath(), "watch", "--port", port, "--elf", DemoElfPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::vector<std::string> Split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size())
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

// Rows of an RFC 4180 CSV with CR LF line ends: a field in quotes may hold
// commas, line breaks and doubled quotes. The last row must be complete (the
// text ends with CR LF); a malformed text gives no rows.
std::vector<std::vector<std::string>> Rows(const std::string& csv)
{
    std::vector<std::vector<std::string>> rows;
    if (csv.size() < 2 || csv.compare(csv.size() - 2, 2, "\r\n") != 0)
        return rows;
    std::vector<std::string> row(1);
    for (size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (c == '"' && row.back().empty()) {
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= csv.size())
                    return {};
                if (csv[j] == '"' && j + 1 < csv.size() && csv[j + 1] == '"') {
                    row.back() += '"';
                    ++j;
                } else if (csv[j] == '"') {
                    break;
                } else {
                    row.back() += csv[j];
                }
            }
            i = j;
            if (i + 1 < csv.size() && csv[i + 1] != ',' && csv[i + 1] != '\r')
                return {};
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            rows.push_back(row);
            row.assign(1, "");
            ++i;
        } else {
            row.back() += c;
        }
    }
    return rows;
}

// Values the demo image holds and the frozen simulator serves: from the
// firmware's source (boot_signature, temperature_c = 21.5f, shown as its
// type says) and from the simulator's pattern outside every segment (low
// address byte XOR 0xA5, a raw number or raw bytes).
const std::vector<std::string> kTargets = {"boot_signature", "temperature_c@5", "0x40000000:2", "0x10:3@2"};
const std::vector<std::string> kShown = {"3235839725", "21.5", "42149", "B5B4B7"};

void ExpectRowsAreTheImage(const std::vector<std::vector<std::string>>& rows, size_t minimumRows)
{
    ASSERT_GE(rows.size(), minimumRows + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "boot_signature", "temperature_c", "0x40000000:2", "0x10:3"}));
    double previous = -1;
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 5u) << r;
        const std::string& time = rows[r][0];
        ASSERT_EQ(time.size() - time.find('.'), 7u) << time;  // six decimals
        const double t = std::stod(time);
        EXPECT_GT(t, previous);
        previous = t;
        EXPECT_EQ(rows[r][1], kShown[0]) << r;  // at the default rate, read in every cycle
        for (size_t c = 2; c < 5; ++c)
            EXPECT_TRUE(rows[r][c].empty() || rows[r][c] == kShown[c - 1]) << r << "," << c << ": " << rows[r][c];
    }
}

TEST(WatchCli, CsvValuesAreTheSimulatorsMemory)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    std::vector<std::string> extra = {"--rate", "50", "--samples", "40"};
    extra.insert(extra.end(), kTargets.begin(), kTargets.end());
    const ProcessResult r = RunProcess(WatchCommand(sim.Port(), extra));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto rows = Rows(r.out);
    ExpectRowsAreTheImage(rows, 40);
    EXPECT_EQ(rows.size(), 41u) << "--samples counts rows";
    // The slower targets are read in some rows and not in others.
    size_t slow = 0;
    for (size_t i = 1; i < rows.size(); ++i)
        slow += !rows[i][2].empty();
    EXPECT_GE(slow, 2u);
    EXPECT_LE(slow, 10u);
    EXPECT_NE(r.err.find("watch: 40 rows"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("boot_signature: "), std::string::npos) << r.err;
}

TEST(WatchCli, HexFormatAndDuration)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r = RunProcess(WatchCommand(sim.Port(), {"--format", "hex", "--duration", "0.5", "boot_signature@20"}));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(took, 0.5);
    const auto rows = Rows(r.out);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_LE(rows.size(), 13u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][1], "0xC0DEFEED");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ctrl+C and SIGTERM end the watch cleanly: exit 0, every row complete.
TEST(WatchCli, SignalsLeaveACompleteFile)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
        ASSERT_FALSE(sim.Port().empty());
        char dir[] = "/tmp/tavrin-watch-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string csv = std::string(dir) + "/out.csv";
        std::vector<std::string> args = WatchCommand(sim.Port(), {"--rate", "200", "--csv", csv});
        args.insert(args.end(), kTargets.begin(), kTargets.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Rows(ReadFile(csv)).size() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
        ExpectRowsAreTheImage(Rows(ReadFile(csv)), 20);
        unlink(csv.c_str());
        rmdir(dir);
    }
}

// Standard output is a pipe that nobody reads: the rows wait up to the
// queue's limit and are then dropped and counted, said on standard error
// while it happens and in the summary; sampling goes on, the watch ends on
// time and exits 1.
TEST(WatchCli, ReaderThatNeverReadsCostsDroppedRows)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    char dir[] = "/tmp/tavrin-watch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err.txt";
    // Rows of 16 KiB: the pipe and the queue's 4 MiB fill within a second.
    std::vector<std::string> args =
        WatchCommand(sim.Port(), {"--duration", "3", "--rate", "200", "0x40000000:4096", "0x40001000:4096"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, STDERR_FILENO);
        close(out[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);  // out[0] stays open and is never read
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close(out[0]);
    const std::string text = ReadFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_LT(seconds, 8) << "the end waited for the reader";
    EXPECT_NE(text.find("tavrin-cli watch: the output does not keep up: "), std::string::npos) << text;
    const size_t summary = text.find(" rows dropped: the output did not keep up\n");
    ASSERT_NE(summary, std::string::npos) << text;
    const unsigned long long dropped = std::stoull(text.substr(text.rfind('\n', summary) + 1 + std::strlen("tavrin-cli watch: ")));
    EXPECT_GT(dropped, 0u);
    // Every cycle's row was written or counted, and sampling kept going
    // while the rows were dropped: far more samples than rows written.
    unsigned long long rows = 0, cycles = 0, samples = 0;
    const size_t counts = text.rfind('\n', text.find(" rows in ")) + 1;
    ASSERT_EQ(std::sscanf(text.c_str() + counts, "tavrin-cli watch: %llu rows in %llu cycles", &rows, &cycles), 2)
        << text;
    const size_t item = text.find("  0x40000000:4096: ");
    ASSERT_NE(item, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + item, "  0x40000000:4096: %llu samples", &samples), 1) << text;
    EXPECT_EQ(rows + dropped, cycles) << text;
    EXPECT_GT(samples, 10 * rows) << text;
    unlink(err.c_str());
    rmdir(dir);
}

TEST(WatchCli, ExitCodes)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    SimProcess silent({"--tick-ms", "0", "--delay", "5000"}, DemoElfPath());
    ASSERT_FALSE(silent.Port().empty());
    SimProcess badChecksum({"--tick-ms", "0", "--bad-checksum"}, DemoElfPath());
    ASSERT_FALSE(badChecksum.Port().empty());
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* err;
    };
    const std::string cli = CliPath(), elf = DemoElfPath();
    const std::vector<Case> cases = {
        {{cli, "watch", "0x0:4"}, 1, "--port is required"},
        {{cli, "watch", "--port", sim.Port()}, 1, "no target"},
        {{cli, "watch", "--port", sim.Port(), "--rate", "0", "0x0:4"}, 1, "rate"},
        {{cli, "watch", "--port", sim.Port(), "0x0:4@fast"}, 1, "rate"},
        {{cli, "watch", "--port", sim.Port(), "--format", "oct", "0x0:4"}, 1, "format"},
        {{cli, "watch", "--port", sim.Port(), "0x0:0"}, 1, "nothing to read"},
        {{cli, "watch", "--port", sim.Port(), "--elf", elf, "no_such_symbol"}, 1, "unknown symbol"},
        {{cli, "watch", "--port", sim.Port(), "--duration", "1", "--samples", "3", "0x0:4"}, 1, "not both"},
        {{cli, "watch", "--port", sim.Port(), "--csv", "/dev/full", "--samples", "3", "0x0:4"}, 1, "No space left"},
        {{cli, "watch", "--port", sim.Port(), "--csv", "/nonexistent/dir/x.csv", "0x0:4"}, 1, "No such file"},
        {{cli, "watch", "--port", "/dev/tavrin-no-such-port", "0x0:4"}, 2, "串口被占用或是不存在"},
        {{cli, "watch", "--port", silent.Port(), "--timeout", "100", "--duration", "0.5", "0x0:4"}, 3, "0 rows"},
        {{cli, "watch", "--port", badChecksum.Port(), "--duration", "0.3", "0x0:4"}, 3, "bad checksums"},
        {{cli, "watch", "--port", badChecksum.Port(), "--accept-bad-checksum", "--samples", "3", "0x0:4"}, 0, "3 rows"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = RunProcess(c.argv);
        std::string joined;
        for (const std::string& a : c.argv)
            joined += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << joined << "\n" << r.err;
    }
}

// Waits, at most 20 s, until the CSV at path holds at least rows rows
// besides its header. Returns whether it did.
bool WaitForRows(const std::string& path, size_t rows)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Rows(ReadFile(path)).size() < rows + 1) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A temporary directory of the test's own, removed with what is in it.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/tavrin-watch-XXXXXX";
        if (mkdtemp(name))
            path_ = name;
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The device goes away mid-watch: exit 2 with the reason, and the rows
// received before it are all there.
TEST(WatchCli, LostDeviceWithoutReconnectExitsTwo)
{
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim->Port().empty());
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string csv = dir.Path() + "/out.csv";
    const std::string port = sim->Port();
    bool sampled = false;
    std::thread killer([&] {
        sampled = WaitForRows(csv, 10);
        sim->Terminate(SIGKILL);
    });
    const ProcessResult r = RunProcess(WatchCommand(port, {"--rate", "100", "--csv", csv, "boot_signature"}), 30000);
    killer.join();
    EXPECT_TRUE(sampled) << "no 10 rows before the device went";
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("device lost"), std::string::npos) << r.err;
    const auto rows = Rows(ReadFile(csv));
    ASSERT_GE(rows.size(), 11u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][1], kShown[0]);
}

// The folder of the CSV removed mid-watch: the file takes writes and keeps
// none, so the watch stops with the reason and exit 1 instead of losing
// rows and ending well.
TEST(WatchCli, ARemovedFolderStopsTheWatchWithItsReason)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string csv = dir.Path() + "/out.csv";
    bool sampled = false;
    std::thread remover([&] {
        sampled = WaitForRows(csv, 10);
        std::filesystem::remove_all(dir.Path());
    });
    const ProcessResult r =
        RunProcess(WatchCommand(sim.Port(), {"--rate", "100", "--duration", "20", "--csv", csv, "boot_signature"}), 30000);
    remover.join();
    EXPECT_TRUE(sampled);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(csv + ": No such file or directory"), std::string::npos) << r.err;
}

// --reconnect: the simulator killed and started again behind the same link
// path; the watch goes on and ends cleanly.
TEST(WatchCli, ReconnectGoesOnWhenTheSamePathComesBack)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string link = dir.Path() + "/usb-Tavrin_Demo-if00";
    const std::string csv = dir.Path() + "/out.csv";
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tick-ms", "0", "--link", link}, DemoElfPath());
    ASSERT_FALSE(sim->Port().empty());
    constexpr size_t kBeforeLoss = 20, kRows = 120;
    bool sampled = false;
    std::thread juggler([&] {
        sampled = WaitForRows(csv, kBeforeLoss);
        // Unplugged: the link goes first, so no retry can find it naming a
        // pseudo-terminal number the system has handed on.
        unlink(link.c_str());
        sim->Terminate(SIGKILL);
        std::this_thread::sleep_for(500ms);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tick-ms", "0", "--link", link}, DemoElfPath());
    });
    const ProcessResult r = RunProcess(
        WatchCommand(link, {"--reconnect", "--rate", "100", "--samples", std::to_string(kRows), "--csv", csv,
                            "boot_signature"}),
        30000);
    juggler.join();
    EXPECT_TRUE(sampled) << "no rows before the device went";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("device lost"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sampling again"), std::string::npos) << r.err;
    const auto rows = Rows(ReadFile(csv));
    ASSERT_EQ(rows.size(), kRows + 1);
    // The outage is the longest gap, at least the half second the path was
    // gone, with the rows from before it and rows after it.
    double longest = 0;
    size_t rowsBefore = 0;
    for (size_t i = 2; i < rows.size(); ++i) {
        const double gap = std::stod(rows[i][0]) - std::stod(rows[i - 1][0]);
        if (gap > longest) {
            longest = gap;
            rowsBefore = i - 1;
        }
    }
    EXPECT_GE(longest, 0.5);
    EXPECT_GE(rowsBefore, kBeforeLoss);
    EXPECT_LT(rowsBefore, kRows);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][1], kShown[0]) << i;
    sim.reset();
}

uint32_t AddressOf(const std::string& name)
{
    SymbolRows rows;
    ElfLoadResult result;
    EXPECT_EQ(LoadElfSymbols(rows, DemoElfPath().c_str(), &result), 0);
    for (int i = 0; i < rows.Count(); ++i) {
        if (name == rows.Name(i))
            return rows.Address(i);
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

std::string RawTarget(uint32_t address, uint32_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX32 ":%" PRIu32, address, size);
    return text;
}

std::vector<std::string> CliOn(const std::string& command, const std::string& port,
                               const std::vector<std::string>& rest)
{
    std::vector<std::string> argv = {CliPath(), command, "--port", port, "--elf", DemoElfPath()};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// The decoded value `tavrin-cli read --format FORMAT TARGET` prints behind
// the log text: on the request line itself, or on a line of its own after a
// value list.
std::string ReadValue(const std::string& port, const std::string& format, const std::string& target)
{
    const ProcessResult r = RunProcess(CliOn("read", port, {"--format", format, target}));
    EXPECT_EQ(r.exitCode, 0) << target << ": " << r.err;
    size_t at = r.out.find("\n = ");
    if (at != std::string::npos) {
        at += 4;
    } else {
        at = r.out.find(" = ", r.out.find(",= "));
        if (at == std::string::npos) {
            ADD_FAILURE() << target << ": no value in " << r.out;
            return {};
        }
        at += 3;
    }
    return r.out.substr(at, r.out.find('\n', at) - at);
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Values written into the frozen simulator, then watched: every cell is
// what `tavrin-cli read` shows for the same target in the same format (a
// string without its C quotes, one-byte members aside), raw
// targets are the little-endian number of the bytes written, and a struct
// or string in its quoted cell stays one field.
TEST(WatchCli, TypedCellsAreWhatReadShows)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"temperature_c", "-3.25"}, {"sine_value", "-1414"}, {"motor.rpm", "1234"}, {"motor.current_ma", "-77"}};
    for (const auto& [target, value] : writes) {
        const ProcessResult w = RunProcess(CliOn("write", sim.Port(), {target, value}));
        ASSERT_EQ(w.exitCode, 0) << target << " = " << value << ": " << w.err;
    }
    const std::string rawTemperature = RawTarget(AddressOf("temperature_c"), 4);
    const uint32_t bits = FloatBits(-3.25f);
    struct FormatCase {
        const char* format;
        std::vector<std::string> typedTargets;  // compared with read's decoded value
        std::string rawCell;                     // the raw temperature_c target's cell
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, bits);
    const std::vector<FormatCase> cases = {
        {"typed", {"temperature_c", "sine_value", "motor.rpm", "motor", "firmware_version"}, std::to_string(bits)},
        {"dec", {"temperature_c", "sine_value", "motor.rpm", "motor.current_ma"}, std::to_string(bits)},
        {"hex", {"temperature_c", "sine_value", "motor.rpm", "motor.current_ma"}, hex},
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = {"--format", c.format, "--rate", "50", "--samples", "3"};
        args.insert(args.end(), c.typedTargets.begin(), c.typedTargets.end());
        args.push_back(rawTemperature);
        const ProcessResult r = RunProcess(CliOn("watch", sim.Port(), args));
        ASSERT_EQ(r.exitCode, 0) << c.format << ": " << r.err;
        const auto rows = Rows(r.out);
        ASSERT_EQ(rows.size(), 4u) << c.format << ":\n" << r.out;
        std::vector<std::string> expected;
        for (const std::string& target : c.typedTargets) {
            std::string value = ReadValue(sim.Port(), c.format, target);
            if (target == "firmware_version" && value.size() >= 2)
                value = value.substr(1, value.size() - 2);
            expected.push_back(value);
        }
        expected.push_back(c.rawCell);
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), expected.size() + 1) << c.format << ": " << i;
            EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 1, rows[i].end()), expected) << c.format;
        }
        if (std::string(c.format) == "typed") {
            // What was written, in the type's words.
            EXPECT_EQ(rows[1][1], "-3.25");
            EXPECT_EQ(rows[1][2], "-1414");
            EXPECT_EQ(rows[1][3], "1234");
            EXPECT_EQ(rows[1][4].rfind("{rpm = 1234, current_ma = -77, ", 0), 0u) << rows[1][4];
            EXPECT_EQ(rows[1][5], "demo-fw 1.2.0");
        }
    }
}

// The sine table the firmware holds, from `tavrin-cli read --format typed`.
std::vector<int> SineTable(const std::string& port)
{
    std::string list = ReadValue(port, "typed", "sine_table");
    std::vector<int> table;
    if (list.size() < 2 || list.front() != '{' || list.back() != '}')
        return table;
    for (const std::string& v : Split(list.substr(1, list.size() - 2), ", "))
        table.push_back(std::stoi(v));
    return table;
}

// The simulator running: sine_value swings through the table (below zero in
// some rows), temperature_c follows it as the firmware computes it, the raw
// 4 bytes under temperature_c are its float's bits, and motor.rpm is the
// rpm inside the motor struct of the same read.
TEST(WatchCli, MovingTypedValuesAgreeWithEachOther)
{
    SimProcess sim({"--tick-ms", "1"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::vector<int> table = SineTable(sim.Port());
    ASSERT_EQ(table.size(), 64u);
    const std::string rawTemperature = RawTarget(AddressOf("temperature_c"), 4);
    const ProcessResult r = RunProcess(CliOn(
        "watch", sim.Port(),
        {"--rate", "100", "--duration", "1.3", "sine_value", "temperature_c", rawTemperature, "motor.rpm", "motor"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = Rows(r.out);
    ASSERT_GE(rows.size(), 60u) << r.err;
    size_t negative = 0, positive = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(row.size(), 6u) << i;
        if (row[1].empty() || row[2].empty() || row[3].empty() || row[4].empty() || row[5].empty())
            continue;  // a read that failed in this cycle; the others are checked
        const int sine = std::stoi(row[1]);
        EXPECT_NE(std::find(table.begin(), table.end(), sine), table.end()) << row[1];
        negative += sine < 0;
        positive += sine > 0;
        char* end = nullptr;
        const float temperature = std::strtof(row[2].c_str(), &end);
        EXPECT_EQ(*end, '\0') << row[2];
        bool fromTable = false;
        for (int v : table)
            fromTable = fromTable || temperature == 21.5f + static_cast<float>(v) / 400.0f;
        EXPECT_TRUE(fromTable) << row[2];
        EXPECT_EQ(row[3], std::to_string(FloatBits(temperature))) << row[2];
        EXPECT_EQ(row[5].rfind("{rpm = " + row[4] + ", ", 0), 0u) << row[4] << " vs " << row[5];
    }
    EXPECT_GT(negative, 0u);
    EXPECT_GT(positive, 0u);
}

}  // namespace

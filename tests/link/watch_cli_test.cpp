// tavrin-cli watch against tavrin-sim on the demo firmware, through a real
// pseudo-terminal: the CSV's values are the simulator's memory, and every
// way of ending leaves a complete file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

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

// Rows of a CSV with CR LF line ends and no quoted fields; the last line
// must be complete (the text ends with CR LF).
std::vector<std::vector<std::string>> Rows(const std::string& csv)
{
    std::vector<std::vector<std::string>> rows;
    if (csv.size() < 2 || csv.compare(csv.size() - 2, 2, "\r\n") != 0)
        return rows;
    for (const std::string& line : Split(csv.substr(0, csv.size() - 2), "\r\n"))
        rows.push_back(Split(line, ","));
    return rows;
}

// Values the demo image holds and the frozen simulator serves: from the
// firmware's source (boot_signature, temperature_c = 21.5f) and from the
// simulator's pattern outside every segment (low address byte XOR 0xA5).
const std::vector<std::string> kTargets = {"boot_signature", "temperature_c@5", "0x40000000:2", "0x10:3@2"};
const std::vector<std::string> kDecimal = {"3235839725", "1101791232", "42149", "B5B4B7"};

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
        EXPECT_EQ(rows[r][1], kDecimal[0]) << r;  // at the default rate, read in every cycle
        for (size_t c = 2; c < 5; ++c)
            EXPECT_TRUE(rows[r][c].empty() || rows[r][c] == kDecimal[c - 1]) << r << "," << c << ": " << rows[r][c];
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
        EXPECT_EQ(rows[i][1], kDecimal[0]);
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
        EXPECT_EQ(rows[i][1], kDecimal[0]) << i;
    sim.reset();
}

}  // namespace

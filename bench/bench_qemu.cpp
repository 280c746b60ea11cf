// The board variant of the demo firmware on QEMU's stm32vldiscovery.
//
// qemu_read: reads per second of one tavrin-cli read invocation with many
// targets, timed from its first request to its last reply, against the
// least a client can do on the same emulated line: write the same 18 bytes
// and read back the reply frame, with no parsing, no receive thread and
// nothing printed. tavrin-cli writes its output to a pseudo-terminal here,
// where it shows every line at once: the first request line marks the first
// request, the last value line the last reply.
//
// qemu_idle: QEMU's host CPU while nobody talks to it and the port is held
// open (as the launcher does), against QEMU with its processor stopped (-S):
// the emulator's own floor. The figure of interest is the share of one core.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "qemu_board.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int READS_PER_ITERATION = 1000;
constexpr uint32_t READ_ADDRESS = 0x08000000;  // flash: never changes
constexpr uint16_t READ_SIZE = 4;
constexpr int IDLE_WINDOW_MS = 2000;

QemuBoard& RunningBoard()
{
    static QemuBoard board;
    if (board.Pid() < 0 && board.Start(BoardElfPath()) != 0)
        std::fprintf(stderr, "bench_qemu: %s\n", board.Error().c_str());
    return board;
}

void ReportReads(benchmark::State& state)
{
    state.counters["reads_per_s"] =
        benchmark::Counter(READS_PER_ITERATION, benchmark::Counter::kIsIterationInvariantRate);
}

void ReadBaseline(benchmark::State& state)
{
    QemuBoard& board = RunningBoard();
    if (board.Pid() < 0) {
        state.SkipWithError("QEMU did not start");
        return;
    }
    std::vector<uint8_t> data;
    std::string error;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < READS_PER_ITERATION; ++i) {
            if (ReadMemoryRoundTrip(board.Terminal(), READ_ADDRESS, READ_SIZE, 5000, &data, &error) != 0) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    ReportReads(state);
}

size_t CountLines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

void ReadCli(benchmark::State& state)
{
    QemuBoard& board = RunningBoard();
    if (board.Pid() < 0) {
        state.SkipWithError("QEMU did not start");
        return;
    }
    char target[32];
    std::snprintf(target, sizeof target, "0x%X:%u", READ_ADDRESS, READ_SIZE);
    std::vector<std::string> args = {std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli", "read", "--port",
                                     board.Port()};
    args.insert(args.end(), READS_PER_ITERATION, target);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    for (auto _ : state) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("openpty failed");
            return;
        }
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, master);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(slave);
        if (spawned != 0) {
            close(master);
            state.SkipWithError("cannot start tavrin-cli");
            return;
        }
        std::string output;
        Clock::time_point first, last;
        while (CountLines(output) < READS_PER_ITERATION) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            char buffer[8192];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (output.empty())
                first = Clock::now();
            output.append(buffer, static_cast<size_t>(n));
            last = Clock::now();
        }
        close(master);
        int status = -1;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || CountLines(output) != READS_PER_ITERATION) {
            state.SkipWithError("tavrin-cli read failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(last - first).count());
    }
    ReportReads(state);
}

// Processor time of every thread of pid so far, in seconds.
double ProcessCpuSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpuNs = 0;
        if (schedstat >> onCpuNs)
            seconds += onCpuNs * 1e-9;
    }
    closedir(dir);
    return seconds;
}

// One iteration is IDLE_WINDOW_MS of wall time; its reported time is the
// processor time QEMU spent in it, so the case's ratio to the baseline is
// the ratio of CPU shares.
void Idle(benchmark::State& state, bool paused)
{
    QemuBoard board;
    if ((paused ? board.StartPaused(BoardElfPath()) : board.Start(BoardElfPath())) != 0) {
        state.SkipWithError(board.Error().c_str());
        return;
    }
    // Let start-up settle before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds(board.Pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_WINDOW_MS));
        const double spent = ProcessCpuSeconds(board.Pid()) - before;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += spent;
        state.SetIterationTime(spent > 0 ? spent : 1e-9);
    }
    state.counters["cpu_share_of_core"] = wall > 0 ? cpu / wall : 0;
}

}  // namespace

// Repetitions, run in random interleaving (see main), so that a change in
// the host's load between the baseline and the case shows in both; the
// report takes the medians.
BENCHMARK(ReadBaseline)
    ->Name("qemu_read.baseline")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5);
BENCHMARK(ReadCli)->Name("qemu_read.cli")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);
BENCHMARK_CAPTURE(Idle, paused, true)
    ->Name("qemu_idle.baseline")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Idle, board, false)
    ->Name("qemu_idle.board")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The host is shared and its load drifts over the tens of seconds this
// takes: interleave the runs unless told otherwise.
int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Replies presented per second by tavrin-cli read over a pseudo-terminal,
// against the least a client can do on the same line: write the same 18
// bytes and read back the same number of reply bytes, with no parsing, no
// receive thread and nothing printed. Both talk to the same tavrin-sim.
//
// Starting a process costs about a millisecond, so one iteration is one
// tavrin-cli invocation with many targets (REPLIES_PER_ITERATION), and the
// baseline's iteration is as many round trips. The figures are per reply.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/frame.h"

extern char** environ;

namespace {

constexpr int REPLIES_PER_ITERATION = 2000;

// Flash of the demo firmware: 508 readable bytes from its start.
constexpr uint32_t READ_ADDRESS = 0x08000000;

pid_t Spawn(const std::vector<std::string>& args, int in, int out)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One simulator for the whole run, with its variables frozen so that every
// reply is the same. It ends when our end of its stdin pipe closes.
class Simulator {
public:
    static const std::string& Port()
    {
        static Simulator sim;
        return sim.port_;
    }

private:
    Simulator()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const pid_t pid = Spawn({std::string(TAVRIN_BINARY_DIR) + "/sim/tavrin-sim", "--until-stdin-eof", "--tick-ms",
                                 "0", std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf"},
                                in[0], out[1]);
        close(in[0]);
        close(out[1]);
        if (pid < 0)
            return;
        char line[256];
        FILE* f = fdopen(out[0], "r");
        if (f && std::fgets(line, sizeof line, f)) {
            port_ = line;
            while (!port_.empty() && port_.back() == '\n')
                port_.pop_back();
        }
        // in[1] stays open for the life of the process.
    }
    std::string port_;
};

std::string AddressTarget(uint16_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X:%u", READ_ADDRESS, size);
    return text;
}

void Report(benchmark::State& state)
{
    state.counters["replies_per_s"] =
        benchmark::Counter(REPLIES_PER_ITERATION, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["round_trip_us"] = benchmark::Counter(
        REPLIES_PER_ITERATION * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Cli(benchmark::State& state, uint16_t size)
{
    const std::string& port = Simulator::Port();
    if (port.empty()) {
        state.SkipWithError("tavrin-sim did not start");
        return;
    }
    std::vector<std::string> argv = {std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli", "read", "--port", port};
    argv.insert(argv.end(), REPLIES_PER_ITERATION, AddressTarget(size));
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (auto _ : state) {
        const pid_t pid = Spawn(argv, devNull, devNull);
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tavrin-cli read failed");
            break;
        }
    }
    close(devNull);
    Report(state);
}

// Reads exactly count bytes, waiting as the CLI's receive thread does.
bool ReadExactly(int fd, uint8_t* out, size_t count)
{
    size_t got = 0;
    while (got < count) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t n = read(fd, out + got, count - got);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    return true;
}

void Baseline(benchmark::State& state, uint16_t size)
{
    const std::string& port = Simulator::Port();
    const int fd = port.empty() ? -1 : open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, READ_ADDRESS, request);
    std::vector<uint8_t> reply(static_cast<size_t>(size) + 4 + FRAME_OVERHEAD);
    for (auto _ : state) {
        for (int i = 0; i < REPLIES_PER_ITERATION; ++i) {
            if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
                !ReadExactly(fd, reply.data(), reply.size())) {
                state.SkipWithError("no reply");
                break;
            }
        }
        benchmark::DoNotOptimize(reply.data());
    }
    close(fd);
    Report(state);
}

}  // namespace

BENCHMARK_CAPTURE(Baseline, 4, 4)->Name("read4.baseline")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Cli, 4, 4)->Name("read4.cli")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Baseline, 508, 508)->Name("read508.baseline")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Cli, 508, 508)->Name("read508.cli")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();

// tavrin-cli watch's memory when its reader does not keep up:
//
//   watch_pipe.baseline      the watch writing to /dev/null
//   watch_pipe.never_read    the same watch with standard output a pipe that
//                            is held open and never read
//
// Each runs for TAVRIN_BENCH_PIPE_SECONDS (default 60) against tavrin-sim,
// sampling two 4 KiB ranges at 200 Hz (rows of 16 KiB). The time per
// iteration is the run's wall time; the counters are the resident memory
// half-way and at the end (rss_half_mib, rss_end_mib, rss_max_mib), its
// growth over the second half (rss_growth_mib), and the rows the watch
// reported dropped. The first half holds the fill of the bounded buffers
// (the sampler keeps 4096 samples an item, 16 MiB each here, full after
// about 20 s; the row queue's 4 MiB): after it, flat memory is 0 growth.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds()
{
    const char* text = std::getenv("TAVRIN_BENCH_PIPE_SECONDS");
    const double s = text ? std::atof(text) : 60;
    return s >= 10 ? s : 10;
}

// VmRSS of pid in MiB, -1 when it cannot be read.
double RssMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

pid_t Spawn(std::vector<std::string> args, int in, int out, int err)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct Sim {
    pid_t pid = -1;
    int stdinFd = -1;
    std::string port;
};

// tavrin-sim on the demo firmware, ending when its standard input does.
Sim StartSim()
{
    Sim sim;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return sim;
    const int null = open("/dev/null", O_WRONLY);
    sim.pid = Spawn({TAVRIN_BINARY_DIR "/sim/tavrin-sim", "--until-stdin-eof", TAVRIN_SOURCE_DIR "/firmware/demo.elf"},
                    in[0], out[1], null);
    close(null);
    close(in[0]);
    close(out[1]);
    sim.stdinFd = in[1];
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        sim.port += c;
    close(out[0]);
    return sim;
}

void StopSim(Sim& sim)
{
    close(sim.stdinFd);
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
}

void Run(benchmark::State& state, bool neverRead)
{
    const double seconds = Seconds();
    for (auto _ : state) {
        Sim sim = StartSim();
        if (sim.port.empty()) {
            state.SkipWithError("tavrin-sim did not start");
            return;
        }
        int out[2] = {-1, -1};
        if (neverRead && pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const int sink = neverRead ? out[1] : open("/dev/null", O_WRONLY);
        const std::string errPath = "/tmp/tavrin-bench-watch-pipe-" + std::to_string(getpid()) + ".txt";
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        const double started = Now();
        const pid_t cli = Spawn({TAVRIN_BINARY_DIR "/cli/tavrin-cli", "watch", "--port", sim.port, "--duration",
                                 std::to_string(seconds), "--rate", "200", "0x40000000:4096", "0x40001000:4096"},
                                null, sink, err);
        close(null);
        close(err);
        close(sink);
        double rssHalf = -1, rssEnd = -1, rssMax = 0;
        while (waitpid(cli, nullptr, WNOHANG) == 0) {
            const double rss = RssMiB(cli);
            if (rss > 0) {
                rssMax = rss > rssMax ? rss : rssMax;
                if (rssHalf < 0 && Now() - started >= seconds / 2)
                    rssHalf = rss;
                if (Now() - started < seconds)
                    rssEnd = rss;
            }
            usleep(100000);
        }
        const double wall = Now() - started;
        if (out[0] >= 0)
            close(out[0]);
        StopSim(sim);
        std::ifstream errText(errPath);
        const std::string text{std::istreambuf_iterator<char>(errText), std::istreambuf_iterator<char>()};
        std::remove(errPath.c_str());
        const size_t at = text.find(" rows dropped: ");
        double dropped = 0;
        if (at != std::string::npos) {
            const size_t line = text.rfind('\n', at) + 1;
            dropped = std::atof(text.c_str() + line + std::strlen("tavrin-cli watch: "));
        }
        state.SetIterationTime(wall);
        state.counters["rss_half_mib"] = rssHalf;
        state.counters["rss_end_mib"] = rssEnd;
        state.counters["rss_max_mib"] = rssMax;
        state.counters["rss_growth_mib"] = rssEnd - rssHalf;
        state.counters["rows_dropped"] = dropped;
    }
}

void BM_Baseline(benchmark::State& state)
{
    Run(state, false);
}

void BM_NeverRead(benchmark::State& state)
{
    Run(state, true);
}

}  // namespace

BENCHMARK(BM_Baseline)->Name("watch_pipe.baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NeverRead)->Name("watch_pipe.never_read")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

// tavrin-cli watch on an unpaced simulator, against the least a client can
// do on the same line: write a request, wait, read the reply, again. Each
// runs as a process of its own, one after the other, ROUNDS times, on one
// simulator:
//
//   unpaced_one.*     one 4-byte variable
//   unpaced_merged.*  16 4-byte variables 8 bytes apart, one 124-byte read
//
// .baseline is the bare loop (this program again, with --bare-loop);
// .connection a Connection reading the same range, each read submitted from
// the previous one's callback (--connection-loop): the link alone, without
// the sampler and the CSV; .cli the watch. The time is the median time per
// sample. Counters, each the min, median and max over the rounds of the
// per-round ratio to the bare loop run just before it: rate_ratio (samples
// per second; at least 0.95 wanted), cpu_ratio (processor time per sample,
// user and system, whole process; at most 1.2 wanted). rate_hz and
// cpu_us_per_sample are the medians of each.
//
//   syscalls_one.*, syscalls_merged.*
//       one more run of each under strace -f: port_calls_per_sample (calls
//       on the port's descriptor: write, poll and read; the bare loop needs
//       3), port_thread_other_calls_per_sample (every other call of the
//       thread that made most of those), output_calls_per_sample (writes to
//       standard output, the CSV's), other_calls_per_sample (everything
//       else, all threads), and strace_c_calls_per_sample, the total of
//       strace -f -c in a run of its own, which is also the time per
//       iteration (read as microseconds).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sim.h"
#include "link/connection.h"
#include "protocol/frame.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RAM = 0x20000000;
constexpr int ROUNDS = 5;
constexpr double RUN_SECONDS = 2.0;
constexpr double STRACE_SECONDS = 1.5;

struct Shape {
    const char* name;
    int variables;
    uint16_t span;  // the bare loop's read: what the watch's one merged read asks for
};
constexpr Shape ONE = {"one", 1, 4};
constexpr Shape MERGED = {"merged", 16, 124};

std::string g_self;  // this program, for --bare-loop

pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err)
{
    return SpawnProgram(args, in, out, err);
}

// The unpaced, frozen simulator of the whole run.
const std::string& SimulatorPort()
{
    static const std::string port = StartFrozenSimulator({});
    return port;
}

// What one child process did.
struct Run {
    bool ok = false;
    double samples = 0;
    double rateHz = 0;
    double cpuSeconds = 0;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs args with stdout to /dev/null and stderr captured; the child's
// processor time from wait4. Both the bare loop and the watch report on
// stderr: "N samples, R Hz" (the watch per target; the first is taken).
Run RunChild(const std::vector<std::string>& args)
{
    Run run;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return run;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = Spawn(args, null, null, err[1]);
    close(null);
    close(err[1]);
    run.err = ReadAll(err[0]);
    close(err[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    unsigned long long samples = 0;
    double rate = 0;
    const size_t at = run.err.find(" samples, ");
    if (at == std::string::npos)
        return run;
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(run.err[start - 1])))
        --start;
    if (std::sscanf(run.err.c_str() + start, "%llu samples, %lf Hz", &samples, &rate) != 2 || samples == 0)
        return run;
    run.samples = static_cast<double>(samples);
    run.rateHz = rate;
    run.ok = true;
    return run;
}

enum Program { BARE, CONNECTION, CLI, PROGRAMS };
const char* const PROGRAM_NAMES[PROGRAMS] = {"baseline", "connection", "cli"};

std::vector<std::string> Args(Program program, const Shape& shape, double seconds)
{
    if (program == BARE || program == CONNECTION)
        return {g_self, program == BARE ? "--bare-loop" : "--connection-loop", SimulatorPort(),
                std::to_string(shape.span), std::to_string(seconds)};
    std::vector<std::string> args = {std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli", "watch", "--port",
                                     SimulatorPort(), "--rate", "1000000", "--duration", std::to_string(seconds)};
    for (int i = 0; i < shape.variables; ++i) {
        char target[32];
        std::snprintf(target, sizeof target, "0x%08x:4", RAM + 8u * static_cast<uint32_t>(i));
        args.push_back(target);
    }
    return args;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void MinMedMax(benchmark::State& state, const std::string& name, const std::vector<double>& v)
{
    state.counters[name + "_min"] = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    state.counters[name + "_median"] = Median(v);
    state.counters[name + "_max"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The rounds are run once, by whichever case comes first, so that each run
// sits right beside the bare loop of its round.
struct Rounds {
    bool ok = false;
    std::vector<Run> runs[PROGRAMS];
};

const Rounds& Measure(const Shape& shape)
{
    static std::map<std::string, Rounds> done;
    auto found = done.find(shape.name);
    if (found != done.end())
        return found->second;
    Rounds& r = done[shape.name];
    if (SimulatorPort().empty())
        return r;
    RunChild(Args(BARE, shape, 0.2));  // the simulator and the caches warmed up
    for (int i = 0; i < ROUNDS; ++i) {
        for (int p = 0; p < PROGRAMS; ++p) {
            r.runs[p].push_back(RunChild(Args(static_cast<Program>(p), shape, RUN_SECONDS)));
            if (!r.runs[p].back().ok)
                return r;
        }
    }
    r.ok = true;
    return r;
}

// The time per iteration is the median time per sample, so that the table's
// ratio to the baseline is the inverse of rate_ratio's median.
void ReportRuns(benchmark::State& state, const Shape& shape, Program program)
{
    const Rounds& r = Measure(shape);
    if (!r.ok) {
        state.SkipWithError("a run failed (is the simulator built?)");
        return;
    }
    std::vector<double> rate, cpu, rateRatio, cpuRatio;
    const std::vector<Run>& bare = r.runs[BARE];
    for (size_t i = 0; i < bare.size(); ++i) {
        const Run& self = r.runs[program][i];
        rate.push_back(self.rateHz);
        cpu.push_back(1e6 * self.cpuSeconds / self.samples);
        rateRatio.push_back(self.rateHz / bare[i].rateHz);
        cpuRatio.push_back((self.cpuSeconds / self.samples) / (bare[i].cpuSeconds / bare[i].samples));
    }
    for (auto _ : state)
        state.SetIterationTime(1 / Median(rate));
    state.counters["rate_hz"] = Median(rate);
    state.counters["cpu_us_per_sample"] = Median(cpu);
    if (program != BARE) {
        MinMedMax(state, "rate_ratio", rateRatio);
        MinMedMax(state, "cpu_ratio", cpuRatio);
    }
}

// Calls seen in a full strace -f trace: on the port (the descriptor the
// port's path was opened as), the other calls of the threads that used the
// port, on standard output, and all others.
struct Calls {
    double port = 0, portThreadOther = 0, output = 0, other = 0;
};

bool CountTrace(const std::string& path, const std::string& port, Calls* calls)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::map<std::string, bool> portFd;   // descriptors of the port, as text
    std::map<std::string, bool> opening;  // threads inside an openat of the port
    std::map<std::string, double> otherBy;  // other calls by thread
    std::map<std::string, double> portBy;  // port calls by thread
    const std::regex call(R"(^(\d+)\s+([a-z_0-9]+)\((.*))");
    const std::regex resumed(R"(^(\d+)\s+<\.\.\. openat resumed>.*= (\d+)\s*$)");
    const std::regex opened(R"(= (\d+)\s*$)");
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, resumed)) {
            if (opening.erase(m[1]))
                portFd[m[2]] = true;
            continue;
        }
        if (line.find("resumed>") != std::string::npos || !std::regex_search(line, m, call))
            continue;
        any = true;
        const std::string pid = m[1];
        const std::string name = m[2];
        const std::string rest = m[3];
        if (name == "openat" && rest.find("\"" + port + "\"") != std::string::npos) {
            std::smatch fd;
            if (rest.find("<unfinished") != std::string::npos)
                opening[pid] = true;  // its result comes on a resumed line
            else if (std::regex_search(rest, fd, opened))
                portFd[fd[1]] = true;
            otherBy[pid] += 1;
            continue;
        }
        std::string first = rest.substr(0, rest.find_first_of(",)"));
        if (name == "poll" || name == "ppoll") {
            const size_t at = rest.find("fd=");
            first = at == std::string::npos ? "" : rest.substr(at + 3, rest.find_first_of(",}", at) - at - 3);
        }
        const bool io = name == "read" || name == "write" || name == "poll" || name == "ppoll";
        if (io && portFd.count(first)) {
            calls->port += 1;
            portBy[pid] += 1;
        } else if (name == "write" && first == "1") {
            calls->output += 1;
        } else {
            otherBy[pid] += 1;
        }
    }
    // The port's thread is the one that made most of the port's calls (a
    // watch's first request goes out from the sampler's thread).
    std::string portThread;
    for (const auto& [pid, count] : portBy) {
        if (portThread.empty() || count > portBy[portThread])
            portThread = pid;
    }
    for (const auto& [pid, count] : otherBy)
        (pid == portThread ? calls->portThreadOther : calls->other) += count;
    return any;
}

// strace -f -c's total of calls, from its table's "total" line.
double StraceTotal(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("total") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        // % time, seconds, usecs/call, calls, [errors,] "total"
        if (words.size() >= 5)
            return std::atof(words[3].c_str());
    }
    return -1;
}

// The time per iteration is strace -f -c's calls per sample, read as
// microseconds, so that the table's ratio to the baseline is their ratio.
void Syscalls(benchmark::State& state, const Shape& shape, Program which)
{
    if (SimulatorPort().empty()) {
        state.SkipWithError("no simulator");
        return;
    }
    const std::vector<std::string> program = Args(which, shape, STRACE_SECONDS);
    const std::string trace = "/tmp/tavrin-bench-strace-" + std::to_string(getpid()) + ".txt";
    std::vector<std::string> args = {"strace", "-f", "-qq", "-o", trace};
    args.insert(args.end(), program.begin(), program.end());
    const Run traced = RunChild(args);
    Calls calls;
    const bool counted = traced.ok && CountTrace(trace, SimulatorPort(), &calls);
    args = {"strace", "-f", "-c", "-o", trace};
    args.insert(args.end(), program.begin(), program.end());
    const Run summed = RunChild(args);
    const double total = summed.ok ? StraceTotal(trace) : -1;
    unlink(trace.c_str());
    if (!counted || total < 0) {
        state.SkipWithError("strace failed (is it installed?)");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(1e-6 * total / summed.samples);
    state.counters["samples"] = traced.samples;
    state.counters["port_calls_per_sample"] = calls.port / traced.samples;
    state.counters["port_thread_other_calls_per_sample"] = calls.portThreadOther / traced.samples;
    state.counters["output_calls_per_sample"] = calls.output / traced.samples;
    state.counters["other_calls_per_sample"] = calls.other / traced.samples;
    state.counters["strace_c_calls_per_sample"] = total / summed.samples;
}

// The bare loop as a process: round trips of size bytes at RAM for seconds,
// then "N samples, R Hz" on stderr, R counted from the first reply to the
// last, as the watch counts its own.
int BareLoopMain(const char* port, int size, double seconds)
{
    const int fd = open(port, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || size <= 0 || size > 1000)
        return 1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(static_cast<uint16_t>(size), RAM, request);
    const size_t want = static_cast<size_t>(size) + 4u + FRAME_OVERHEAD;
    uint8_t buffer[1024];
    unsigned long long samples = 0;
    Clock::time_point first, last;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request))
            return 1;
        for (size_t got = 0; got < want;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                return 1;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return 1;
            got += static_cast<size_t>(n);
        }
        last = Clock::now();
        if (samples++ == 0)
            first = last;
    }
    const double span = std::chrono::duration<double>(last - first).count();
    std::fprintf(stderr, "%llu samples, %.2f Hz\n", samples, span > 0 ? (samples - 1) / span : 0.0);
    return 0;
}

// The link alone: a Connection reading size bytes at RAM for seconds, each
// read submitted from the previous one's callback (on the connection's
// thread, as the sampler does, and with a callback as small as the
// sampler's, so that copying it allocates nothing); reports as the bare loop.
struct ConnectionLoop {
    Connection link;
    uint32_t size = 0;
    int64_t end = 0;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, failed = false;
    unsigned long long samples = 0;
    int64_t first = 0, last = 0;

    int32_t Next() { return link.SubmitRead(RAM, size, 1000, [this](const LinkResult& r) { OnRead(r); }); }
    void OnRead(const LinkResult& r)
    {
        const bool ok = r.status == LinkStatus::Ok;
        if (ok) {
            last = r.completedUs;
            if (samples++ == 0)
                first = last;
            if (last < end && Next() == 0)
                return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        failed = !ok || last < end;  // a read failed, or the next could not be submitted
        done = true;
        finished.notify_all();
    }
};

int ConnectionLoopMain(const char* port, int size, double seconds)
{
    if (size <= 0 || size > 1000)
        return 1;
    ConnectionLoop loop;
    LineSettings settings;
    settings.baudRate = 115200;
    if (loop.link.Open(port, settings) != 0)
        return 1;
    loop.size = static_cast<uint32_t>(size);
    loop.end = SteadyMicros() + static_cast<int64_t>(seconds * 1e6);
    if (loop.Next() != 0)
        return 1;
    {
        std::unique_lock<std::mutex> lock(loop.mutex);
        loop.finished.wait(lock, [&] { return loop.done; });
    }
    loop.link.Close();
    if (loop.failed)
        return 1;
    const double span = static_cast<double>(loop.last - loop.first) / 1e6;
    std::fprintf(stderr, "%llu samples, %.2f Hz\n", loop.samples, span > 0 ? (loop.samples - 1) / span : 0.0);
    return 0;
}

void Register(const Shape& shape)
{
    const std::string runs = std::string("unpaced_") + shape.name + ".";
    const std::string calls = std::string("syscalls_") + shape.name + ".";
    for (int p = 0; p < PROGRAMS; ++p) {
        const Program program = static_cast<Program>(p);
        benchmark::RegisterBenchmark((runs + PROGRAM_NAMES[p]).c_str(),
                                     [=](benchmark::State& s) { ReportRuns(s, shape, program); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (int p = 0; p < PROGRAMS; ++p) {
        const Program program = static_cast<Program>(p);
        benchmark::RegisterBenchmark((calls + PROGRAM_NAMES[p]).c_str(),
                                     [=](benchmark::State& s) { Syscalls(s, shape, program); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 5 && std::strcmp(argv[1], "--bare-loop") == 0)
        return BareLoopMain(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--connection-loop") == 0)
        return ConnectionLoopMain(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    Register(ONE);
    Register(MERGED);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The connection and the sampler against tavrin-sim on a pseudo-terminal.
//
// pacedRATE_one.*: reads of one 4-byte variable on a line paced at RATE
// baud (tavrin-sim --line-rate). baseline is the least a client can do on
// that line: write the 18-byte request, read the 18-byte reply, again, on one
// thread with no parsing. sampler is the Sampler asked for far more than the
// line carries. Both report rate_hz beside limit_hz, the half-duplex limit
// (36 bytes a read, 10 bits a byte), and of_limit, their ratio.
//
// pacedRATE_merged.*: 16 4-byte variables 8 bytes apart (a 124-byte span).
// baseline: the bare loop reading the span in one request; sampler: the
// Sampler on the 16 variables (the planner merges them into that one read);
// one_by_one: the same variables 64 bytes apart, so each is a read of its
// own. limit_hz is the merged read's limit (156 bytes a cycle).
//
// bare.*: unpaced; reads per second of the bare loop and of the Connection
// (each read submitted from the previous one's callback).
//
// pacing.*: the simulator's own timing. baseline: bare round trips (one
// 4-byte read) to the unpaced simulator, the pty's latency (mean, median,
// spread); pacedRATE: round trips at --line-rate RATE, each beside an
// unpaced one, giving the error a client sees (apparent_error_us: paced
// median less the line's time and the unpaced median), and the simulator's
// own report of how late its paced writes were (sim_late_*_us), which is
// the pacer's error without the pty's latency.
//
// barrier.*: what pairing costs. per_timeout: a request the simulator
// answers with a frame too large to accept (so it times out after
// BARRIER_TIMEOUT_MS) and then a good read, many times; reported beside the
// timeout itself and a clean round trip measured in the same run, so that
// barrier_us is what the barrier after each timeout adds. at_open: open plus
// the first answered read, as the Connection does it (its first request goes
// behind a barrier) and bare (open, raw mode, one round trip), interleaved.
//
// watch_cpu.*: processor share of one core over a few seconds at 1 kHz on a
// 921600-baud paced line: baseline a bare loop sleeping to each millisecond,
// cli a real tavrin-cli watch process.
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
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_sim.h"
#include "link/connection.h"
#include "link/sampler.h"
#include "protocol/frame.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RAM = 0x20000000;  // the demo firmware's RAM: readable everywhere we look

pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err = -1)
{
    return SpawnProgram(args, in, out, err);
}

// One simulator per line rate (0: unpaced) for the whole run, frozen.
const std::string& SimulatorPort(uint32_t lineRate)
{
    static std::map<uint32_t, std::string> ports;
    auto found = ports.find(lineRate);
    if (found == ports.end())
        found = ports
                    .emplace(lineRate, StartFrozenSimulator(lineRate ? std::vector<std::string>{"--line-rate",
                                                                                                std::to_string(lineRate)}
                                                                     : std::vector<std::string>{}))
                    .first;
    return found->second;
}

int OpenRaw(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// One request written, its whole reply read: the bare loop's step.
bool BareRoundTrip(int fd, uint32_t address, uint16_t size)
{
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, address, request);
    if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request))
        return false;
    size_t want = size + 4u + FRAME_OVERHEAD, got = 0;
    uint8_t buffer[1024];
    while (got < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

double LimitHz(uint32_t baud, uint32_t bytesPerCycle) { return baud / (bytesPerCycle * 10.0); }

void Report(benchmark::State& state, double count, double seconds, double limitHz)
{
    const double rate = count / seconds;
    state.counters["rate_hz"] = rate;
    if (limitHz > 0) {
        state.counters["limit_hz"] = limitHz;
        state.counters["of_limit"] = rate / limitHz;
    }
}

void BareLoop(benchmark::State& state, uint32_t lineRate, uint16_t size, int rounds, double limitHz)
{
    const int fd = OpenRaw(SimulatorPort(lineRate));
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    BareRoundTrip(fd, RAM, size);  // the line warmed up
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            if (!BareRoundTrip(fd, RAM, size)) {
                state.SkipWithError("no reply");
                break;
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    close(fd);
    Report(state, static_cast<double>(rounds) * state.iterations(), seconds, limitHz);
}

LineSettings At(uint32_t baud)
{
    LineSettings s;
    s.baudRate = baud ? baud : 115200;
    return s;
}

void SamplerRun(benchmark::State& state, uint32_t lineRate, const std::vector<WatchItem>& items, uint64_t cycles,
                double limitHz)
{
    Connection link;
    if (link.Open(SimulatorPort(lineRate).c_str(), At(lineRate)) != 0) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    double seconds = 0;
    uint64_t done = 0;
    for (auto _ : state) {
        Sampler sampler(link, items);
        sampler.Start();
        // Past the first cycles, measured from cycle to cycle.
        while (sampler.Cycles() < 3)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const uint64_t first = sampler.Cycles();
        const auto start = Clock::now();
        while (sampler.Cycles() < first + cycles)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const uint64_t last = sampler.Cycles();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        done += last - first;
        sampler.Stop();
        if (sampler.Stats(0).timeouts) {
            state.SkipWithError("timeouts");
            break;
        }
    }
    Report(state, static_cast<double>(done), seconds, limitHz);
}

std::vector<WatchItem> Spread(int count, uint32_t apart)
{
    std::vector<WatchItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back({std::string("v").append(std::to_string(i)), RAM + apart * static_cast<uint32_t>(i), 4, 1e6});
    return items;
}

void RegisterPaced(uint32_t baud)
{
    const std::string one = "paced" + std::to_string(baud) + "_one.";
    const std::string merged = "paced" + std::to_string(baud) + "_merged.";
    const int rounds = static_cast<int>(LimitHz(baud, 36) * 2);
    const int mergedRounds = static_cast<int>(LimitHz(baud, 156) * 2);
    benchmark::RegisterBenchmark((one + "baseline").c_str(), [=](benchmark::State& s) {
        BareLoop(s, baud, 4, rounds, LimitHz(baud, 36));
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((one + "sampler").c_str(), [=](benchmark::State& s) {
        SamplerRun(s, baud, Spread(1, 0), static_cast<uint64_t>(rounds), LimitHz(baud, 36));
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((merged + "baseline").c_str(), [=](benchmark::State& s) {
        BareLoop(s, baud, 124, mergedRounds, LimitHz(baud, 156));
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((merged + "sampler").c_str(), [=](benchmark::State& s) {
        SamplerRun(s, baud, Spread(16, 8), static_cast<uint64_t>(mergedRounds), LimitHz(baud, 156));
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((merged + "one_by_one").c_str(), [=](benchmark::State& s) {
        SamplerRun(s, baud, Spread(16, 64), static_cast<uint64_t>(mergedRounds / 8), LimitHz(baud, 156));
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

constexpr int BARE_ROUNDS = 20000;

void BM_BareBaseline(benchmark::State& state)
{
    BareLoop(state, 0, 4, BARE_ROUNDS, 0);
}
BENCHMARK(BM_BareBaseline)->Name("bare.baseline")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareConnection(benchmark::State& state)
{
    Connection link;
    if (link.Open(SimulatorPort(0).c_str(), At(0)) != 0) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable finished;
        int left = BARE_ROUNDS;
        int failed = 0;
        std::function<void(const LinkResult&)> next = [&](const LinkResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            failed += r.status != LinkStatus::Ok;
            if (--left > 0)
                link.SubmitRead(RAM, 4, 1000, next);
            else
                finished.notify_all();
        };
        const auto start = Clock::now();
        link.SubmitRead(RAM, 4, 1000, next);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return left == 0; });
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (failed)
            state.SkipWithError("failed reads");
    }
    Report(state, static_cast<double>(BARE_ROUNDS) * state.iterations(), seconds, 0);
}
BENCHMARK(BM_BareConnection)->Name("bare.connection")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A paced simulator of its own for the pacing cases, started with
// --pacing-report: at its end it says how late its own writes were against
// their times on the line, which no round trip through the pty can tell
// apart from the pty's latency.
struct ReportingSimulator {
    pid_t pid = -1;
    int stdinFd = -1;
    int stderrFd = -1;
    std::string port;

    bool Start(uint32_t lineRate)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return false;
        pid = Spawn({std::string(TAVRIN_BINARY_DIR) + "/sim/tavrin-sim", "--until-stdin-eof", "--tick-ms", "0",
                     "--pacing-report", "--line-rate", std::to_string(lineRate),
                     std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf"},
                    in[0], out[1], err[1]);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdinFd = in[1];
        stderrFd = err[0];
        FILE* f = fdopen(out[0], "r");
        char line[256];
        if (pid < 0 || !f || !std::fgets(line, sizeof line, f)) {
            if (f)
                fclose(f);
            return false;
        }
        fclose(f);
        port = line;
        while (!port.empty() && port.back() == '\n')
            port.pop_back();
        return true;
    }

    // Ends it and reads its report: the median, 99th percentile and largest
    // lateness of its writes, in microseconds.
    bool Finish(double* median, double* p99, double* largest)
    {
        close(stdinFd);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(stderrFd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        close(stderrFd);
        int status = 0;
        waitpid(pid, &status, 0);
        const size_t at = text.find("late by median");
        long long a = -1, b = -1, c = -1;
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, "late by median %lld us, 99th percentile %lld us, largest %lld us", &a,
                        &b, &c) != 3)
            return false;
        *median = static_cast<double>(a);
        *p99 = static_cast<double>(b);
        *largest = static_cast<double>(c);
        return true;
    }
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One timed bare round trip (a 4-byte read) on an idle line, in microseconds;
// negative when it failed.
double TimedRoundTrip(int fd)
{
    // Each request on an idle line, as a paced line's t0 restarts then.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    if (!BareRoundTrip(fd, RAM, 4))
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

constexpr int PACING_ROUNDS = 60;

// The pty's own latency: round trips to the unpaced simulator.
void BM_PacingBaseline(benchmark::State& state)
{
    const int fd = OpenRaw(SimulatorPort(0));
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    BareRoundTrip(fd, RAM, 4);
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < PACING_ROUNDS; ++i)
            times.push_back(TimedRoundTrip(fd));
    }
    close(fd);
    if (std::any_of(times.begin(), times.end(), [](double t) { return t < 0; })) {
        state.SkipWithError("no reply");
        return;
    }
    double sum = 0, squares = 0;
    for (double t : times) {
        sum += t;
        squares += t * t;
    }
    const double mean = sum / static_cast<double>(times.size());
    state.counters["latency_us"] = mean;
    state.counters["latency_median_us"] = Median(times);
    state.counters["jitter_us"] = std::sqrt(std::max(0.0, squares / static_cast<double>(times.size()) - mean * mean));
}
BENCHMARK(BM_PacingBaseline)->Name("pacing.baseline")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Round trips on a paced line, each beside one to the unpaced simulator so
// that both see the same load on the machine. apparent_error_us: the paced
// median less the line's time (36 bytes) and the unpaced median, what a
// client sees, the pty's latency spread included. sim_late_*_us: how late
// the paced simulator's own writes were against their times on the line, as
// it measured them itself: the pacer's error alone.
void PacingRun(benchmark::State& state, uint32_t lineRate)
{
    ReportingSimulator sim;
    if (!sim.Start(lineRate)) {
        state.SkipWithError("no paced simulator");
        return;
    }
    const int paced = OpenRaw(sim.port);
    const int bare = OpenRaw(SimulatorPort(0));
    std::vector<double> pacedTimes, bareTimes;
    if (paced >= 0 && bare >= 0) {
        BareRoundTrip(paced, RAM, 4);
        BareRoundTrip(bare, RAM, 4);
        for (auto _ : state) {
            for (int i = 0; i < PACING_ROUNDS; ++i) {
                pacedTimes.push_back(TimedRoundTrip(paced));
                bareTimes.push_back(TimedRoundTrip(bare));
            }
        }
    }
    if (paced >= 0)
        close(paced);
    if (bare >= 0)
        close(bare);
    double median = 0, p99 = 0, largest = 0;
    const bool reported = sim.Finish(&median, &p99, &largest);
    const auto failed = [](double t) { return t < 0; };
    if (pacedTimes.empty() || std::any_of(pacedTimes.begin(), pacedTimes.end(), failed) ||
        std::any_of(bareTimes.begin(), bareTimes.end(), failed)) {
        state.SkipWithError("no reply");
        return;
    }
    if (!reported) {
        state.SkipWithError("the simulator gave no pacing report");
        return;
    }
    const double lineUs = 36 * 10 * 1e6 / lineRate;
    state.counters["line_us"] = lineUs;
    state.counters["round_trip_median_us"] = Median(pacedTimes);
    state.counters["pty_latency_median_us"] = Median(bareTimes);
    state.counters["apparent_error_us"] = Median(pacedTimes) - lineUs - Median(bareTimes);
    state.counters["sim_late_median_us"] = median;
    state.counters["sim_late_p99_us"] = p99;
    state.counters["sim_late_max_us"] = largest;
}

void BM_Pacing9600(benchmark::State& state) { PacingRun(state, 9600); }
BENCHMARK(BM_Pacing9600)->Name("pacing.paced9600")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Pacing921600(benchmark::State& state) { PacingRun(state, 921600); }
BENCHMARK(BM_Pacing921600)->Name("pacing.paced921600")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr uint32_t BARRIER_TIMEOUT_MS = 20;
constexpr int BARRIER_ROUNDS = 100;

// One transaction, waited for; its result.
LinkResult Await(Connection& link, std::vector<LinkRequest> requests, uint32_t timeoutMs)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    LinkResult result;
    if (link.Submit(std::move(requests), timeoutMs, [&](const LinkResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            result = r;
            done = true;
            finished.notify_all();
        }) != 0)
        return {LinkStatus::PortClosed, {}, 0, 0};
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    return result;
}

void BM_BarrierPerTimeout(benchmark::State& state)
{
    Connection link;
    if (link.Open(SimulatorPort(0).c_str(), At(0)) != 0) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    // 600 bytes in one request: the simulator answers with one frame that
    // declares them all, which no reply may, so the request times out.
    LinkRequest unanswerable = ReadRequests(RAM, 4).front();
    uint8_t frame[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(600, RAM, frame);
    unanswerable.frame.assign(frame, frame + READ_REQUEST_SIZE);
    unanswerable.replyPayloadLength = 604;
    unanswerable.readSize = 600;
    std::vector<double> timeouts, after, clean;
    for (auto _ : state) {
        for (int i = 0; i < BARRIER_ROUNDS; ++i) {
            const LinkResult plain = Await(link, ReadRequests(RAM, 4), 1000);
            const LinkResult lost = Await(link, {unanswerable}, BARRIER_TIMEOUT_MS);
            const LinkResult next = Await(link, ReadRequests(RAM, 4), 1000);
            if (plain.status != LinkStatus::Ok || lost.status != LinkStatus::Timeout || next.status != LinkStatus::Ok) {
                state.SkipWithError("unexpected status");
                return;
            }
            clean.push_back(static_cast<double>(plain.completedUs - plain.sentUs));
            timeouts.push_back(static_cast<double>(lost.completedUs - lost.sentUs));
            after.push_back(static_cast<double>(next.completedUs - lost.completedUs));
        }
    }
    state.counters["timeout_us"] = Median(timeouts);
    state.counters["clean_round_trip_us"] = Median(clean);
    state.counters["next_reply_after_timeout_us"] = Median(after);
    state.counters["barrier_us"] = Median(after) - Median(clean);
    state.counters["barrier_of_timeout"] = (Median(after) - Median(clean)) / Median(timeouts);
    state.counters["barriers"] = static_cast<double>(link.Counters().barriers);
}
BENCHMARK(BM_BarrierPerTimeout)->Name("barrier.per_timeout")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BarrierAtOpen(benchmark::State& state)
{
    const std::string port = SimulatorPort(0);
    std::vector<double> bare, connection;
    for (auto _ : state) {
        for (int i = 0; i < BARRIER_ROUNDS; ++i) {
            auto start = Clock::now();
            const int fd = OpenRaw(port);
            const bool bareOk = fd >= 0 && BareRoundTrip(fd, RAM, 4);
            bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (fd >= 0)
                close(fd);
            start = Clock::now();
            Connection link;
            const bool opened = link.Open(port.c_str(), At(0)) == 0;
            const bool linkOk = opened && Await(link, ReadRequests(RAM, 4), 1000).status == LinkStatus::Ok;
            connection.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            link.Close();
            if (!bareOk || !linkOk) {
                state.SkipWithError("open or first read failed");
                return;
            }
        }
    }
    state.counters["bare_open_and_read_us"] = Median(bare);
    state.counters["connection_open_and_read_us"] = Median(connection);
    state.counters["added_us"] = Median(connection) - Median(bare);
}
BENCHMARK(BM_BarrierAtOpen)->Name("barrier.at_open")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr double CPU_SECONDS = 3;

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_WatchCpuBaseline(benchmark::State& state)
{
    const int fd = OpenRaw(SimulatorPort(921600));
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        const auto start = Clock::now();
        for (int k = 1; k <= static_cast<int>(CPU_SECONDS * 1000); ++k) {
            BareRoundTrip(fd, RAM, 4);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(k));
        }
        cpu += ThreadCpuSeconds() - before;
    }
    close(fd);
    state.counters["cpu_pct"] = 100 * cpu / (CPU_SECONDS * state.iterations());
}
BENCHMARK(BM_WatchCpuBaseline)->Name("watch_cpu.baseline")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WatchCpuCli(benchmark::State& state)
{
    const std::string port = SimulatorPort(921600);
    for (auto _ : state) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = Spawn({std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli", "watch", "--port", port, "--baud",
                                 "921600", "--rate", "1000", "--duration", std::to_string(CPU_SECONDS),
                                 "0x20000000:4"},
                                null, null, null);
        close(null);
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tavrin-cli watch failed");
            break;
        }
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        state.counters["cpu_pct"] = 100 * (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / CPU_SECONDS;
    }
}
BENCHMARK(BM_WatchCpuCli)->Name("watch_cpu.cli")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    RegisterPaced(115200);
    RegisterPaced(921600);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

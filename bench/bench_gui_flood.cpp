// The connected GUI under what a 921600-baud line can carry, on a real
// pseudo-terminal, with the target played by a child process (so that its
// processor time is not the GUI's). The line is paced as the real one would
// be: 921600 baud of 10-bit characters is 92,160 bytes a second.
//
//   gui_flood.baseline    a stream of 18-byte read-memory replies that nobody
//                         asked for, at the line's full rate (5,120 frames a
//                         second), drained by a bare read loop: the cost of
//                         taking the bytes in at all
//   gui_flood.unrequested the same stream into the connected GUI (the real
//                         main view: receive thread, hand-off, assembler, and
//                         whatever the view does with such frames)
//   gui_reads.baseline    double-click reads at the rate the paced line can
//                         carry one 18-byte request and its 18-byte reply
//                         (2,560 a second), the target answering each as soon
//                         as the line lets it, requested and counted by a bare
//                         loop on the port
//   gui_reads.double_click the same reads from double-clicks on a row of the
//                         symbol list of the connected GUI, each answer
//                         logged behind its request line
//   gui_reads.one_at_a_time the bare loop on the port again, but as the
//                         connection must go: the next request only once the
//                         reply before it is in. The pty's latency both ways
//                         comes on top of the line's time for every read, so
//                         this, not the line's rate, is the most that
//                         double-clicks (one read on the line at a time) can
//                         reach here
//
// Each case runs the stream for kMeasureSeconds after kWarmUpSeconds. The
// time per iteration is the processor time the measured process spent per
// second of stream (0.5 s is half a core), so the "vs baseline" column is
// the ratio of the two. Counters: cpu_pct (the same as a percentage of one
// core), frames_per_s or reads_per_s achieved, the backlog (frames sent but
// not yet taken in by the reader, or reads the line's schedule has called
// for that are not yet answered, in the log for the GUI) at its largest and
// at the end and its growth per second, and the resident memory at the start
// and end of the measurement and its growth per second (a least-squares
// slope over samples every 100 ms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "app/main_frame.h"
#include "app/tavrin_app.h"
#include "frames.h"
#include "pty_pair.h"
#include "view/tavrin_view.h"

namespace {

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;
constexpr double kFrameBytes = 18.0;
constexpr double kFramesPerSecond = kLineBytesPerSecond / kFrameBytes;  // 5,120
constexpr double kReadsPerSecond = kFramesPerSecond / 2.0;             // request + reply: 2,560
constexpr double kWarmUpSeconds = 0.5;
constexpr double kMeasureSeconds = 4.0;
constexpr int kMostClicksPerTick = 8;  // 8,000 a second at most: not the limit

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ResidentKb()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = x.size();
    if (n < 2)
        return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

// What the target child shares with the measuring process.
struct Shared {
    std::atomic<uint64_t> framesWritten{0};
    std::atomic<uint64_t> requestsRead{0};
};

Shared* MakeShared()
{
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : new (memory) Shared;
}

void SleepUntil(double when)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(when);
    t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// The target of the flood: unrequested read replies of 4 data bytes, written
// on a schedule of absolute times at the line's rate. When the port does not
// take them (its reader is behind), the line waits, as a real one would.
void FloodTarget(int master, Shared* shared)
{
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 256; ++i) {
        const Bytes frame = ReadReplyFrame({static_cast<uint8_t>(i), 0x5A, static_cast<uint8_t>(i * 7), 0x01});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const size_t framesInStream = 256;
    const double start = Now();
    uint64_t sent = 0;
    for (;;) {
        SleepUntil(Now() + 0.002);
        const uint64_t due = static_cast<uint64_t>((Now() - start) * kFramesPerSecond);
        while (sent < due) {
            const size_t at = static_cast<size_t>(sent % framesInStream) * 18;
            const size_t count = std::min<uint64_t>(due - sent, framesInStream - sent % framesInStream);
            const ssize_t n = write(master, stream.data() + at, count * 18);
            if (n <= 0) {
                pollfd room{master, POLLOUT, 0};
                poll(&room, 1, 100);
                continue;
            }
            // A short write leaves part of a frame: finish it before counting.
            size_t done = static_cast<size_t>(n);
            while (done % 18 != 0) {
                const ssize_t m = write(master, stream.data() + at + done, 18 - done % 18);
                if (m > 0)
                    done += static_cast<size_t>(m);
                else {
                    pollfd room{master, POLLOUT, 0};
                    poll(&room, 1, 100);
                }
            }
            sent += done / 18;
            shared->framesWritten.store(sent, std::memory_order_relaxed);
        }
    }
}

// The target of the reads: answers each 18-byte request with an 18-byte
// reply of 4 data bytes, each reply sent once the line has carried the one
// before it.
void ReadTarget(int master, Shared* shared)
{
    const Bytes reply = ReadReplyFrame({0x78, 0x56, 0x34, 0x12});
    const double replySeconds = kFrameBytes / kLineBytesPerSecond;
    std::deque<double> due;
    double lineFree = 0;
    size_t partial = 0;
    for (;;) {
        // Sleeps until the next reply is due (to the microsecond, not
        // spinning) or a request comes.
        double wait = 0.1;
        if (!due.empty())
            wait = std::max(0.0, due.front() - Now());
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait);
        timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
        pollfd fd{master, POLLIN, 0};
        ppoll(&fd, 1, &timeout, nullptr);
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            partial += static_cast<size_t>(n);
            for (; partial >= 18; partial -= 18) {
                // The request itself takes its line time to arrive.
                lineFree = std::max(lineFree, Now() + replySeconds) + replySeconds;
                due.push_back(lineFree);
                shared->requestsRead.fetch_add(1, std::memory_order_relaxed);
            }
        }
        while (!due.empty() && due.front() <= Now()) {
            if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                break;
            due.pop_front();
        }
    }
}

template <class Target>
pid_t StartTarget(int master, Shared* shared, Target target)
{
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        target(master, shared);
        _exit(0);
    }
    return child;
}

void StopTarget(pid_t child)
{
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// One measured window: cpu, memory samples and a backlog probe.
struct Window {
    double cpuStart = 0, wallStart = 0;
    std::vector<double> times, rss, backlog;

    void Begin()
    {
        cpuStart = ProcessCpuSeconds();
        wallStart = Now();
    }
    void Sample(double backlogNow)
    {
        times.push_back(Now() - wallStart);
        rss.push_back(ResidentKb());
        backlog.push_back(backlogNow);
    }
    void Report(benchmark::State& state, double done, const char* rateName)
    {
        const double wall = Now() - wallStart;
        const double cpu = ProcessCpuSeconds() - cpuStart;
        state.SetIterationTime(cpu / wall);
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters[rateName] = done / wall;
        state.counters["backlog_max"] = backlog.empty() ? 0 : *std::max_element(backlog.begin(), backlog.end());
        state.counters["backlog_end"] = backlog.empty() ? 0 : backlog.back();
        state.counters["backlog_growth_per_s"] = Slope(times, backlog);
        state.counters["rss_start_mb"] = rss.empty() ? 0 : rss.front() / 1024.0;
        state.counters["rss_end_mb"] = rss.empty() ? 0 : rss.back() / 1024.0;
        state.counters["rss_growth_kb_per_s"] = Slope(times, rss);
    }
};

// Runs the event loop for seconds, calling tick every millisecond and
// sample every 100 ms.
template <class Tick, class Sample>
void RunEventLoop(double seconds, Tick&& tick, Sample&& sample)
{
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, sample);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    ticker.start();
    sampler.start();
    loop.exec();
}

// The view connected to a fresh pty; the log emptied of earlier cases.
bool Connect(PtyPair& pty)
{
    CTavrinView* view = g_pView;
    QTextCursor all(view->m_log.document());
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    all.removeSelectedText();
    view->m_cbPort.setEditText(QString::fromStdString(pty.path));
    view->OnBnClickedOpen();
    return view->Connected();
}

void Disconnect()
{
    if (g_pView->Connected())
        g_pView->OnBnClickedOpen();
}

int LoggedLines()
{
    return g_pView->m_log.document()->blockCount() - 1;
}

void BM_FloodBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        PtyPair pty(PtyMode::Raw);
        Shared* shared = MakeShared();
        const int port = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (!shared || port < 0) {
            state.SkipWithError("cannot open the pty");
            return;
        }
        const pid_t target = StartTarget(pty.master, shared, FloodTarget);
        uint64_t received = 0;
        auto drain = [&](double until, Window* window) {
            double nextSample = Now();
            while (Now() < until) {
                pollfd fd{port, POLLIN, 0};
                poll(&fd, 1, 10);
                uint8_t buffer[1024];
                ssize_t n;
                while ((n = read(port, buffer, sizeof buffer)) > 0)
                    received += static_cast<uint64_t>(n);
                if (window && Now() >= nextSample) {
                    window->Sample(static_cast<double>(shared->framesWritten.load()) - static_cast<double>(received) / 18.0);
                    nextSample += 0.1;
                }
            }
        };
        drain(Now() + kWarmUpSeconds, nullptr);
        Window window;
        const uint64_t framesBefore = shared->framesWritten.load();
        window.Begin();
        drain(Now() + kMeasureSeconds, &window);
        window.Report(state, static_cast<double>(shared->framesWritten.load() - framesBefore), "frames_per_s");
        StopTarget(target);
        close(port);
    }
}

void BM_FloodGui(benchmark::State& state)
{
    for (auto _ : state) {
        PtyPair pty(PtyMode::Raw);
        Shared* shared = MakeShared();
        if (!shared || !Connect(pty)) {
            state.SkipWithError("cannot connect the view to the pty");
            return;
        }
        const pid_t target = StartTarget(pty.master, shared, FloodTarget);
        const int linesBefore = LoggedLines();
        RunEventLoop(kWarmUpSeconds, [] {}, [] {});
        Window window;
        const uint64_t framesBefore = shared->framesWritten.load();
        window.Begin();
        const uint64_t bytesBefore = g_pView->Link().Counters().bytesReceived;
        RunEventLoop(kMeasureSeconds, [] {}, [&] {
            // The backlog: frames sent that the connection has not taken in
            // yet. (None is shown: lines_logged counts any that were.)
            const double taken = static_cast<double>(g_pView->Link().Counters().bytesReceived - bytesBefore) / 18.0;
            window.Sample(static_cast<double>(shared->framesWritten.load() - framesBefore) - taken);
        });
        window.Report(state, static_cast<double>(shared->framesWritten.load() - framesBefore), "frames_per_s");
        state.counters["lines_logged"] = LoggedLines() - linesBefore;
        StopTarget(target);
        Disconnect();
    }
}

// The reads, issued on a schedule of absolute times at kReadsPerSecond.
struct Schedule {
    double start = Now();
    uint64_t issued = 0;
    uint64_t Due() const { return static_cast<uint64_t>((Now() - start) * kReadsPerSecond); }
};

void BM_ReadsBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        PtyPair pty(PtyMode::Raw);
        Shared* shared = MakeShared();
        const int port = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (!shared || port < 0) {
            state.SkipWithError("cannot open the pty");
            return;
        }
        const pid_t target = StartTarget(pty.master, shared, ReadTarget);
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(4, 0x20000000u, request);
        Schedule schedule;
        uint64_t answered = 0;
        size_t partial = 0;
        auto run = [&](double until, Window* window) {
            double nextSample = Now();
            while (Now() < until) {
                for (const uint64_t due = schedule.Due(); schedule.issued < due; ++schedule.issued)
                    (void)!write(port, request, sizeof request);
                pollfd fd{port, POLLIN, 0};
                poll(&fd, 1, 1);
                uint8_t buffer[1024];
                ssize_t n;
                while ((n = read(port, buffer, sizeof buffer)) > 0) {
                    partial += static_cast<size_t>(n);
                    answered += partial / 18;
                    partial %= 18;
                }
                if (window && Now() >= nextSample) {
                    window->Sample(static_cast<double>(schedule.Due()) - static_cast<double>(answered));
                    nextSample += 0.1;
                }
            }
        };
        run(Now() + kWarmUpSeconds, nullptr);
        Window window;
        const uint64_t answeredBefore = answered;
        window.Begin();
        run(Now() + kMeasureSeconds, &window);
        window.Report(state, static_cast<double>(answered - answeredBefore), "reads_per_s");
        StopTarget(target);
        close(port);
    }
}

// Requests one at a time, each written as soon as the reply before it is in,
// for as long as the schedule has one due; the backlog is what the schedule
// has called for beyond the replies.
void BM_ReadsOneAtATime(benchmark::State& state)
{
    for (auto _ : state) {
        PtyPair pty(PtyMode::Raw);
        Shared* shared = MakeShared();
        const int port = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (!shared || port < 0) {
            state.SkipWithError("cannot open the pty");
            return;
        }
        const pid_t target = StartTarget(pty.master, shared, ReadTarget);
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(4, 0x20000000u, request);
        Schedule schedule;
        uint64_t answered = 0;
        size_t partial = 0;
        bool onLine = false;
        auto run = [&](double until, Window* window) {
            double nextSample = Now();
            while (Now() < until) {
                if (!onLine && schedule.issued < schedule.Due()) {
                    (void)!write(port, request, sizeof request);
                    ++schedule.issued;
                    onLine = true;
                }
                pollfd fd{port, POLLIN, 0};
                poll(&fd, 1, 1);
                uint8_t buffer[1024];
                ssize_t n;
                while ((n = read(port, buffer, sizeof buffer)) > 0) {
                    partial += static_cast<size_t>(n);
                    if (partial >= 18)
                        onLine = false;
                    answered += partial / 18;
                    partial %= 18;
                }
                if (window && Now() >= nextSample) {
                    window->Sample(static_cast<double>(schedule.Due()) - static_cast<double>(answered));
                    nextSample += 0.1;
                }
            }
        };
        run(Now() + kWarmUpSeconds, nullptr);
        Window window;
        const uint64_t answeredBefore = answered;
        window.Begin();
        run(Now() + kMeasureSeconds, &window);
        window.Report(state, static_cast<double>(answered - answeredBefore), "reads_per_s");
        StopTarget(target);
        close(port);
    }
}

int RowOf(const char* name)
{
    SymbolListModel& rows = g_pView->SymbolModel();
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.NameText(row) == name)
            return row;
    return -1;
}

void BM_ReadsGui(benchmark::State& state)
{
    // The demo's symbols load in the background; the cases before this one
    // may have taken less time than that (a filter that skips them).
    QElapsedTimer loading;
    loading.start();
    while (g_pView->ElfLoader().Busy() && loading.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int row = RowOf("tick_count");
    if (row < 0) {
        state.SkipWithError("the demo firmware's tick_count is not in the symbol list");
        return;
    }
    for (auto _ : state) {
        PtyPair pty(PtyMode::Raw);
        Shared* shared = MakeShared();
        if (!shared || !Connect(pty)) {
            state.SkipWithError("cannot connect the view to the pty");
            return;
        }
        const pid_t target = StartTarget(pty.master, shared, ReadTarget);
        QTableView& list = g_pView->m_symbolList;
        const QModelIndex index = list.model()->index(row, 0);
        Schedule schedule;
        const int linesAtConnect = LoggedLines();
        // A few clicks per turn at most, so that a view that cannot keep up
        // still gets its turns (and the measurement its end); the reads it
        // falls behind by count in the backlog all the same.
        auto click = [&] {
            const uint64_t due = schedule.Due();
            for (int n = 0; n < kMostClicksPerTick && schedule.issued < due; ++n, ++schedule.issued)
                emit list.doubleClicked(index);
        };
        auto answered = [&] { return static_cast<double>(LoggedLines() - linesAtConnect); };
        RunEventLoop(kWarmUpSeconds, click, [] {});
        Window window;
        const double answeredBefore = answered();
        const uint64_t issuedBefore = schedule.issued;
        window.Begin();
        RunEventLoop(kMeasureSeconds, click,
                     [&] { window.Sample(static_cast<double>(schedule.Due()) - answered()); });
        window.Report(state, answered() - answeredBefore, "reads_per_s");
        state.counters["clicks_per_s"] =
            static_cast<double>(schedule.issued - issuedBefore) / kMeasureSeconds;
        StopTarget(target);
        Disconnect();
    }
}

}  // namespace

BENCHMARK(BM_FloodBaseline)->Name("gui_flood.baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodGui)->Name("gui_flood.unrequested")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsBaseline)->Name("gui_reads.baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsOneAtATime)->Name("gui_reads.one_at_a_time")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsGui)->Name("gui_reads.double_click")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/tavrin-bench-flood-config"));
    signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    CTavrinApp app;
    if (app.InitInstance(QSize(1024, 768)) != 0)
        return 1;
    g_pView->m_chooseElfFile = [](QWidget*) { return QString(); };
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    g_pView->LoadElfFile(QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The processor time of the GUI process while its Watch window samples the
// simulated demo target (a child process, so its time is not the GUI's) over
// a real pseudo-terminal:
//
//   watch_window_cpu.baseline
//       tavrin-cli watch sampling the same 16 targets at the same rates, to
//       a file: the cost of the sampling itself, without a window
//   watch_window_cpu.window_sampling
//       the Watch window sampling 16 variables at 62.5 Hz each, 1 kHz in
//       all, table and plot (all 16 plotted) on screen
//   watch_window_cpu.connected_idle
//       the window with the same 16 rows, the port open, nothing sampling
//
// Each case measures kMeasureSeconds after kWarmUpSeconds. The time per
// iteration is the processor time the measured process spent per second
// (0.25 s is a quarter of a core), so "vs baseline" is the ratio of the two.
// Counters: cpu_pct (the same as a percentage of one core) and
// samples_per_s, the samples that reached the measured process's values.
// Each case runs three times and the report shows the median: a busy machine
// makes single runs vary.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>

#include "link/connection.h"
#include "watch/watch_window.h"

namespace {

constexpr double kWarmUpSeconds = 1.0;
constexpr double kMeasureSeconds = 4.0;
constexpr double kRateHz = 1000.0 / 16.0;
const QString kDemo = QStringLiteral(TAVRIN_SOURCE_DIR "/firmware/demo.elf");

const QStringList kPaths = {
    "tick_count",  "uptime_seconds",   "loop_count", "led_state",     "operating_mode", "adc_raw",
    "sine_index",  "sine_value",       "temperature_c", "error_flags", "motor.rpm",     "motor.current_ma",
    "motor.state", "motor.duty",       "trace_head", "boot_signature",
};

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double SelfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// utime + stime of another process, from /proc; -1 when it cannot be read.
double ChildCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3,
    // utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The filled cells of a CSV written so far (a row being written may be cut).
double CsvSamples(const QString& file)
{
    QFile csv(file);
    if (!csv.open(QIODevice::ReadOnly))
        return 0;
    double cells = 0;
    bool header = true;
    while (!csv.atEnd()) {
        const QByteArray line = csv.readLine();
        if (!line.endsWith('\n'))
            break;
        if (header) {
            header = false;
            continue;
        }
        for (const QByteArray& cell : line.trimmed().split(',').mid(1))
            cells += !cell.isEmpty();
    }
    return cells;
}

void RunEventLoop(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The simulated demo target on a fresh pty; its path, empty on failure.
QString StartSim(QProcess* sim)
{
    sim->start(QStringLiteral(TAVRIN_BINARY_DIR "/sim/tavrin-sim"), {"--until-stdin-eof", kDemo});
    if (!sim->waitForStarted(5000) || !sim->waitForReadyRead(5000))
        return QString();
    return QString::fromLocal8Bit(sim->readLine()).trimmed();
}

void StopProcess(QProcess* process)
{
    process->closeWriteChannel();
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

uint64_t SamplesHeld(WatchWindow& window)
{
    uint64_t total = 0;
    for (int row = 0; row < window.Table().Count(); ++row)
        total += window.Table().RowAt(row).ring->TotalAppended();
    return total;
}

// A window with the 16 rows at kRateHz, all plotted; false when a path does
// not resolve.
bool SetUpWindow(WatchWindow& window)
{
    QString error;
    if (window.LoadElf(kDemo, &error) == -1)
        return false;
    window.AddPaths(kPaths);
    for (int row = 0; row < window.Table().Count(); ++row) {
        if (!window.Table().RowAt(row).resolved)
            return false;
        window.Table().SetRate(row, kRateHz);
        window.SetPlotted(row, true);
    }
    return true;
}

void Report(benchmark::State& state, double cpu, double wall, double samples)
{
    state.SetIterationTime(cpu / wall);
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["samples_per_s"] = samples / wall;
}

void BM_CliBaseline(benchmark::State& state)
{
    // The targets as the window resolves them, so both read the same bytes.
    WatchWindow window;
    if (!SetUpWindow(window)) {
        state.SkipWithError("a watched path does not resolve");
        return;
    }
    QStringList targets;
    for (int row = 0; row < window.Table().Count(); ++row) {
        const VariablePath& t = window.Table().RowAt(row).target;
        targets << QStringLiteral("0x%1:%2@%3").arg(t.address, 0, 16).arg(t.size).arg(kRateHz);
    }
    for (auto _ : state) {
        QProcess sim;
        const QString port = StartSim(&sim);
        if (port.isEmpty()) {
            state.SkipWithError("tavrin-sim did not start");
            return;
        }
        QProcess cli;
        const QString csv = QStringLiteral("/tmp/tavrin-bench-watch-cpu-%1.csv").arg(getpid());
        cli.start(QStringLiteral(TAVRIN_BINARY_DIR "/cli/tavrin-cli"),
                  QStringList{"watch", "--port", port, "--csv", csv, "--duration",
                              QString::number(kWarmUpSeconds + kMeasureSeconds + 5)} +
                      targets);
        if (!cli.waitForStarted(5000)) {
            state.SkipWithError("tavrin-cli did not start");
            StopProcess(&sim);
            return;
        }
        RunEventLoop(kWarmUpSeconds);
        const double cpu0 = ChildCpuSeconds(cli.processId());
        const double wall0 = Now();
        const double samples0 = CsvSamples(csv);
        RunEventLoop(kMeasureSeconds);
        const double cpu1 = ChildCpuSeconds(cli.processId());
        const double wall = Now() - wall0;
        const double samples1 = CsvSamples(csv);
        StopProcess(&cli);
        StopProcess(&sim);
        QFile::remove(csv);
        if (cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("the watch ended early");
            return;
        }
        Report(state, cpu1 - cpu0, wall, samples1 - samples0);
    }
}

void MeasureWindow(benchmark::State& state, bool sampling)
{
    for (auto _ : state) {
        QProcess sim;
        const QString port = StartSim(&sim);
        if (port.isEmpty()) {
            state.SkipWithError("tavrin-sim did not start");
            return;
        }
        Connection link;
        if (link.Open(port.toLocal8Bit().constData(), LineSettings{}) == -1) {
            state.SkipWithError("cannot open the simulator's port");
            StopProcess(&sim);
            return;
        }
        {
            WatchWindow window;
            window.show();
            window.SetConnection(&link);
            QString error;
            if (!SetUpWindow(window) || (sampling && window.StartSampling(&error) == -1)) {
                state.SkipWithError("the window cannot sample");
                link.Close();
                StopProcess(&sim);
                return;
            }
            RunEventLoop(kWarmUpSeconds);
            const double cpu0 = SelfCpuSeconds();
            const double wall0 = Now();
            const uint64_t samples0 = SamplesHeld(window);
            RunEventLoop(kMeasureSeconds);
            const double cpu = SelfCpuSeconds() - cpu0;
            const double wall = Now() - wall0;
            Report(state, cpu, wall, static_cast<double>(SamplesHeld(window) - samples0));
            window.StopSampling();
        }
        link.Close();
        StopProcess(&sim);
    }
}

void BM_WindowSampling(benchmark::State& state)
{
    MeasureWindow(state, true);
}

void BM_ConnectedIdle(benchmark::State& state)
{
    MeasureWindow(state, false);
}

}  // namespace

BENCHMARK(BM_CliBaseline)->Name("watch_window_cpu.baseline")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSampling)->Name("watch_window_cpu.window_sampling")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectedIdle)->Name("watch_window_cpu.connected_idle")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/tavrin-bench-watch-cpu-config"));
    signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// tavrin-cli vars on a generated firmware of 250 units and 25,000 struct
// globals (DWARF 5, built by arm-none-eabi-gcc, about 21 MB and 1.2M rows),
// beside the tools that read the same debug information:
//
//   vars_pahole.baseline     pahole FILE (every struct, spelt out)
//   vars_pahole.tavrin_cli   tavrin-cli vars FILE
//   vars_gdb.baseline        gdb-multiarch -nx -batch -ex 'info variables' FILE
//   vars_gdb.tavrin_cli      tavrin-cli vars FILE
//   vars_pattern.baseline    tavrin-cli vars FILE
//   vars_pattern.top_level   tavrin-cli vars FILE _var42   (one global in 100)
//   vars_pattern.member      tavrin-cli vars FILE gain3    (one member of each)
//   vars_growth.baseline     tavrin-cli vars FILE
//   vars_growth.units_x4     tavrin-cli vars on the same firmware with 1,000 units
//
// The commands of a group run in turn within each round (the order rotating
// from round to round), so that a busy machine weighs on all of them alike;
// each row's time is the median over the rounds (5, or 3 beside gdb), with
// min_s and max_s beside it. Output goes to /dev/null. Counters: peak_MiB, the command's peak
// resident memory (ru_maxrss), peak_per_file its ratio to the file's size,
// and rows, the lines tavrin-cli printed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "debuginfo_firmware.h"

namespace {

constexpr int kRounds = 5;
constexpr int kGdbRounds = 3;  // gdb takes half a minute a run
constexpr int kUnits = 250;
constexpr int kPerUnit = 100;

struct Sample {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs argv with standard output to outPath (or /dev/null), standard error
// to /dev/null; the wall time and the peak resident memory of the child.
Sample Run(const std::vector<std::string>& argv, const char* outPath = "/dev/null")
{
    Sample s;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return s;
    if (pid == 0) {
        const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return s;
    const auto end = std::chrono::steady_clock::now();
    s.seconds = std::chrono::duration<double>(end - start).count();
    s.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

std::string Cli()
{
    return std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli";
}

const std::string& Firmware(int units, std::string* error)
{
    static std::map<int, std::string> paths, errors;
    if (!paths.count(units))
        paths[units] = BuildDebugFirmware(std::string(TAVRIN_BINARY_DIR) + "/bench", units, kPerUnit, &errors[units]);
    *error = errors[units];
    return paths[units];
}

double FileMiB(const std::string& path)
{
    return static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

size_t Lines(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    size_t n = 0;
    char buffer[1 << 16];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        n += static_cast<size_t>(std::count(buffer, buffer + got, '\n'));
    std::fclose(f);
    return n;
}

struct Figures {
    std::vector<double> seconds;
    double peakMiB = 0;
    double fileMiB = 0;
    size_t rows = 0;
    std::string error;
};

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::string file;
    bool countRows = false;
};

// Every command of a group once per round, in turn.
std::map<std::string, Figures> Interleaved(const std::vector<Command>& commands, int rounds)
{
    std::map<std::string, Figures> out;
    for (const Command& c : commands) {
        out[c.name].fileMiB = FileMiB(c.file);
        if (c.countRows) {
            const std::string rows = std::string(TAVRIN_BINARY_DIR) + "/bench/vars_rows.txt";
            if (Run(c.argv, rows.c_str()).ok)
                out[c.name].rows = Lines(rows);
            std::filesystem::remove(rows);
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < commands.size(); ++k) {
            const Command& c = commands[(k + static_cast<size_t>(round)) % commands.size()];
            Figures& f = out[c.name];
            const Sample s = Run(c.argv);
            if (!s.ok) {
                f.error = "failed: " + c.argv[0];
                continue;
            }
            f.seconds.push_back(s.seconds);
            f.peakMiB = std::max(f.peakMiB, s.peakMiB);
        }
    }
    return out;
}

void Report(benchmark::State& state, const Figures& f)
{
    if (!f.error.empty() || f.seconds.empty()) {
        state.SkipWithError(f.error.empty() ? "no runs" : f.error.c_str());
        return;
    }
    std::vector<double> sorted = f.seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (auto _ : state)
        state.SetIterationTime(median);
    state.counters["min_s"] = sorted.front();
    state.counters["max_s"] = sorted.back();
    state.counters["rounds"] = static_cast<double>(sorted.size());
    state.counters["peak_MiB"] = f.peakMiB;
    state.counters["peak_per_file"] = f.peakMiB / f.fileMiB;
    state.counters["file_MiB"] = f.fileMiB;
    if (f.rows)
        state.counters["rows"] = static_cast<double>(f.rows);
}

using Group = std::map<std::string, Figures>;

// A group is measured when its first row runs; the other rows report it.
const Group& Measured(const std::string& group, std::string* error)
{
    static std::map<std::string, Group> groups;
    static std::map<std::string, std::string> errors;
    if (!groups.count(group)) {
        std::string why;
        const std::string& file = Firmware(kUnits, &why);
        std::vector<Command> commands;
        if (!file.empty()) {
            const std::vector<std::string> vars = {Cli(), "vars", file};
            if (group == "vars_pahole") {
                commands = {{"baseline", {"pahole", file}, file}, {"tavrin_cli", vars, file, true}};
            } else if (group == "vars_gdb") {
                commands = {{"baseline", {"gdb-multiarch", "-nx", "-batch", "-ex", "info variables", file}, file},
                            {"tavrin_cli", vars, file, true}};
            } else if (group == "vars_pattern") {
                commands = {{"baseline", vars, file, true},
                            {"top_level", {Cli(), "vars", file, "_var42"}, file, true},
                            {"member", {Cli(), "vars", file, "gain3"}, file, true}};
            } else if (group == "vars_growth") {
                const std::string& large = Firmware(kUnits * 4, &why);
                if (!large.empty())
                    commands = {{"baseline", vars, file, true}, {"units_x4", {Cli(), "vars", large}, large, true}};
            }
        }
        errors[group] = why;
        groups[group] = commands.empty() ? Group{} : Interleaved(commands, group == "vars_gdb" ? kGdbRounds : kRounds);
    }
    *error = errors[group];
    return groups[group];
}

void Case(benchmark::State& state, const std::string& group, const std::string& name)
{
    std::string error;
    const Group& g = Measured(group, &error);
    const auto it = g.find(name);
    if (it == g.end()) {
        state.SkipWithError(error.empty() ? "not measured" : error.c_str());
        return;
    }
    Report(state, it->second);
}

void Register(const std::string& group, const std::string& name)
{
    benchmark::RegisterBenchmark((group + "." + name).c_str(),
                                 [group, name](benchmark::State& state) { Case(state, group, name); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv)
{
    Register("vars_pahole", "baseline");
    Register("vars_pahole", "tavrin_cli");
    Register("vars_gdb", "baseline");
    Register("vars_gdb", "tavrin_cli");
    Register("vars_pattern", "baseline");
    Register("vars_pattern", "top_level");
    Register("vars_pattern", "member");
    Register("vars_growth", "baseline");
    Register("vars_growth", "units_x4");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

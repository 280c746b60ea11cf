// ELF symbol source on generated files of 100k, 1M and 4M sized symbols,
// with firmware-like names (long shared prefixes, C and mangled C++) and
// with short random ones. For each file:
//   symbols_<kind>_<n>.baseline     nm -S FILE >/dev/null (binutils: reads, sorts by name, prints)
//   symbols_<kind>_<n>.llvm_nm      llvm-nm -S FILE >/dev/null
//   symbols_<kind>_<n>.tavrin_cli   tavrin-cli symbols FILE >/dev/null
//   load_<kind>_<n>.rows            LoadElfSymbols into an empty row store, in
//                                   process, with the peak resident memory it adds
// Each command's peak resident memory is its own (wait4's ru_maxrss);
// peak_per_file divides it by the file's size. At 4M, growth_from_1M is the
// time at 4M over the same case's time at 1M of this run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "elf/symbol_rows.h"
#include "elf_symbol_file.h"

namespace {

struct Input {
    SymbolNames names;
    uint32_t count;
    const char* label;  // in the benchmark's name
};

const Input kInputs[] = {
    {SymbolNames::Firmware, 100000, "firmware_100k"}, {SymbolNames::Firmware, 1000000, "firmware_1M"},
    {SymbolNames::Firmware, 4000000, "firmware_4M"},  {SymbolNames::Random, 100000, "random_100k"},
    {SymbolNames::Random, 1000000, "random_1M"},      {SymbolNames::Random, 4000000, "random_4M"},
};

const std::string& FileFor(const Input& input)
{
    static std::map<std::string, std::string> files;
    auto found = files.find(input.label);
    if (found == files.end())
        found = files.emplace(input.label, SymbolElfFile(std::string(TAVRIN_BINARY_DIR) + "/bench", input.count,
                                                         input.names))
                    .first;
    return found->second;
}

double MegabytesOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024.0 * 1024.0) : 0;
}

// Seconds of each "<label>.<case>" measured so far, for the growth figure.
std::map<std::string, double>& Measured()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

void NoteGrowth(benchmark::State& state, const Input& input, const std::string& which, double seconds)
{
    Measured()[std::string(input.label) + "." + which] = seconds;
    if (input.count != 4000000)
        return;
    std::string oneMillion = input.label;
    oneMillion.replace(oneMillion.find("4M"), 2, "1M");
    const auto at = Measured().find(oneMillion + "." + which);
    if (at != Measured().end() && at->second > 0)
        state.counters["growth_from_1M"] = seconds / at->second;
}

// Runs argv with its output to /dev/null; returns the exit status (-1 when
// it could not run) and the child's peak resident memory in kB.
int RunQuietly(const std::vector<std::string>& argv, long* peakKilobytes)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return -1;
    *peakKilobytes = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TimeCommand(benchmark::State& state, const Input& input, const std::string& which,
                 const std::vector<std::string>& command)
{
    const std::string& file = FileFor(input);
    if (file.empty()) {
        state.SkipWithError("cannot write the ELF file");
        return;
    }
    std::vector<std::string> argv = command;
    argv.push_back(file);
    long peak = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        long runPeak = 0;
        const int status = RunQuietly(argv, &runPeak);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (status != 0) {
            state.SkipWithError(("failed: " + argv[0]).c_str());
            return;
        }
        state.SetIterationTime(took.count());
        total += took.count();
        peak = std::max(peak, runPeak);
    }
    state.counters["symbols"] = input.count;
    state.counters["file_MiB"] = MegabytesOf(file);
    state.counters["peak_MiB"] = peak / 1024.0;
    state.counters["peak_per_file"] = peak / 1024.0 / MegabytesOf(file);
    NoteGrowth(state, input, which, total / static_cast<double>(state.iterations()));
}

// kB value of one field of /proc/self/status, or -1.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Resets the peak resident set size to the current one (Linux clear_refs 5).
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

void LoadIntoRows(benchmark::State& state, const Input& input)
{
    const std::string& path = FileFor(input);
    if (path.empty()) {
        state.SkipWithError("cannot write the ELF file");
        return;
    }
    double peakMiB = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool reset = ResetPeak();
        const long before = StatusKilobytes("VmRSS:");
        state.ResumeTiming();
        {
            SymbolRows store;
            ElfLoadResult reason;
            if (LoadElfSymbols(store, path.c_str(), &reason) != 0) {
                state.SkipWithError(ElfLoadResultText(reason));
                return;
            }
            rows = store.Count();
            state.PauseTiming();
            const long peak = StatusKilobytes("VmHWM:");
            if (reset && before > 0 && peak > 0)
                peakMiB = std::max(peakMiB, (peak - before) / 1024.0);
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = rows;
    state.counters["file_MiB"] = MegabytesOf(path);
    state.counters["peak_MiB"] = peakMiB;
    state.counters["peak_per_file"] = peakMiB / MegabytesOf(path);
}

void RegisterAll()
{
    const std::string cli = std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli";
    for (const Input& input : kInputs) {
        const std::string group = std::string("symbols_") + input.label;
        const int iterations = input.count >= 4000000 ? 2 : 3;
        const struct {
            const char* which;
            std::vector<std::string> command;
        } tools[] = {
            {"baseline", {"nm", "-S"}},
            {"llvm_nm", {"llvm-nm", "-S"}},
            {"tavrin_cli", {cli, "symbols"}},
        };
        for (const auto& tool : tools) {
            benchmark::RegisterBenchmark((group + "." + tool.which).c_str(),
                                         [input, which = std::string(tool.which), command = tool.command](
                                             benchmark::State& state) { TimeCommand(state, input, which, command); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
        benchmark::RegisterBenchmark((std::string("load_") + input.label + ".rows").c_str(),
                                     [input](benchmark::State& state) { LoadIntoRows(state, input); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ELF symbol source on a generated file of 1,000,000 sized symbols:
//   symbols_1M.baseline     nm -S FILE >/dev/null (binutils: reads, sorts by name, prints)
//   symbols_1M.tavrin_cli   tavrin-cli symbols FILE >/dev/null
//   load_1M.rows            LoadElfSymbols into an empty row store, in process,
//                           with the peak resident memory it adds (mapping included)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "elf/symbol_rows.h"
#include "elf_symbol_file.h"

namespace {

constexpr uint32_t kSymbols = 1000000;

const std::string& SymbolFile()
{
    static const std::string path = [] {
        const std::string p = std::string(TAVRIN_BINARY_DIR) + "/bench/elf_1M_symbols.elf";
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || st.st_size == 0)
            WriteSymbolElf(p, kSymbols, 12345);
        return p;
    }();
    return path;
}

double FileMegabytes()
{
    return static_cast<double>(std::filesystem::file_size(SymbolFile())) / (1024.0 * 1024.0);
}

void TimeCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["symbols"] = kSymbols;
    state.counters["file_MiB"] = FileMegabytes();
}

void NmBaseline(benchmark::State& state)
{
    TimeCommand(state, "nm -S '" + SymbolFile() + "' >/dev/null");
}

void TavrinCliSymbols(benchmark::State& state)
{
    TimeCommand(state, "'" + std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli' symbols '" + SymbolFile() +
                           "' >/dev/null");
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

void LoadIntoRows(benchmark::State& state)
{
    const std::string& path = SymbolFile();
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
    state.counters["file_MiB"] = FileMegabytes();
    state.counters["peak_MiB"] = peakMiB;
    state.counters["peak_per_file"] = peakMiB / FileMegabytes();
}

}  // namespace

BENCHMARK(NmBaseline)->Name("symbols_1M.baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavrinCliSymbols)->Name("symbols_1M.tavrin_cli")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoadIntoRows)->Name("load_1M.rows")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

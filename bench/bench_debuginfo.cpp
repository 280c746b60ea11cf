// The debug-information index on a generated firmware of 250 units and
// 25,000 struct globals (DWARF 5, built by arm-none-eabi-gcc):
//   index_25k.baseline    gdb-multiarch -batch -ex 'info variables' FILE >/dev/null
//   index_25k.load        DebugInfo::Load in process, with the peak resident
//                         memory it adds (the file's mapping included)
//   index_25k.tavrin_cli  tavrin-cli vars FILE >/dev/null (every leaf, sorted)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "debuginfo/debug_info.h"
#include "debuginfo_firmware.h"
#include "elf/elf_image.h"

namespace {

// Three benchmarks share one generated firmware file, which the first of them to run builds and
// the others reuse. Two run an external command through the shell and report wall-clock time
// themselves; the third loads the index in process under the library's own timer, pausing it
// around the memory readings. If the file can't be built, each benchmark skips with the builder's
// message.
constexpr int kUnits = 250;
constexpr int kPerUnit = 100;

const std::string& Firmware(std::string* error)
{
    // Both statics are set on the first call only, so the build runs once per process. The message
    // is kept beside the path, so later callers also get the reason for an empty path.
    static std::string why;
    static const std::string path =
        BuildDebugFirmware(std::string(TAVRIN_BINARY_DIR) + "/bench", kUnits, kPerUnit, &why);
    *error = why;
    return path;
}

double FileMegabytes(const std::string& path)
{
    return static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

void TimeCommand(benchmark::State& state, const std::string& program)
{
    std::string error;
    const std::string& file = Firmware(&error);
    if (file.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The quotes cover only the file; program arrives as shell text with its own options and
    // quoting. The measured time therefore includes starting the shell.
    const std::string command = program + " '" + file + "' >/dev/null";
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
    state.counters["file_MiB"] = FileMegabytes(file);
}

void GdbBaseline(benchmark::State& state)
{
    TimeCommand(state, "gdb-multiarch -nx -batch -ex 'info variables'");
}

void TavrinCliVars(benchmark::State& state)
{
    TimeCommand(state, "'" + std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli' vars");
}

// The field name must include its colon: for "VmRSS:" n is 6, parsing starts at index 7, and
// strtol skips the padding and stops before "kB". Returns -1 when no line matches.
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

bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The flush forces the write out here, so a refusal by the kernel shows in the result.
    return static_cast<bool>(clear.flush());
}

void LoadIndex(benchmark::State& state)
{
    std::string error;
    const std::string& file = Firmware(&error);
    if (file.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    double peakMiB = 0;
    size_t variables = 0, types = 0, warnings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool reset = ResetPeak();
        // Read after the reset, so the later high-water mark less this value is what the load
        // added.
        const long before = StatusKilobytes("VmRSS:");
        state.ResumeTiming();
        {
            ElfImage elf;
            if (OpenElfFile(&elf, file.c_str()) != 0) {
                state.SkipWithError("cannot open the firmware");
                return;
            }
            DebugInfo info;
            info.SetWarningSink([&warnings](const DebugWarning&) { ++warnings; });
            if (info.Load(elf.base, elf.fileSize) != 0) {
                state.SkipWithError("the index refused the firmware");
                return;
            }
            variables = info.Variables().size();
            types = info.Types().Count();
            state.PauseTiming();
            const long peak = StatusKilobytes("VmHWM:");
            // Without a successful reset, the mark could date from earlier work, so the figure
            // stays 0. Growth of 51200 kB gives 50 MiB, and the largest iteration is kept.
            if (reset && before > 0 && peak > 0)
                peakMiB = std::max(peakMiB, (peak - before) / 1024.0);
            // The timer resumes before the scope closes, so destroying the index and then the ELF
            // image counts as load time.
            state.ResumeTiming();
        }
    }
    state.counters["variables"] = static_cast<double>(variables);
    state.counters["types"] = static_cast<double>(types);
    state.counters["warnings"] = static_cast<double>(warnings);
    state.counters["file_MiB"] = FileMegabytes(file);
    state.counters["peak_MiB"] = peakMiB;
    state.counters["peak_per_file"] = peakMiB / FileMegabytes(file);
}

}  // namespace

BENCHMARK(GdbBaseline)->Name("index_25k.baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LoadIndex)->Name("index_25k.load")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavrinCliVars)->Name("index_25k.tavrin_cli")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

// The desktop program started with a big ELF file on its command line, as
// `tavrin FILE` does, against the load that the command-line tool runs on
// the same file (firmware-like names, 1M and 4M sized symbols):
//
//   gui_load_<n>.baseline       LoadElfSymbols into an empty row store, in
//                               process: the command-line tool's load
//                               without its printing
//   gui_load_<n>.cli_symbols    tavrin-cli symbols FILE >/dev/null, whole
//   gui_load_<n>.window_mapped  from the start of InitInstance until the
//                               main window is exposed (mapped_s: seconds)
//   gui_load_<n>.list_filled    from the same start until the symbol list
//                               holds every row and has been drawn once
//
// Each iteration starts a fresh application object, so every load meets an
// empty list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_frame.h"
#include "app/tavrin_app.h"
#include "elf/symbol_rows.h"
#include "elf_symbol_file.h"
#include "view/tavrin_view.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& FileOf(uint32_t symbols)
{
    static std::string files[2];
    std::string& file = files[symbols >= 4000000 ? 1 : 0];
    if (file.empty())
        file = SymbolElfFile(std::string(TAVRIN_BINARY_DIR) + "/bench", symbols, SymbolNames::Firmware);
    return file;
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void StoreLoad(benchmark::State& state, uint32_t symbols)
{
    const std::string& file = FileOf(symbols);
    int rows = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        SymbolRows store;
        ElfLoadResult reason;
        if (LoadElfSymbols(store, file.c_str(), &reason) != 0) {
            state.SkipWithError(ElfLoadResultText(reason));
            return;
        }
        rows = store.Count();
        state.SetIterationTime(Seconds(begin, Clock::now()));
    }
    state.counters["rows"] = rows;
}

void CliSymbols(benchmark::State& state, uint32_t symbols)
{
    const std::string command =
        "'" + std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli' symbols '" + FileOf(symbols) + "' >/dev/null";
    for (auto _ : state) {
        const auto begin = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(Seconds(begin, Clock::now()));
    }
}

// One start-up with the file; returns false when the program did not start.
bool StartWithFile(const std::string& file, double* mapped, double* filled, int* rows)
{
    const auto begin = Clock::now();
    auto app = std::make_unique<CTavrinApp>();
    CommandLineInfo commandLine;
    commandLine.files = {QString::fromStdString(file)};
    if (app->InitInstance(QSize(1024, 768), commandLine) != 0)
        return false;
    CMainFrame* frame = app->MainFrame();
    CTavrinView* view = frame->View();
    while (!frame->windowHandle() || !frame->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    *mapped = Seconds(begin, Clock::now());
    while (view->ElfLoader().Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    view->m_symbolList.viewport()->repaint();
    *filled = Seconds(begin, Clock::now());
    *rows = view->SymbolModel().rowCount();
    return true;
}

void GuiStart(benchmark::State& state, uint32_t symbols, bool untilFilled)
{
    const std::string& file = FileOf(symbols);
    double mappedWorst = 0;
    int rows = 0;
    for (auto _ : state) {
        double mapped = 0, filled = 0;
        if (!StartWithFile(file, &mapped, &filled, &rows)) {
            state.SkipWithError("the program did not start");
            return;
        }
        state.SetIterationTime(untilFilled ? filled : mapped);
        mappedWorst = std::max(mappedWorst, mapped);
    }
    state.counters["rows"] = rows;
    state.counters["mapped_s"] = mappedWorst;
}

void Register(uint32_t symbols, const char* label)
{
    const std::string group = std::string("gui_load_") + label;
    benchmark::RegisterBenchmark((group + ".baseline").c_str(), [symbols](benchmark::State& s) { StoreLoad(s, symbols); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark((group + ".cli_symbols").c_str(), [symbols](benchmark::State& s) { CliSymbols(s, symbols); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark((group + ".window_mapped").c_str(),
                                 [symbols](benchmark::State& s) { GuiStart(s, symbols, false); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark((group + ".list_filled").c_str(),
                                 [symbols](benchmark::State& s) { GuiStart(s, symbols, true); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/tavrin-bench-config"));
    QApplication application(argc, argv);
    Register(1000000, "1M");
    Register(4000000, "4M");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// How fast the log takes runs, and whether that depends on how much it
// already holds. Each case appends to the real log of the real main view,
// through LogMessage; the layout, repaint and scroll to the last line that
// the log holds back for a moment are done right after the batch, inside
// the timing.
//
//   log.baseline        a watch line (blue request + red value) per two runs,
//                       into a log of 1,000 lines
//   log.lines_100k      the same into a log of 100,000 lines
//   log.value_list_508  one reply of 508 data bytes shown as a value list
//                       (573 runs), into a log of 1,000 lines
//
// After each timed batch the appended text is removed again (not timed), so
// every batch meets a log of the stated size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/main_frame.h"
#include "app/tavrin_app.h"
#include "log/colorref.h"
#include "log/log_message.h"
#include "protocol/frame.h"
#include "view/tavrin_view.h"

namespace {

constexpr int kLinesPerBatch = 50;

CVoRichEdit& Log()
{
    return g_pView->m_log;
}

// Brings the log to `lines` lines of watch output, the way a long session
// leaves it, without painting each one.
void FillLog(int lines)
{
    QTextDocument* document = Log().document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    int have = document->blockCount() - 1;
    if (have > lines) {
        end.setPosition(document->findBlockByNumber(lines).position(), QTextCursor::KeepAnchor);
        end.removeSelectedText();
        return;
    }
    QTextCharFormat blue = Log().m_cfDefault;
    QTextCharFormat red = Log().m_cfDefault;
    blue.setForeground(ColorFromColorRef(LOG_BLUE));
    red.setForeground(ColorFromColorRef(LOG_RED));
    for (; have < lines; ++have) {
        end.insertText(QStringLiteral("counter(4) = 0x20000010"), blue);
        end.insertText(QStringLiteral(",= 0x%1\n").arg(have, 8, 16, QLatin1Char('0')), red);
    }
    QCoreApplication::processEvents();
}

// Removes everything after `position`.
void TrimLog(int position)
{
    QTextCursor cursor(Log().document());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

template <class Batch>
void RunBatches(benchmark::State& state, int lines, int64_t runsPerBatch, Batch&& batch)
{
    FillLog(lines);
    const int start = Log().document()->characterCount() - 1;
    double seconds = 0;
    int64_t batches = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        batch();
        Log().ShowHeldRuns();
        QCoreApplication::processEvents();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        seconds += took.count();
        ++batches;
        TrimLog(start);
    }
    state.counters["lines_in_log"] = Log().document()->blockCount() - 1;
    state.counters["runs_per_s"] = seconds > 0 ? static_cast<double>(batches * runsPerBatch) / seconds : 0;
    state.counters["batches_per_s"] = seconds > 0 ? static_cast<double>(batches) / seconds : 0;
}

void WatchLines()
{
    for (int i = 0; i < kLinesPerBatch; ++i) {
        LogMessage(LOG_BLUE, "%s(%d) = 0x%08X", "counter", 4, 0x20000010u);
        LogMessage(LOG_RED, ",= 0x%08X\n", static_cast<unsigned>(i));
    }
}

void BM_WatchLines(benchmark::State& state)
{
    RunBatches(state, static_cast<int>(state.range(0)), 2 * kLinesPerBatch, WatchLines);
}

void BM_ValueList508(benchmark::State& state)
{
    std::vector<uint8_t> payload(MAX_FRAME_PAYLOAD);
    payload[0] = REPLY_READ_MEMORY & 0xFF;
    payload[1] = REPLY_READ_MEMORY >> 8;
    for (size_t i = 4; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    LogConsoleWatch watch;
    // Header, one run per byte, a line break after every eighth, the last one.
    constexpr int64_t kRuns = 1 + MAX_READ_REPLY_DATA + MAX_READ_REPLY_DATA / 8 + 1;
    RunBatches(state, 1000, kRuns, [&] {
        ShowReplyText(watch, payload.data(), static_cast<int32_t>(payload.size()));
    });
}

}  // namespace

BENCHMARK(BM_WatchLines)->Name("log.baseline")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchLines)->Name("log.lines_100k")->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueList508)->Name("log.value_list_508")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/tavrin-bench-config"));
    QApplication application(argc, argv);
    CTavrinApp app;
    if (app.InitInstance(QSize(1024, 768)) != 0)
        return 1;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

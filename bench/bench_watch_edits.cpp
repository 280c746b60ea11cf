// Edits of a live watch while it samples, against tavrin-sim on a line
// paced at 921600 baud: 16 variables of the demo firmware at 62.5 Hz each,
// 1 kHz in all, 64 bytes apart so each is a read of its own.
//
// watch_edits.baseline: 5 s of sampling without edits. watch_edits.edits:
// the same with 100 edits spread over it (an item added, given a rate,
// moved to another address, moved in the list and removed again, and the
// rate of the 16th variable changed). Both report, over the 15 variables
// no edit touches, the longest gap between two samples of one variable in
// periods (max_gap_periods; the mark is at most 2), the samples they got
// and the cycles.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_sim.h"
#include "link/connection.h"
#include "link/sampler.h"

extern char** environ;

namespace {

constexpr uint32_t RAM = 0x20000000;
constexpr uint32_t kLineRate = 921600;
constexpr double kRateHz = 62.5;
constexpr int kItems = 16;
constexpr int kEdits = 100;
constexpr auto kRun = std::chrono::seconds(5);

// One frozen, paced simulator for the whole run.
std::string SimulatorPort()
{
    static const std::string port = StartFrozenSimulator({"--line-rate", std::to_string(kLineRate)});
    return port;
}

// The longest gap between two samples of each item, by id.
class GapSink final : public SampleSink {
public:
    void OnCycle(const SampleCycle& cycle) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const SampleCycle::Cell& cell : cycle.cells) {
            if (!cell.ok)
                continue;
            auto [at, fresh] = m_last.try_emplace(cell.id, cell.sample.timeUs);
            if (!fresh) {
                m_gap[cell.id] = std::max(m_gap[cell.id], cell.sample.timeUs - at->second);
                at->second = cell.sample.timeUs;
            }
            ++m_samples[cell.id];
        }
    }
    int64_t MaxGap(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gap[id];
    }
    uint64_t Samples(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples[id];
    }

private:
    std::mutex m_mutex;
    std::map<uint64_t, int64_t> m_last, m_gap;
    std::map<uint64_t, uint64_t> m_samples;
};

void Run(benchmark::State& state, bool edit)
{
    Connection link;
    const std::string port = SimulatorPort();
    LineSettings line;
    line.baudRate = kLineRate;
    if (port.empty() || link.Open(port.c_str(), line) != 0) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    std::vector<WatchItem> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back({"v" + std::to_string(i), RAM + 64 * static_cast<uint32_t>(i), 4, kRateHz});
    double worst = 0;
    uint64_t samples = 0, cycles = 0;
    int edits = 0;
    for (auto _ : state) {
        Sampler sampler(link, items);
        GapSink gaps;
        sampler.AttachSink(&gaps);
        sampler.Start();
        const auto start = std::chrono::steady_clock::now();
        const auto step = kRun / (kEdits + 1);
        uint64_t extra = 0;
        for (int e = 0; e < kEdits; ++e) {
            std::this_thread::sleep_until(start + step * (e + 1));
            if (!edit)
                continue;
            switch (e % 5) {
            case 0:
                extra = sampler.AddItem({"extra", RAM + 0x400, 4, kRateHz});
                break;
            case 1:
                sampler.SetRate(extra, 250);
                sampler.SetRate(kItems, e % 10 == 1 ? 125 : kRateHz);  // the 16th variable
                break;
            case 2:
                sampler.Retarget(extra, RAM + 0x480, 4);
                break;
            case 3:
                sampler.MoveItem(extra, 0);
                break;
            case 4:
                sampler.RemoveItem(extra);
                break;
            }
            ++edits;
        }
        std::this_thread::sleep_until(start + kRun);
        sampler.Stop();
        cycles += sampler.Cycles();
        for (uint64_t id = 1; id < kItems; ++id) {
            worst = std::max(worst, static_cast<double>(gaps.MaxGap(id)) * kRateHz / 1e6);
            samples += gaps.Samples(id);
        }
    }
    state.counters["max_gap_periods"] = worst;
    state.counters["untouched_samples"] = static_cast<double>(samples);
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["edits"] = edits;
}

}  // namespace

BENCHMARK_CAPTURE(Run, watch_edits.baseline, false)->Name("watch_edits.baseline")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, watch_edits.edits, true)->Name("watch_edits.edits")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// How long the plot takes to redraw 16 series of 1M samples each into a
// 1600x800 widget, offscreen, against drawing the same picture after a
// brute-force min-max decimation that reads every sample:
//
//   plot.baseline       each series' samples scanned column by column
//                       (DecimateMinMax over plain arrays), then drawn by
//                       the plot's own column drawing into an image
//   plot.pyramid_one_thread  the baseline's drawing, but each column's extent
//                       from the rings' min-max pyramids, on one thread
//   plot.redraw_16x1m   PlotWidget::render: the pyramids, the series
//                       decimated side by side on the thread pool, axes,
//                       legend; real time is the figure (CPU time counts the
//                       calling thread only)
//   plot.redraw_16x1m_1h the same with the window at its widest (1 h), the
//                       samples spread over it
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "watch/minmax_decimation.h"
#include "watch/plot_painting.h"
#include "watch/plot_widget.h"
#include "watch/sample_ring.h"

namespace {

constexpr int kSeries = 16;
constexpr size_t kSamples = 1000000;
constexpr int kWidth = 1600;
constexpr int kHeight = 800;

struct Data {
    std::vector<std::unique_ptr<SampleRing>> rings;
    std::vector<std::vector<int64_t>> times;
    std::vector<std::vector<double>> values;
};

// 1M samples at 10 kHz per series (100 s), a noisy sine with rare spikes.
const Data& Samples(int64_t stepUs)
{
    static std::map<int64_t, Data> cache;
    Data& data = cache[stepUs];
    if (!data.rings.empty())
        return data;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 0.05);
    for (int s = 0; s < kSeries; ++s) {
        auto ring = std::make_unique<SampleRing>(kSamples);
        std::vector<int64_t> times(kSamples);
        std::vector<double> values(kSamples);
        for (size_t i = 0; i < kSamples; ++i) {
            times[i] = static_cast<int64_t>(i) * stepUs;
            values[i] = std::sin(static_cast<double>(i) * 1e-4 * (s + 1)) + s + noise(rng) + (i % 99991 == 0 ? 5 : 0);
            ring->Append(times[i], values[i]);
        }
        data.rings.push_back(std::move(ring));
        data.times.push_back(std::move(times));
        data.values.push_back(std::move(values));
    }
    return data;
}

void BM_BruteForce(benchmark::State& state)
{
    const Data& data = Samples(100);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        std::vector<std::vector<ColumnExtent>> all(kSeries, std::vector<ColumnExtent>(kWidth));
        bool any = false;
        PlotYRange range;
        for (int s = 0; s < kSeries; ++s) {
            DecimateMinMax(data.times[s].data(), data.values[s].data(), kSamples, 0,
                           static_cast<int64_t>(kSamples) * 100, kWidth, all[s].data());
            GrowYRange(all[s], &any, &range);
        }
        for (int s = 0; s < kSeries; ++s)
            DrawColumns(image, range, all[s], PlotWidget::PaletteColour(s).rgb());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["samples"] = static_cast<double>(kSeries * kSamples);
}

// The baseline's drawing with the rings' pyramids, one thread: what the
// summary alone buys, before the widget spreads the series over threads.
void BM_PyramidOneThread(benchmark::State& state)
{
    const Data& data = Samples(100);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        std::vector<std::vector<ColumnExtent>> all(kSeries, std::vector<ColumnExtent>(kWidth));
        bool any = false;
        PlotYRange range;
        for (int s = 0; s < kSeries; ++s) {
            data.rings[s]->Decimate(0, static_cast<int64_t>(kSamples) * 100, kWidth, all[s].data());
            GrowYRange(all[s], &any, &range);
        }
        for (int s = 0; s < kSeries; ++s)
            DrawColumns(image, range, all[s], PlotWidget::PaletteColour(s).rgb());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["samples"] = static_cast<double>(kSeries * kSamples);
}

void RedrawWidget(benchmark::State& state, int64_t stepUs, int64_t windowUs)
{
    const Data& data = Samples(stepUs);
    PlotWidget plot;
    plot.resize(kWidth, kHeight);
    for (int s = 0; s < kSeries; ++s)
        plot.AddSeries(QStringLiteral("series_%1").arg(s), data.rings[s].get());
    plot.SetWindow(windowUs);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        plot.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["samples"] = static_cast<double>(kSeries * kSamples);
    state.counters["plot_columns"] = plot.PlotArea().width();
}

void BM_Redraw(benchmark::State& state)
{
    RedrawWidget(state, 100, static_cast<int64_t>(kSamples) * 100);
}

void BM_Redraw1h(benchmark::State& state)
{
    RedrawWidget(state, 3600, PlotWidget::kMaxWindowUs);
}

}  // namespace

BENCHMARK(BM_BruteForce)->Name("plot.baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidOneThread)->Name("plot.pyramid_one_thread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw)->Name("plot.redraw_16x1m")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw1h)->Name("plot.redraw_16x1m_1h")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

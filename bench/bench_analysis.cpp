// stats.baseline: a plain loop summing 16 traces of 1M samples; stats.merged:
// TraceStats over the same samples (count, min, max, mean, deviation), one
// sample at a time; stats.blocks: the same from summaries of 16-sample
// blocks kept beforehand, as a ring's first pyramid level would keep them
// (a query over its higher levels merges fewer still).
// fft.naive_dft_4096: an O(n^2) DFT of 4,096 points; fft.kissfft_65536:
// ComputeSpectrum of 65,536 points with the flat-top window. Each reports
// ms_per_run; the FFT's target is under 20 ms, the statistics' under 16 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/spectrum.h"
#include "analysis/trace_stats.h"

namespace {

constexpr size_t kTraces = 16;
constexpr size_t kSamples = 1000000;

const std::vector<std::vector<double>>& Traces()
{
    static const std::vector<std::vector<double>> traces = [] {
        std::mt19937_64 g(7);
        std::normal_distribution<double> d(20, 3);
        std::vector<std::vector<double>> t(kTraces, std::vector<double>(kSamples));
        for (auto& trace : t)
            for (double& v : trace)
                v = d(g);
        return t;
    }();
    return traces;
}

void BM_StatsBaseline(benchmark::State& state)
{
    const auto& traces = Traces();
    for (auto _ : state) {
        double total = 0;
        for (const auto& trace : traces)
            for (double v : trace)
                total += v;
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_StatsBaseline)->Name("stats.baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatsMerged(benchmark::State& state)
{
    const auto& traces = Traces();
    for (auto _ : state) {
        for (const auto& trace : traces) {
            TraceStats s;
            for (double v : trace)
                s.Add(v);
            benchmark::DoNotOptimize(s.m2);
        }
    }
}
BENCHMARK(BM_StatsMerged)->Name("stats.merged")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatsBlocks(benchmark::State& state)
{
    const auto& traces = Traces();
    std::vector<std::vector<TraceStats>> blocks(kTraces);
    for (size_t t = 0; t < kTraces; ++t) {
        for (size_t i = 0; i < kSamples; i += 16) {
            TraceStats s;
            for (size_t j = i; j < i + 16 && j < kSamples; ++j)
                s.Add(traces[t][j]);
            blocks[t].push_back(s);
        }
    }
    for (auto _ : state) {
        for (const auto& trace : blocks) {
            TraceStats s;
            for (const TraceStats& b : trace)
                s.Merge(b);
            benchmark::DoNotOptimize(s.m2);
        }
    }
}
BENCHMARK(BM_StatsBlocks)->Name("stats.blocks")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NaiveDft(benchmark::State& state)
{
    constexpr size_t n = 4096;
    const auto& v = Traces()[0];
    std::vector<double> amplitude(n / 2 + 1);
    for (auto _ : state) {
        for (size_t k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (size_t i = 0; i < n; ++i) {
                const double a = 2 * M_PI * static_cast<double>(k * i % n) / n;
                re += v[i] * std::cos(a);
                im -= v[i] * std::sin(a);
            }
            amplitude[k] = std::hypot(re, im);
        }
        benchmark::DoNotOptimize(amplitude.data());
    }
}
BENCHMARK(BM_NaiveDft)->Name("fft.naive_dft_4096")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Spectrum(benchmark::State& state)
{
    constexpr size_t n = 65536;
    const auto& v = Traces()[1];
    std::vector<int64_t> times(n);
    for (size_t i = 0; i < n; ++i)
        times[i] = static_cast<int64_t>(i) * 1000;
    Spectrum s;
    std::string error;
    for (auto _ : state) {
        if (ComputeSpectrum(times.data(), v.data(), n, SpectrumWindow::FlatTop, &s, &error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(s.amplitude.data());
    }
}
BENCHMARK(BM_Spectrum)->Name("fft.kissfft_65536")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

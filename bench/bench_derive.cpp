// Derived rows are evaluated once per sample of their inputs. derive.baseline
// is the formula compiled in C++; derive.expression the same formula compiled
// once by DerivedExpression and evaluated with changing inputs. Both report
// evals_per_s; report.py gives the expression's ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "derive/expression.h"

namespace {

constexpr const char* FORMULA = "motor.rpm * rpm_gain / 60 + (flags & 0x0F) - abs(sine_value) / 1000";
constexpr int EVALS = 10'000'000;

double Formula(const double* v)
{
    return v[0] * v[1] / 60 + static_cast<double>(static_cast<int64_t>(v[2]) & 0x0F) - std::fabs(v[3]) / 1000;
}

// Inputs that change with every sample, as a watch's do.
void NextInputs(double* v, int i)
{
    v[0] = 1500 + (i & 1023);
    v[1] = 2 + (i & 3);
    v[2] = i & 0xFF;
    v[3] = -2000 + (i & 4095);
}

void BM_Baseline(benchmark::State& state)
{
    double v[4];
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < EVALS; ++i) {
            NextInputs(v, i);
            sum += Formula(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(EVALS) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline)->Name("derive.baseline")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Expression(benchmark::State& state)
{
    DerivedExpression e;
    std::string error;
    if (e.Compile(FORMULA, [](const std::string&) { return true; }, "derived", &error) != 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The inputs in the expression's order of first use: motor.rpm,
    // rpm_gain, flags, sine_value, as in Formula.
    double v[4];
    double sum = 0, check = 0;
    for (auto _ : state) {
        for (int i = 0; i < EVALS; ++i) {
            NextInputs(v, i);
            sum += e.Evaluate(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    for (int i = 0; i < 1000; ++i) {
        NextInputs(v, i);
        check += std::fabs(e.Evaluate(v) - Formula(v));
    }
    if (check != 0)
        state.SkipWithError("the expression and the formula disagree");
    state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(EVALS) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Expression)->Name("derive.expression")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

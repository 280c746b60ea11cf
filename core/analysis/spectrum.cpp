/*
 * Turns timestamped samples into amplitudes per frequency bin. ComputeSpectrum filters the
 * samples, tests their spacing, fills an even-length float input (interpolated if need be),
 * weights it with WindowAt, transforms it and scales the bins. The sum of the window weights
 * gathered on the way is what the scaling at the end divides by.
 */
#include "analysis/spectrum.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>

namespace {

// Periodic windows (the denominator is n, not n - 1), as spectral analysis
// takes them.
double WindowAt(SpectrumWindow w, size_t i, size_t n)
{
    // With n as the denominator the window's period is exactly n samples: Hann at n = 4 gives 0,
    // 0.5, 1, 0.5, and the next 0 belongs to the following period.
    const double x = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    switch (w) {
    case SpectrumWindow::Rectangular:
        return 1;
    case SpectrumWindow::Hann:
        return 0.5 - 0.5 * std::cos(x);
    case SpectrumWindow::FlatTop:
        return 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(2 * x) - 0.083578947 * std::cos(3 * x) +
               0.006947368 * std::cos(4 * x);
    }
    return 1;
}

}  // namespace

int32_t ComputeSpectrum(const int64_t* timesUs, const double* values, size_t count, SpectrumWindow window,
                        Spectrum* out, std::string* error)
{
    *out = Spectrum{};
    std::vector<double> t, v;
    t.reserve(count);
    v.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            // A sample left out of the middle of an even trace leaves a double step in t, which
            // the spacing check below turns into resampling across the gap.
            ++out->skipped;
            continue;
        }
        t.push_back(static_cast<double>(timesUs[i]) * 1e-6);
        v.push_back(values[i]);
    }
    if (v.size() < 4) {
        *error = "a spectrum needs at least 4 samples";
        return -1;
    }
    const double span = t.back() - t.front();
    if (!(span > 0)) {
        *error = "the samples span no time";
        return -1;
    }
    // kissfft's real transform takes an even length.
    const size_t n = v.size() & ~size_t{1};
    // The mean step comes from all samples kept, even when n drops the last one of an odd count.
    const double period = span / static_cast<double>(v.size() - 1);
    double worst = 0;
    for (size_t i = 1; i < t.size(); ++i)
        worst = std::max(worst, std::fabs(t[i] - t[i - 1] - period));
    std::vector<float> input(n);
    // Example: times 0, 1000, 2000 and 3030 us have a mean step of 1010 us; the last step is off
    // by 20 us, more than the 10.1 us allowed, so they are resampled.
    if (worst > 0.01 * period) {
        out->resampled = true;
        size_t j = 0;
        for (size_t i = 0; i < n; ++i) {
            const double at = t.front() + period * static_cast<double>(i);
            // Grid times only grow, so j never goes back. Stopping at j + 2 keeps v[j + 1] inside
            // the samples.
            while (j + 2 < t.size() && t[j + 1] < at)
                ++j;
            // Two samples with the same time would divide by zero; f = 0 takes the earlier one.
            const double f = t[j + 1] > t[j] ? (at - t[j]) / (t[j + 1] - t[j]) : 0;
            input[i] = static_cast<float>(v[j] + (v[j + 1] - v[j]) * std::clamp(f, 0.0, 1.0));
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            input[i] = static_cast<float>(v[i]);
    }
    double windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = WindowAt(window, i, n);
        windowSum += w;
        input[i] = static_cast<float>(input[i] * w);
    }
    kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    if (config == nullptr) {
        *error = "no memory for the transform";
        return -1;
    }
    std::vector<kiss_fft_cpx> bins(n / 2 + 1);
    kiss_fftr(config, input.data(), bins.data());
    kiss_fftr_free(config);
    // Example: 8 samples 1 ms apart give steps of 125 Hz, and bins 0 to 4 reach 500 Hz.
    out->binHz = 1.0 / (period * static_cast<double>(n));
    out->amplitude.resize(bins.size());
    for (size_t k = 0; k < bins.size(); ++k) {
        const double magnitude = std::hypot(static_cast<double>(bins[k].r), static_cast<double>(bins[k].i));
        // One-sided: every bin but DC and Nyquist carries half of its sine.
        const bool edge = k == 0 || k == n / 2;
        // Dividing by windowSum undoes the window's own gain. With the rectangular window a sine
        // of amplitude A centred on a bin has magnitude A * n / 2 and windowSum is n, so doubling
        // gives A.
        out->amplitude[k] = magnitude * (edge ? 1 : 2) / windowSum;
    }
    return 0;
}

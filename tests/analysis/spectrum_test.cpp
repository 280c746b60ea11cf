// Spectra of sines generated at known frequencies and amplitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/spectrum.h"

namespace {

struct Trace {
    std::vector<int64_t> times;
    std::vector<double> values;
};

// count samples at rateHz (with jitter microseconds of uneven spacing on
// odd samples) of amplitude * sin(2 pi f t) + offset.
Trace Sine(size_t count, double rateHz, double f, double amplitude, double offset, int64_t jitter = 0)
{
    Trace t;
    for (size_t i = 0; i < count; ++i) {
        int64_t us = static_cast<int64_t>(std::llround(1e6 * static_cast<double>(i) / rateHz));
        if (i % 2 == 1)
            us += jitter;
        t.times.push_back(us);
        t.values.push_back(offset + amplitude * std::sin(2 * M_PI * f * static_cast<double>(us) * 1e-6));
    }
    return t;
}

size_t Peak(const Spectrum& s)
{
    size_t best = 1;
    for (size_t k = 1; k < s.amplitude.size(); ++k)
        if (s.amplitude[k] > s.amplitude[best])
            best = k;
    return best;
}

TEST(Spectrum, ASinesPeakIsAtItsFrequencyWithItsAmplitude)
{
    struct Case {
        double f;
        bool onBin;
    };
    // 4096 samples at 1 kHz: bins of 0.244 Hz. 61.03515625 Hz is bin 250
    // exactly; the others fall between bins.
    for (const Case& c : {Case{61.03515625, true}, Case{50.0, false}, Case{123.4, false}, Case{333.3, false}}) {
        const Trace t = Sine(4096, 1000, c.f, 2000, 100);
        Spectrum s;
        std::string error;
        ASSERT_EQ(ComputeSpectrum(t.times.data(), t.values.data(), t.values.size(), SpectrumWindow::FlatTop, &s, &error),
                  0)
            << error;
        EXPECT_FALSE(s.resampled);
        EXPECT_NEAR(s.binHz, 1000.0 / 4096, 1e-9);
        const double peakHz = static_cast<double>(Peak(s)) * s.binHz;
        EXPECT_LE(std::fabs(peakHz - c.f), s.binHz) << c.f;
        EXPECT_NEAR(s.amplitude[Peak(s)], 2000, 2000 * 0.005) << c.f;
        EXPECT_NEAR(s.amplitude[0], 100, 1) << "DC of " << c.f;
    }
}

TEST(Spectrum, WindowsAndUnevenSpacing)
{
    // Rectangular on an exact bin: the amplitude is exact too.
    const Trace exact = Sine(1024, 1000, 1000.0 * 64 / 1024, 3, 0);
    Spectrum s;
    std::string error;
    ASSERT_EQ(ComputeSpectrum(exact.times.data(), exact.values.data(), 1024, SpectrumWindow::Rectangular, &s, &error), 0);
    EXPECT_EQ(Peak(s), 64u);
    EXPECT_NEAR(s.amplitude[64], 3, 1e-4);
    ASSERT_EQ(ComputeSpectrum(exact.times.data(), exact.values.data(), 1024, SpectrumWindow::Hann, &s, &error), 0);
    EXPECT_EQ(Peak(s), 64u);
    EXPECT_NEAR(s.amplitude[64], 3, 0.01);

    // Samples 300 us off on every other slot of 1 ms: resampled, and said so.
    const Trace uneven = Sine(4096, 1000, 50, 1, 0, 300);
    ASSERT_EQ(ComputeSpectrum(uneven.times.data(), uneven.values.data(), 4096, SpectrumWindow::FlatTop, &s, &error), 0);
    EXPECT_TRUE(s.resampled);
    EXPECT_LE(std::fabs(static_cast<double>(Peak(s)) * s.binHz - 50), s.binHz);
}

TEST(Spectrum, NotFiniteSamplesAreLeftOutAndTooFewRefused)
{
    Trace t = Sine(2048, 1000, 100, 1, 0);
    for (size_t i = 500; i < 510; ++i)
        t.values[i] = NAN;
    Spectrum s;
    std::string error;
    ASSERT_EQ(ComputeSpectrum(t.times.data(), t.values.data(), t.values.size(), SpectrumWindow::FlatTop, &s, &error), 0);
    EXPECT_EQ(s.skipped, 10u);
    EXPECT_TRUE(s.resampled);  // the gap makes the spacing uneven
    const int64_t times[] = {0, 1000, 2000};
    const double values[] = {1, 2, 3};
    EXPECT_EQ(ComputeSpectrum(times, values, 3, SpectrumWindow::Hann, &s, &error), -1);
    const int64_t same[] = {5, 5, 5, 5, 5};
    const double five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ComputeSpectrum(same, five, 5, SpectrumWindow::Hann, &s, &error), -1);
}

}  // namespace

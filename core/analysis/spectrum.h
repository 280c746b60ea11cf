// The amplitude spectrum of a trace's samples, for the Watch window's
// spectrum view: windowed, its FFT taken by kissfft, scaled so that a sine
// of amplitude A shows a peak of A (with the flat-top window, to within a
// fraction of a percent wherever its frequency falls between bins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SpectrumWindow { Rectangular, Hann, FlatTop };

struct Spectrum {
    double binHz = 0;                // frequency step between amplitudes
    std::vector<double> amplitude;   // bins 0 (DC) .. n/2
    bool resampled = false;          // the samples were not evenly spaced
    size_t skipped = 0;              // samples that were not finite
};

// From count samples (times in microseconds, ascending; values). Samples
// whose values are not finite are left out. When the spacing varies by more
// than 1% of the mean period, the samples are linearly resampled onto an
// even grid at the mean rate first. Returns 0, or -1 with *error (fewer
// than 4 finite samples, or no time between the first and the last).
int32_t ComputeSpectrum(const int64_t* timesUs, const double* values, size_t count, SpectrumWindow window,
                        Spectrum* out, std::string* error);

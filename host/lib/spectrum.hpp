// The spectrum of one channel of a capture: the amplitude of each frequency
// as an RMS voltage in dBV (0 dBV is 1 V RMS), through a chosen window, and
// its highest peak. FFTW computes the transform.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace g0lab::host {

enum class SpectrumWindow { Rectangular, Hann, Hamming, BlackmanHarris, FlatTop };

// "rectangular", "Hann", "Hamming", "Blackman-Harris", "flat top".
const std::vector<std::pair<SpectrumWindow, std::string_view>>& spectrum_windows();
std::optional<SpectrumWindow> spectrum_window_named(std::string_view name);

struct Spectrum {
  double bin_hz = 0;        // frequency step between two bins
  std::vector<double> dbv;  // bin k is k x bin_hz, from 0 to half the sample rate
  // The highest bin above DC (k >= 1): a sine's frequency and level.
  std::optional<std::size_t> peak;
  // The peak's frequency between bins: the vertex of the parabola through
  // the levels of the peak's bin and its neighbours (a sine between two bins
  // reads its own frequency, not its bin's).
  double peak_hz = 0;
  double frequency(std::size_t bin) const { return static_cast<double>(bin) * bin_hz; }
};

// The lowest level shown: below it the bin reads this (a silent channel,
// a window's zero).
inline constexpr double kSpectrumFloorDbv = -160;

// `volts` sampled every `period_s` seconds. A sine of amplitude A (any
// offset) reads 20 log10(A / sqrt 2) dBV at its bin, whatever the window
// (each is scaled by its coherent gain); bin 0 holds the mean, which is
// taken out before the window.
Spectrum spectrum(const std::vector<double>& volts, double period_s, SpectrumWindow window);

}  // namespace g0lab::host

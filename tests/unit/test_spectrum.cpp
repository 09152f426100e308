// The spectrum of a capture: a sine reads its frequency and its RMS level in
// dBV through every window, the mean shows at 0 Hz, and a silent channel
// reads the floor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/lib/spectrum.hpp"

namespace g0lab::host {
namespace {

std::vector<double> sine(double hz, double amplitude, double offset, double rate, std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = offset + amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  return v;
}

TEST(Spectrum, ASineReadsItsFrequencyAndRmsLevelThroughEveryWindow) {
  // 3072 samples at 100 kS/s: bins of 32.55 Hz. 1 kHz lies between bins,
  // which the flat-top window reads truest; the others lose up to a few dB.
  constexpr double kRate = 100'000;
  const auto volts = sine(1000, 1.0, 1.65, kRate, 3072);
  const double expected = 20 * std::log10(1.0 / std::numbers::sqrt2);  // -3.01 dBV
  // The peak's frequency between bins comes from a parabola through three
  // levels, which the rectangular window's narrow, steep peak fits worst.
  struct Case {
    SpectrumWindow window;
    double tolerance_db;
    double tolerance_bins;
  };
  for (const Case c :
       {Case{SpectrumWindow::FlatTop, 0.05, 0.15}, Case{SpectrumWindow::BlackmanHarris, 1.0, 0.15},
        Case{SpectrumWindow::Hann, 1.5, 0.15}, Case{SpectrumWindow::Hamming, 1.8, 0.15},
        Case{SpectrumWindow::Rectangular, 4.0, 0.3}}) {
    const Spectrum s = spectrum(volts, 1 / kRate, c.window);
    ASSERT_TRUE(s.peak);
    EXPECT_NEAR(s.frequency(*s.peak), 1000, s.bin_hz) << static_cast<int>(c.window);
    // Between the bins, the sine's own frequency.
    EXPECT_NEAR(s.peak_hz, 1000, c.tolerance_bins * s.bin_hz) << static_cast<int>(c.window);
    EXPECT_NEAR(s.dbv[*s.peak], expected, c.tolerance_db) << static_cast<int>(c.window);
    EXPECT_LE(s.dbv[*s.peak], expected + 0.05) << static_cast<int>(c.window);
  }
  // On a bin the rectangular window is exact too.
  const Spectrum on_bin = spectrum(sine(100 * kRate / 3072, 1.0, 0, kRate, 3072), 1 / kRate,
                                   SpectrumWindow::Rectangular);
  ASSERT_TRUE(on_bin.peak);
  EXPECT_EQ(*on_bin.peak, 100u);
  EXPECT_NEAR(on_bin.dbv[100], expected, 0.01);
}

TEST(Spectrum, TheMeanShowsAtZeroHertzAndSilenceAtTheFloor) {
  const Spectrum dc = spectrum(std::vector<double>(1024, 2.0), 1e-5, SpectrumWindow::Hann);
  EXPECT_NEAR(dc.dbv[0], 20 * std::log10(2.0), 0.01);
  EXPECT_EQ(dc.dbv.size(), 513u);
  EXPECT_NEAR(dc.bin_hz, 1e5 / 1024, 1e-9);
  const Spectrum silent = spectrum(std::vector<double>(1024, 0.0), 1e-5, SpectrumWindow::Hann);
  EXPECT_EQ(silent.dbv[7], kSpectrumFloorDbv);
  EXPECT_TRUE(spectrum({}, 1e-5, SpectrumWindow::Hann).dbv.empty());
  EXPECT_EQ(spectrum_window_named("flat top"), SpectrumWindow::FlatTop);
  EXPECT_FALSE(spectrum_window_named("Kaiser"));
}

}  // namespace
}  // namespace g0lab::host

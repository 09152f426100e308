#include "host/lib/spectrum.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>

namespace g0lab::host {
namespace {

// The window's weight of sample i of n (a periodic window, for spectra).
double weight(SpectrumWindow w, std::size_t i, std::size_t n) {
  const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
  switch (w) {
    case SpectrumWindow::Rectangular: return 1;
    case SpectrumWindow::Hann: return 0.5 - 0.5 * std::cos(x);
    case SpectrumWindow::Hamming: return 0.54 - 0.46 * std::cos(x);
    case SpectrumWindow::BlackmanHarris:
      return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
             0.01168 * std::cos(3 * x);
    case SpectrumWindow::FlatTop:
      return 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(2 * x) -
             0.083578947 * std::cos(3 * x) + 0.006947368 * std::cos(4 * x);
  }
  return 1;
}

// FFTW's planner is not thread-safe; plans are made one at a time.
std::mutex g_planner;

struct PlanDeleter {
  void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
struct BufferDeleter {
  void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

const std::vector<std::pair<SpectrumWindow, std::string_view>>& spectrum_windows() {
  static const std::vector<std::pair<SpectrumWindow, std::string_view>> names = {
      {SpectrumWindow::Hann, "Hann"},        {SpectrumWindow::Rectangular, "rectangular"},
      {SpectrumWindow::Hamming, "Hamming"},  {SpectrumWindow::BlackmanHarris, "Blackman-Harris"},
      {SpectrumWindow::FlatTop, "flat top"},
  };
  return names;
}

std::optional<SpectrumWindow> spectrum_window_named(std::string_view name) {
  for (const auto& [w, n] : spectrum_windows())
    if (n == name) return w;
  return std::nullopt;
}

Spectrum spectrum(const std::vector<double>& volts, double period_s, SpectrumWindow window) {
  Spectrum out;
  const std::size_t n = volts.size();
  if (n < 2 || !(period_s > 0)) return out;
  const std::size_t bins = n / 2 + 1;
  std::unique_ptr<double, BufferDeleter> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
  std::unique_ptr<fftw_complex, BufferDeleter> spectrum_out(
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
  std::unique_ptr<fftw_plan_s, PlanDeleter> plan;
  {
    std::lock_guard lock(g_planner);
    // FFTW_ESTIMATE: no trial runs (the input would be overwritten, and a
    // capture is transformed once).
    plan.reset(
        fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), spectrum_out.get(), FFTW_ESTIMATE));
  }
  // The mean is taken out before the window: through a window it would
  // spill over the lowest bins and hide what is there (bin 0 reads it as
  // it is).
  double mean = 0;
  for (double v : volts) mean += v;
  mean /= static_cast<double>(n);
  double gain = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weight(window, i, n);
    in.get()[i] = (volts[i] - mean) * w;
    gain += w;
  }
  fftw_execute(plan.get());
  out.bin_hz = 1.0 / (static_cast<double>(n) * period_s);
  out.dbv.resize(bins);
  double best = -1;
  for (std::size_t k = 0; k < bins; ++k) {
    const std::complex<double> c(spectrum_out.get()[k][0], spectrum_out.get()[k][1]);
    // |X_k| / gain is the amplitude's half for k > 0 (the other half is at
    // -k): 2 |X_k| / gain is the amplitude, / sqrt 2 its RMS. Bin 0 and the
    // last of an even length have no mirror.
    const bool alone = k == 0 || (n % 2 == 0 && k == n / 2);
    const double amplitude = std::abs(c) / gain * (alone ? 1.0 : 2.0);
    const double rms = k == 0  ? std::fabs(mean)
                       : alone ? amplitude
                               : amplitude / std::numbers::sqrt2;
    out.dbv[k] = rms > 0 ? std::max(20 * std::log10(rms), kSpectrumFloorDbv) : kSpectrumFloorDbv;
    if (k >= 1 && rms > best) {
      best = rms;
      out.peak = k;
    }
  }
  if (out.peak) {
    const std::size_t k = *out.peak;
    double offset = 0;
    if (k + 1 < bins) {
      const double a = out.dbv[k - 1], b = out.dbv[k], c = out.dbv[k + 1];
      const double curve = a - 2 * b + c;
      if (curve < 0) offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    out.peak_hz = (static_cast<double>(k) + offset) * out.bin_hz;
  }
  return out;
}

}  // namespace g0lab::host

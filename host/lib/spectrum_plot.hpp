// The spectrum of one channel drawn: level in dBV against frequency, with
// the peak marked and named, in the frame the other plots use.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>

#include "host/lib/plot_axes.hpp"
#include "host/lib/spectrum.hpp"

namespace g0lab::host {

struct SpectrumView {
  Spectrum spectrum;
  int channel = 1;
  QString window_name;  // for the title
  // The frequencies and levels at the edges; none: the whole spectrum and
  // the default range of levels.
  std::optional<std::pair<double, double>> hz_window;
  std::optional<std::pair<double, double>> dbv_window;
};

inline constexpr double kSpectrumTopDbv = 20;
inline constexpr double kSpectrumBottomDbv = -120;

plot::Frame spectrum_frame(const QRectF& area, const SpectrumView& view);
void paint_spectrum(QPainter& painter, const QRectF& area, const SpectrumView& view);

}  // namespace g0lab::host

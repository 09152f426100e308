/*
 * Draws a computed spectrum as a line of level against frequency. spectrum_frame settles ranges,
 * units and titles, and paint_spectrum starts from the frame it returns, placing bins and peak
 * marker through that frame's to_pixel. Nothing is kept between calls, so the same area and view
 * give the same mapping.
 */
#include "host/lib/spectrum_plot.hpp"

#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace g0lab::host {
namespace {

constexpr double kPeakLineFooter = 1;  // the footer line naming the peak

// The frequency axis in the unit that keeps its numbers short.
std::pair<double, const char*> hertz_unit(double top) {
  // The unit changes at 2, not 1, of the larger one: a top of 1.5 MHz is labelled 1500 kHz, a top
  // of 2 MHz reads 2 MHz.
  if (top >= 2e6) return {1e-6, "MHz"};
  if (top >= 2e3) return {1e-3, "kHz"};
  return {1, "Hz"};
}

}  // namespace

plot::Frame spectrum_frame(const QRectF& area, const SpectrumView& view) {
  const Spectrum& s = view.spectrum;
  // An empty spectrum has no last bin (size() - 1 would wrap), so the axis then runs from 0 to 1
  // Hz and still has a width.
  double f0 = 0, f1 = s.dbv.size() > 1 ? s.frequency(s.dbv.size() - 1) : 1;
  if (view.hz_window && plot::drawable_span(view.hz_window->first, view.hz_window->second))
    std::tie(f0, f1) = *view.hz_window;
  double d0 = kSpectrumBottomDbv, d1 = kSpectrumTopDbv;
  if (view.dbv_window && plot::drawable_span(view.dbv_window->first, view.dbv_window->second))
    std::tie(d0, d1) = *view.dbv_window;
  // The edge further from zero picks one unit for the whole axis, ticks and title alike.
  const auto hertz = hertz_unit(std::max(std::fabs(f0), std::fabs(f1)));
  const double scale = hertz.first;
  const char* const unit = hertz.second;
  plot::Axis x{f0, f1, {}, [scale](double hz) { return QString::number(hz * scale, 'g', 6); }};
  plot::Axis y{d0, d1, {}, [](double db) { return QString::number(db, 'g', 4); }, 7};
  x.title = QString("frequency (%1)   %2/div").arg(unit, plot::format_hertz(x.step()));
  y.title = QString("level (dBV)   %1 dB/div").arg(y.step(), 0, 'g', 3);
  return plot::make_frame(area, std::move(x), std::move(y), static_cast<int>(kPeakLineFooter));
}

void paint_spectrum(QPainter& p, const QRectF& area, const SpectrumView& view) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const plot::Frame f = spectrum_frame(area, view);
  const Spectrum& s = view.spectrum;
  const QString title = s.dbv.empty()
                            ? QString("CH%1 spectrum: no capture yet").arg(view.channel)
                            : QString::fromUtf8("CH%1 spectrum · %2 window · %3 bins of %4")
                                  .arg(view.channel)
                                  .arg(view.window_name)
                                  .arg(s.dbv.size())
                                  .arg(plot::format_hertz(s.bin_hz));
  plot::draw_frame(p, area, f, title);
  const QRectF& d = f.data;
  // This inner save limits the clip to the curve and the marker; the footer line is drawn after
  // its restore, free of the clip.
  p.save();
  p.setClipRect(d.adjusted(-1, -1, 1, 1));
  QPolygonF line;
  line.reserve(static_cast<qsizetype>(s.dbv.size()));
  for (std::size_t k = 0; k < s.dbv.size(); ++k) line << f.to_pixel(s.frequency(k), s.dbv[k]);
  QPen pen(plot::channel_color(view.channel), 1);
  pen.setCosmetic(true);  // the raster engine's fast path
  p.setPen(pen);
  p.drawPolyline(line);
  const double text = plot::text_size(area);
  if (s.peak) {
    // The marker sits on the peak's bin, while the footer names the frequency between bins. With
    // 100 Hz bins and a peak_hz of 1030, the marker stands at 1000 Hz.
    const QPointF pt = f.to_pixel(s.frequency(*s.peak), s.dbv[*s.peak]);
    QPolygonF marker;
    marker << QPointF(pt.x() - 6, pt.y() - 12) << QPointF(pt.x() + 6, pt.y() - 12)
           << QPointF(pt.x(), pt.y() - 2);
    p.setPen(Qt::NoPen);
    p.setBrush(plot::kTrigger);
    p.drawPolygon(marker);
    p.setBrush(Qt::NoBrush);
    p.setPen(plot::kTrigger);
    p.setFont(plot::font(text));
    p.drawText(QPointF(pt.x() + 8, pt.y() - 8), "peak");
  }
  p.restore();
  if (s.peak)
    plot::draw_footer_line(p, area, f, 0, plot::kTrigger,
                           QString("peak   %1   %2 dBV   (mean %3 dBV at 0 Hz)")
                               .arg(plot::format_hertz(s.peak_hz))
                               .arg(s.dbv[*s.peak], 0, 'f', 2)
                               .arg(s.dbv[0], 0, 'f', 2));
  p.restore();
}

}  // namespace g0lab::host

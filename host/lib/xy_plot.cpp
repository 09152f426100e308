/*
 * Plots one channel's volts against another's, row by row, so time shows only in the order the
 * points are joined. paint_xy takes its mapping from xy_frame, then draws the earlier captures
 * and, last, the current one over them.
 */
#include "host/lib/xy_plot.hpp"

#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace g0lab::host {
namespace {

// Capture::volts is called with a position in channels, not a channel number: with channels {1,
// 3}, channel 3 is at index 1.
std::optional<std::size_t> index_of(const Capture& c, int channel) {
  const auto it = std::find(c.channels.begin(), c.channels.end(), channel);
  if (it == c.channels.end()) return std::nullopt;
  return static_cast<std::size_t>(it - c.channels.begin());
}

// Both indexes must come from index_of on this same capture, since another one may hold other
// channels.
QPolygonF figure(const plot::Frame& f, const Capture& c, std::size_t xi, std::size_t yi) {
  QPolygonF line;
  line.reserve(static_cast<qsizetype>(c.rows()));
  for (std::size_t r = 0; r < c.rows(); ++r) line << f.to_pixel(c.volts(xi, r), c.volts(yi, r));
  return line;
}

QString volts_tick(double v) { return QString::number(v, 'f', std::fabs(v) < 10 ? 1 : 0); }

}  // namespace

plot::Frame xy_frame(const QRectF& area, const XyView& view) {
  // Each axis falls back to full scale by itself, so one undrawable range leaves the other as
  // asked.
  auto span = [](std::pair<double, double> s) {
    return plot::drawable_span(s.first, s.second) ? s
                                                  : std::pair<double, double>{0, kFullScaleVolts};
  };
  const auto [x0, x1] = span(view.x_volts);
  const auto [y0, y1] = span(view.y_volts);
  plot::Axis x{x0, x1, {}, volts_tick, 8};
  plot::Axis y{y0, y1, {}, volts_tick, 7};
  x.title = QString("CH%1 (V)   %2/div").arg(view.x_channel).arg(plot::format_volts(x.step()));
  y.title = QString("CH%1 (V)   %2/div").arg(view.y_channel).arg(plot::format_volts(y.step()));
  return plot::make_frame(area, std::move(x), std::move(y), 0);
}

void paint_xy(QPainter& p, const QRectF& area, const XyView& view) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const plot::Frame f = xy_frame(area, view);
  QString title = QString("XY · CH%1 across, CH%2 up").arg(view.x_channel).arg(view.y_channel);
  std::optional<std::size_t> xi, yi;
  if (view.capture) {
    xi = index_of(*view.capture, view.x_channel);
    yi = index_of(*view.capture, view.y_channel);
    if (!xi || !yi)
      title += QString(" · the capture holds no CH%1: enable it on the scope's tab")
                   .arg(!xi ? view.x_channel : view.y_channel);
  } else {
    title += " · no capture yet";
  }
  plot::draw_frame(p, area, f, title);
  p.setClipRect(f.data.adjusted(-1, -1, 1, 1));
  const QColor colour = plot::channel_color(view.y_channel);
  const std::size_t older = view.persistence.size();
  for (std::size_t k = 0; k < older; ++k) {
    const Capture& c = view.persistence[k];
    const auto cx = index_of(c, view.x_channel), cy = index_of(c, view.y_channel);
    // A capture that lacks either channel is skipped, but it still takes its step in the fading.
    if (!cx || !cy) continue;
    QColor faded = colour;
    // Newer captures are stronger: with three, the alphas are 37, 55 and 72 of 255. The value
    // stays below 90, so the current figure stands out.
    faded.setAlpha(static_cast<int>(20 + 70.0 * static_cast<double>(k + 1) / (older + 1)));
    QPen pen(faded, 1);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.drawPolyline(figure(f, c, *cx, *cy));
  }
  // Both are set only when there is a capture, so this test also covers the dereference below.
  if (xi && yi) {
    QPen pen(colour, 1);
    pen.setCosmetic(true);  // the raster engine's fast path, as the time view's
    p.setPen(pen);
    p.drawPolyline(figure(f, *view.capture, *xi, *yi));
  }
  p.restore();
}

}  // namespace g0lab::host

/*
 * Turns a PlotView into a painted plot, and into the numbers that map its pixels to time and
 * volts. frame_for() settles spans, units and axis titles for both plot_geometry() and
 * paint_plot(), so the two agree when given the same area and view. paint_plot() then works from
 * back to front: frame, traces, trigger, cursors, legend and footer. The text helpers for the
 * title and the measurements can also be used without painting.
 */
#include "host/lib/plot_painter.hpp"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "host/lib/plot_axes.hpp"

namespace g0lab::host {
namespace {

using plot::drawable_span;
using plot::format_hertz;
using plot::format_seconds;

// The unit of the time axis: seconds, milliseconds or microseconds.
struct TimeUnit {
  // Multiplies seconds to give the unit: 0.25 s times 1e3 is 250 ms.
  double scale;
  const char* name;
};
// The end farther from zero decides, not the width of the span: -0.5 ms to 1.5 ms is labelled in
// µs, from -500 to 1500, while -1 ms to 3 ms is labelled in ms.
TimeUnit time_unit(double t0, double t1) {
  const double span = std::max(std::fabs(t0), std::fabs(t1));
  if (span < 2e-3) return {1e6, "µs"};
  if (span < 2) return {1e3, "ms"};
  return {1, "s"};
}

// Four significant digits are kept: 250000 reads "250 kS/s".
QString rate_text(double rate) {
  if (rate >= 1e6) return QString::number(rate / 1e6, 'g', 4) + " MS/s";
  if (rate >= 1e3) return QString::number(rate / 1e3, 'g', 4) + " kS/s";
  return QString::number(rate, 'g', 4) + " S/s";
}

// Rows of text under the data area: the measurements shown, then the cursors.
int footer_lines(const PlotView& v) {
  // This count has to follow the same conditions as draw_footer(), because make_frame() reserves
  // exactly this many lines. The cursors get theirs only when both are set.
  int n = 0;
  for (const auto& m : v.measurements)
    if (m.channel >= 0 && m.channel < 4 && v.shown_measures[static_cast<std::size_t>(m.channel)])
      ++n;
  if (v.cursors[0] && v.cursors[1]) ++n;
  return n;
}

// The spans chosen here are drawable in each case, since a bad request falls back to a default;
// the divisions in the pixel conversions depend on that.
plot::Frame frame_for(const QRectF& area, const PlotView& view) {
  double v0 = 0, v1 = kFullScaleVolts;
  if (drawable_span(view.volts_low, view.volts_high)) {
    v0 = view.volts_low;
    v1 = view.volts_high;
  }  // else the converter's range
  // The capture's own span is the starting point; a requested window replaces it only if it can be
  // drawn, so a zero-width window is ignored.
  auto [t0, t1] = capture_time_span(view.capture);
  if (view.time_window && drawable_span(view.time_window->first, view.time_window->second))
    std::tie(t0, t1) = *view.time_window;
  const TimeUnit unit = time_unit(t0, t1);
  const bool triggered = view.capture && view.capture->triggered();
  // The lambda holds its own copy of `unit`, as the axis is returned in the frame and outlives
  // this function.
  plot::Axis x{t0, t1, {}, [unit](double t) { return QString::number(t * unit.scale, 'g', 6); }};
  // About 7 steps are asked for: 0 to 3.3 V gets a step of 0.5 V, for which one decimal is enough.
  plot::Axis y{
      v0, v1, {}, [](double v) { return QString::number(v, 'f', std::fabs(v) < 10 ? 1 : 0); }, 7};
  // A finer label where a step of 0.1 V or less would print the same text.
  if (y.step() < 0.1) y.tick_text = [](double v) { return QString::number(v, 'f', 2); };
  // The titles come after the spans and tick counts are in place, because step() is worked out
  // from those.
  x.title =
      QString::fromUtf8(triggered ? "time from the trigger (%1)   %2/div" : "time (%1)   %2/div")
          .arg(QString::fromUtf8(unit.name), format_seconds(x.step()));
  y.title = QString("voltage (V)   %1/div").arg(plot::format_volts(y.step()));
  return plot::make_frame(area, std::move(x), std::move(y), footer_lines(view));
}

// A channel's samples as the points of a line: drawn as one polyline, which
// the raster engine strokes far faster than a path of as many segments.
QPolygonF trace(const plot::Frame& f, const Capture& c, std::size_t channel_index) {
  // `channel_index` is a position in c.channels, not a channel number. Samples outside the axes
  // are kept, and the clip set in paint_plot() cuts them off.
  QPolygonF line;
  line.reserve(static_cast<qsizetype>(c.rows()));
  for (std::size_t r = 0; r < c.rows(); ++r)
    line << f.to_pixel(c.time_s(r), c.volts(channel_index, r));
  return line;
}

// The captures' channels: the earlier captures faded first, then the
// capture itself.
void draw_traces(QPainter& p, const plot::Frame& f, const PlotView& view) {
  const std::size_t older = view.persistence.size();
  for (std::size_t k = 0; k < older; ++k) {
    const Capture& c = view.persistence[k];
    // Opacity rises along the list: three earlier captures get 37, 55 and 72 of 255. It stays
    // below 90, so they remain fainter than the current capture.
    const int alpha = static_cast<int>(20 + 70.0 * static_cast<double>(k + 1) / (older + 1));
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      QColor colour = plot::channel_color(c.channels[i]);
      colour.setAlpha(alpha);
      QPen pen(colour, 1);
      pen.setCosmetic(true);  // the fast path: up to 16 earlier captures a frame
      p.setPen(pen);
      p.drawPolyline(trace(f, c, i));
    }
  }
  // Earlier captures have been drawn by now even if there is no current one.
  if (!view.capture) return;
  const Capture& c = *view.capture;
  for (std::size_t i = 0; i < c.channels.size(); ++i) {
    // Drawn after the faded ones, so the current capture lies on top of them.
    QPen pen(plot::channel_color(c.channels[i]), view.trace_width);
    // A line one pixel wide takes the raster engine's fast path.
    pen.setCosmetic(view.trace_width <= 1);
    p.setPen(pen);
    p.drawPolyline(trace(f, c, i));
  }
}

// The trigger's position (t = 0) and level, for a capture that has one.
void draw_trigger(QPainter& p, const plot::Frame& f, const PlotView& view, double text) {
  if (!view.capture || !view.capture->triggered()) return;
  const QRectF& d = f.data;
  p.setPen(QPen(plot::kTrigger, 1.2, Qt::DashLine));
  // Only x is used here, so the volts passed in do not matter. With a time window that leaves out
  // t = 0 the line falls outside the data area and is clipped.
  const double x = f.to_pixel(0, 0).x();
  p.drawLine(QPointF(x, d.top()), QPointF(x, d.bottom()));
  // Without a level in the view the vertical line and the marker are still drawn, just no level
  // line.
  if (view.trigger_level_v) {
    const double y = f.to_pixel(0, *view.trigger_level_v).y();
    p.drawLine(QPointF(d.left(), y), QPointF(d.right(), y));
    p.setPen(plot::kTrigger);
    p.drawText(QRectF(d.left() + 4, y - text * 1.4, d.width() / 2, text * 1.3),
               Qt::AlignLeft | Qt::AlignBottom,
               QString("trigger level %1 V").arg(*view.trigger_level_v, 0, 'f', 3));
  }
  // A triangle hanging from the top edge, its tip 9 pixels down on the trigger's position.
  QPolygonF marker;
  marker << QPointF(x - 6, d.top()) << QPointF(x + 6, d.top()) << QPointF(x, d.top() + 9);
  p.setBrush(plot::kTrigger);
  p.setPen(Qt::NoPen);
  p.drawPolygon(marker);
  // A brush left set would fill shapes that are drawn later.
  p.setBrush(Qt::NoBrush);
}

void draw_cursors(QPainter& p, const plot::Frame& f, const PlotView& view, double text) {
  const QRectF& d = f.data;
  for (std::size_t k = 0; k < 2; ++k) {
    // Each cursor is drawn on its own; one alone still shows, although the footer's differences
    // need both.
    if (!view.cursors[k]) continue;
    const QPointF pt = f.to_pixel(view.cursors[k]->time_s, view.cursors[k]->volts);
    p.setPen(QPen(plot::kCursor, 1, k == 0 ? Qt::DotLine : Qt::DashDotLine));
    p.drawLine(QPointF(pt.x(), d.top()), QPointF(pt.x(), d.bottom()));
    p.drawLine(QPointF(d.left(), pt.y()), QPointF(d.right(), pt.y()));
    p.setPen(plot::kCursor);
    // The baseline sits 2.4 text sizes down, below the trigger marker at the top edge.
    p.drawText(QPointF(pt.x() + 4, d.top() + text * 2.4), k == 0 ? "A" : "B");
  }
}

// The channels' colours, top right inside the data area.
void draw_legend(QPainter& p, const plot::Frame& f, const PlotView& view, double text) {
  if (!view.capture || view.capture->channels.empty()) return;
  const auto& chans = view.capture->channels;
  const QFontMetricsF fm(plot::font(text));
  const double row = text * 1.4;
  // Room for a label with a one-digit channel number, plus the colour sample and the gaps.
  const double w = fm.horizontalAdvance("CH0") + text * 3;
  // Three channels at text size 16 make rows of 22.4 and a box 73.2 pixels high.
  QRectF box(f.data.right() - w - 8, f.data.top() + 8, w,
             row * static_cast<double>(chans.size()) + 6);
  p.setPen(QPen(plot::kAxis, 0.8));
  // Slightly see-through, so a trace behind the legend can still be made out.
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawRect(box);
  p.setFont(plot::font(text));
  for (std::size_t i = 0; i < chans.size(); ++i) {
    // The middle of row i; the 3 is half of the 6 pixels added to the box's height.
    const double y = box.top() + 3 + row * (static_cast<double>(i) + 0.5);
    p.setPen(QPen(plot::channel_color(chans[i]), 3));
    p.drawLine(QPointF(box.left() + 6, y), QPointF(box.left() + 6 + text * 1.4, y));
    p.setPen(plot::kText);
    p.drawText(QRectF(box.left() + 10 + text * 1.4, y - row / 2, w, row),
               Qt::AlignLeft | Qt::AlignVCenter, QString("CH%1").arg(chans[i]));
  }
  p.setBrush(Qt::NoBrush);
}

// Under the plot: the chosen measurements, then the cursors' differences.
void draw_footer(QPainter& p, const QRectF& area, const plot::Frame& f, const PlotView& view) {
  // Advances only for lines really drawn, so skipped channels leave no gap and the cursors' line
  // follows directly.
  int line = 0;
  for (const auto& m : view.measurements) {
    if (m.channel < 0 || m.channel > 3) continue;
    const unsigned shown = view.shown_measures[static_cast<std::size_t>(m.channel)];
    if (!shown) continue;
    plot::draw_footer_line(p, area, f, line++, plot::channel_color(m.channel),
                           measurement_line(m, shown));
  }
  if (!view.cursors[0] || !view.cursors[1]) return;
  // B minus A, so the sign shows which comes first: A at 1 ms and B at 0.75 ms give -0.25 ms,
  // while the frequency uses the absolute value and reads 4 kHz. With both at the same time a dash
  // replaces the division by zero.
  const double dt = view.cursors[1]->time_s - view.cursors[0]->time_s;
  const double dv = view.cursors[1]->volts - view.cursors[0]->volts;
  plot::draw_footer_line(
      p, area, f, line, plot::kCursor,
      QString::fromUtf8("cursors   ΔT %1   1/ΔT %2   ΔV %3 V")
          .arg(format_seconds(dt), dt != 0 ? format_hertz(1.0 / std::fabs(dt)) : QString("-"))
          .arg(dv, 0, 'f', 3));
}

}  // namespace

QColor channel_color(int channel) { return plot::channel_color(channel); }

// The order here is the order in which measurement_line() prints. The list is built on the first
// call and lives on, so the reference stays valid.
const std::vector<std::pair<Measure, const char*>>& measure_names() {
  static const std::vector<std::pair<Measure, const char*>> names = {
      {kMeasureMin, "min"},       {kMeasureMax, "max"},  {kMeasureVpp, "Vpp"},
      {kMeasureMean, "mean"},     {kMeasureRms, "RMS"},  {kMeasureFrequency, "frequency"},
      {kMeasurePeriod, "period"}, {kMeasureDuty, "duty"}};
  return names;
}

// `shown` is a set of Measure bits. With none of them set the result is the channel's name alone,
// a case draw_footer() skips beforehand.
QString measurement_line(const ChannelMeasurements& m, unsigned shown) {
  QStringList parts{QString("CH%1").arg(m.channel)};
  auto volts = [](double v) { return QString::number(v, 'f', 3) + " V"; };
  for (const auto& [measure, name] : measure_names()) {
    if (!(shown & measure)) continue;
    QString value;
    switch (measure) {
      case kMeasureMin: value = volts(m.min_v); break;
      case kMeasureMax: value = volts(m.max_v); break;
      case kMeasureVpp: value = volts(m.vpp_v); break;
      case kMeasureMean: value = volts(m.mean_v); break;
      case kMeasureRms: value = volts(m.rms_v); break;
      case kMeasureFrequency:
        value = m.frequency_hz ? format_hertz(*m.frequency_hz) : QString("not measurable");
        break;
      // Derived from the frequency, so the two are missing together: 1 kHz gives 1 ms.
      case kMeasurePeriod:
        value = m.frequency_hz ? format_seconds(1.0 / *m.frequency_hz) : QString("-");
        break;
      case kMeasureDuty:
        value = m.duty_percent ? QString::number(*m.duty_percent, 'f', 1) + " %" : QString("-");
        break;
    }
    parts << QString("%1 %2").arg(name, value);
  }
  return parts.join("   ");
}

// Parts whose data is missing are left out, so a capture without settings is titled by its
// channels and rate. A given `level_v` takes precedence over the level in the settings.
QString plot_title(const Capture& c, std::optional<double> level_v) {
  QStringList parts;
  QStringList list;
  for (int ch : c.channels) list << QString("CH%1").arg(ch);
  parts << list.join("+");
  // A period of zero has no rate to show; one of 4 µs reads "250 kS/s".
  if (c.period_s > 0) parts << rate_text(1.0 / c.period_s);
  if (c.settings) {
    const ScopeSettings& s = *c.settings;
    if (s.edge())
      parts << QString("%1 edge at %2 V on CH%3")
                   .arg(trigger_mode_name(s.trigger))
                   .arg(level_v.value_or(level_volts(s.level)), 0, 'f', 2)
                   .arg(s.trigger_channel);
    else
      parts << "free-running (auto)";
    if (s.single) parts << "single shot";
    parts << QString("pretrigger %1").arg(s.pretrigger);
  }
  return parts.join(QString::fromUtf8(" · "));
}

std::pair<double, double> capture_time_span(const std::optional<Capture>& c) {
  // The row count is tested first, since the last row is found at rows() - 1.
  if (c && c->rows() > 1 && drawable_span(c->time_s(0), c->time_s(c->rows() - 1)))
    return {c->time_s(0), c->time_s(c->rows() - 1)};
  // With fewer than two rows, or times that span nothing, the axis runs from 0 to 1 ms, so an
  // empty plot still has a valid scale.
  return {0, 1e-3};
}

// The same mapping as plot::Frame::to_pixel(); a change to one has to be made in the other, or
// positions no longer match the painted plot.
QPointF PlotGeometry::to_pixel(double t, double v) const {
  const double x = data_area.left() + (t - t0) / (t1 - t0) * data_area.width();
  const double y = data_area.bottom() - (v - v0) / (v1 - v0) * data_area.height();
  return {x, y};
}
// Halfway across a span of 0 to 1 ms this gives 0.5 ms. Pixels outside the data area are not
// clamped and give times beyond t0 or t1.
double PlotGeometry::time_at(double x) const {
  return t0 + (x - data_area.left()) / data_area.width() * (t1 - t0);
}
double PlotGeometry::volts_at(double y) const {
  return v0 + (data_area.bottom() - y) / data_area.height() * (v1 - v0);
}

// Builds the frame without painting, so it needs no painter. The result holds for this area and
// view alone: more footer lines or another window move the data area.
PlotGeometry plot_geometry(const QRectF& area, const PlotView& view) {
  const plot::Frame f = frame_for(area, view);
  PlotGeometry g;
  g.data_area = f.data;
  g.t0 = f.x.low;
  g.t1 = f.x.high;
  g.v0 = f.y.low;
  g.v1 = f.y.high;
  g.t_div = f.x.step();
  g.v_div = f.y.step();
  return g;
}

// The outer save() and restore() give the caller's painter back with its pen, font and hints as
// they were.
void paint_plot(QPainter& p, const QRectF& area, const PlotView& view) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const plot::Frame f = frame_for(area, view);
  const double text = plot::text_size(area);
  // A title set in the view wins over the one made from the capture.
  const QString title = !view.title.isEmpty() ? view.title
                        : view.capture        ? plot_title(*view.capture, view.trigger_level_v)
                                              : QString("no capture yet");
  plot::draw_frame(p, area, f, title);
  // What lies on the data, clipped to it.
  p.save();
  // One pixel wider on each side, so that lines lying right on the border are not cut to half
  // their width.
  p.setClipRect(f.data.adjusted(-1, -1, 1, 1));
  draw_traces(p, f, view);
  draw_trigger(p, f, view, text);
  draw_cursors(p, f, view, text);
  // Ends the clip before the footer, which lies below the data area and would otherwise vanish.
  p.restore();
  draw_legend(p, f, view, text);
  draw_footer(p, area, f, view);
  p.restore();
}

}  // namespace g0lab::host

#include "host/lib/plot_painter.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace g0lab::host {
namespace {

constexpr double kMargin = 12;
const QColor kBackground(255, 255, 255);
const QColor kGrid(220, 220, 220);
const QColor kAxis(90, 90, 90);
const QColor kText(30, 30, 30);
const QColor kTrigger(200, 40, 40);
const QColor kCursor(40, 120, 40);

// Most ticks an axis gets, whatever range it is given.
constexpr int kMaxTicks = 50;

// A tick step of 1, 2 or 5 times a power of ten giving about `count` steps.
double nice_step(double span, int count) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

// The ticks of an axis from `low` to `high`: the multiples of `step` between
// them, counted as whole steps (a step added to a value much larger than
// itself would not move it), at most kMaxTicks of them.
std::vector<double> ticks(double low, double high, double step) {
  std::vector<double> out;
  const double first = std::ceil(low / step);
  const double last = std::floor(high / step + 1e-9);
  if (!std::isfinite(first) || !std::isfinite(last) || last < first || last - first > kMaxTicks)
    return out;
  const int count = static_cast<int>(last - first);
  for (int i = 0; i <= count; ++i) out.push_back((first + i) * step);
  return out;
}

// Whether [low, high] is a span a plot can be drawn over: finite, rising,
// and wide against its own ends (where it is not, the rounding of the ends
// is all the axis would show).
bool drawable_span(double low, double high) {
  return std::isfinite(low) && std::isfinite(high) && high > low &&
         high - low > 1e-9 * std::max(std::fabs(low), std::fabs(high));
}

// The unit of the time axis: seconds, milliseconds or microseconds.
struct TimeUnit {
  double scale;
  const char* name;
};
TimeUnit time_unit(double t0, double t1) {
  const double span = std::max(std::fabs(t0), std::fabs(t1));
  if (span < 2e-3) return {1e6, "µs"};
  if (span < 2) return {1e3, "ms"};
  return {1, "s"};
}

QString format_seconds(double s) {
  const double a = std::fabs(s);
  if (a < 1e-3) return QString::number(s * 1e6, 'g', 4) + " µs";
  if (a < 1) return QString::number(s * 1e3, 'g', 4) + " ms";
  return QString::number(s, 'g', 4) + " s";
}

QString format_hertz(double hz) {
  const double a = std::fabs(hz);
  if (a >= 1e6) return QString::number(hz / 1e6, 'g', 5) + " MHz";
  if (a >= 1e3) return QString::number(hz / 1e3, 'g', 5) + " kHz";
  return QString::number(hz, 'g', 5) + " Hz";
}

QString rate_text(double rate) {
  if (rate >= 1e6) return QString::number(rate / 1e6, 'g', 4) + " MS/s";
  if (rate >= 1e3) return QString::number(rate / 1e3, 'g', 4) + " kS/s";
  return QString::number(rate, 'g', 4) + " S/s";
}

QFont plot_font(double pixel_size, bool bold = false) {
  QFont f("DejaVu Sans");
  f.setPixelSize(static_cast<int>(pixel_size));
  f.setBold(bold);
  return f;
}

// Rows of text under the data area: the measurements, then the cursors.
int footer_lines(const PlotView& v) {
  int n = static_cast<int>(v.measurements.size());
  if (v.cursors[0] && v.cursors[1]) ++n;
  return n;
}

}  // namespace

QColor channel_color(int channel) {
  switch (channel) {
    case 1: return QColor(214, 160, 0);
    case 2: return QColor(0, 130, 200);
    case 3: return QColor(190, 40, 150);
    default: return QColor(80, 80, 80);
  }
}

QString plot_title(const Capture& c) {
  QStringList parts;
  QStringList list;
  for (int ch : c.channels) list << QString("CH%1").arg(ch);
  parts << list.join("+");
  if (c.period_s > 0) parts << rate_text(1.0 / c.period_s);
  if (c.settings) {
    const ScopeSettings& s = *c.settings;
    if (s.edge())
      parts << QString("%1 edge at %2 V on CH%3")
                   .arg(trigger_mode_name(s.trigger))
                   .arg(level_volts(s.level), 0, 'f', 2)
                   .arg(s.trigger_channel);
    else
      parts << "free-running (auto)";
    if (s.single) parts << "single shot";
    parts << QString("pretrigger %1").arg(s.pretrigger);
  }
  return parts.join(QString::fromUtf8(" · "));
}

QPointF PlotGeometry::to_pixel(double t, double v) const {
  const double x = data_area.left() + (t - t0) / (t1 - t0) * data_area.width();
  const double y = data_area.bottom() - (v - v0) / (v1 - v0) * data_area.height();
  return {x, y};
}
double PlotGeometry::time_at(double x) const {
  return t0 + (x - data_area.left()) / data_area.width() * (t1 - t0);
}
double PlotGeometry::volts_at(double y) const {
  return v0 + (data_area.bottom() - y) / data_area.height() * (v1 - v0);
}

PlotGeometry plot_geometry(const QRectF& area, const PlotView& view) {
  const double text = std::clamp(area.height() / 40.0, 11.0, 16.0);
  PlotGeometry g;
  if (drawable_span(view.volts_low, view.volts_high)) {
    g.v0 = view.volts_low;
    g.v1 = view.volts_high;
  }  // else the converter's range, as PlotGeometry starts
  if (view.capture && view.capture->rows() > 1 &&
      drawable_span(view.capture->time_s(0), view.capture->time_s(view.capture->rows() - 1))) {
    g.t0 = view.capture->time_s(0);
    g.t1 = view.capture->time_s(view.capture->rows() - 1);
  } else {
    g.t0 = 0;
    g.t1 = 1e-3;
  }
  const double left = area.left() + kMargin + text * 4.2;
  const double top = area.top() + kMargin + text * 2.2;
  const double right = area.right() - kMargin - text;
  const double bottom = area.bottom() - kMargin - text * 3.0 - footer_lines(view) * text * 1.5;
  g.data_area = QRectF(QPointF(left, top), QPointF(right, std::max(bottom, top + 10)));
  return g;
}

void paint_plot(QPainter& p, const QRectF& area, const PlotView& view) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.fillRect(area, kBackground);
  const PlotGeometry g = plot_geometry(area, view);
  const QRectF& d = g.data_area;
  const double text = std::clamp(area.height() / 40.0, 11.0, 16.0);
  const QFont small = plot_font(text);
  const QFontMetricsF fm(small);

  // Title.
  p.setFont(plot_font(text * 1.15, true));
  p.setPen(kText);
  const QString title = !view.title.isEmpty() ? view.title
                        : view.capture        ? plot_title(*view.capture)
                                              : QString("no capture yet");
  p.drawText(QRectF(area.left() + kMargin, area.top() + kMargin / 2, area.width() - 2 * kMargin,
                    text * 1.8),
             Qt::AlignHCenter | Qt::AlignVCenter, title);

  // Grid and ticks.
  p.setFont(small);
  const TimeUnit unit = time_unit(g.t0, g.t1);
  const double t_step = nice_step(g.t1 - g.t0, 10);
  const double v_step = nice_step(g.v1 - g.v0, 7);
  QPen grid(kGrid, 1);
  for (const double t : ticks(g.t0, g.t1, t_step)) {
    const double x = g.to_pixel(t, 0).x();
    p.setPen(grid);
    p.drawLine(QPointF(x, d.top()), QPointF(x, d.bottom()));
    p.setPen(kText);
    const double shown = std::fabs(t) < t_step * 1e-6 ? 0.0 : t * unit.scale;
    p.drawText(QRectF(x - 50, d.bottom() + 3, 100, text * 1.4), Qt::AlignHCenter | Qt::AlignTop,
               QString::number(shown, 'g', 6));
  }
  for (const double v : ticks(g.v0, g.v1, v_step)) {
    const double y = g.to_pixel(0, v).y();
    p.setPen(grid);
    p.drawLine(QPointF(d.left(), y), QPointF(d.right(), y));
    p.setPen(kText);
    p.drawText(QRectF(d.left() - text * 4, y - text, text * 3.6, text * 2),
               Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 1));
  }
  p.setPen(QPen(kAxis, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(d);

  // Axis labels.
  p.setPen(kText);
  const bool triggered = view.capture && view.capture->triggered();
  p.drawText(QRectF(d.left(), d.bottom() + text * 1.5, d.width(), text * 1.5),
             Qt::AlignHCenter | Qt::AlignTop,
             QString(triggered ? "time from the trigger (%1)" : "time (%1)")
                 .arg(QString::fromUtf8(unit.name)));
  p.save();
  p.translate(area.left() + kMargin / 2 + text * 0.2, d.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-d.height() / 2, 0, d.height(), text * 1.4), Qt::AlignHCenter | Qt::AlignTop,
             "voltage (V)");
  p.restore();

  // The traces, clipped to the data area.
  p.save();
  p.setClipRect(d.adjusted(-1, -1, 1, 1));
  if (view.capture) {
    const Capture& c = *view.capture;
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      QPainterPath path;
      for (std::size_t r = 0; r < c.rows(); ++r) {
        const QPointF pt = g.to_pixel(c.time_s(r), c.volts(i, r));
        if (r == 0)
          path.moveTo(pt);
        else
          path.lineTo(pt);
      }
      p.setPen(QPen(channel_color(c.channels[i]), 1.6));
      p.drawPath(path);
    }
  }
  // Trigger level and position.
  if (triggered) {
    QPen dashed(kTrigger, 1.2, Qt::DashLine);
    p.setPen(dashed);
    const double x = g.to_pixel(0, 0).x();
    p.drawLine(QPointF(x, d.top()), QPointF(x, d.bottom()));
    if (view.trigger_level_v) {
      const double y = g.to_pixel(0, *view.trigger_level_v).y();
      p.drawLine(QPointF(d.left(), y), QPointF(d.right(), y));
      p.setPen(kTrigger);
      p.drawText(QRectF(d.left() + 4, y - text * 1.4, d.width() / 2, text * 1.3),
                 Qt::AlignLeft | Qt::AlignBottom,
                 QString("trigger level %1 V").arg(*view.trigger_level_v, 0, 'f', 3));
    }
    QPolygonF marker;
    marker << QPointF(x - 6, d.top()) << QPointF(x + 6, d.top()) << QPointF(x, d.top() + 9);
    p.setBrush(kTrigger);
    p.setPen(Qt::NoPen);
    p.drawPolygon(marker);
    p.setBrush(Qt::NoBrush);
  }
  // Cursors.
  for (int k = 0; k < 2; ++k) {
    if (!view.cursors[k]) continue;
    const QPointF pt = g.to_pixel(view.cursors[k]->time_s, view.cursors[k]->volts);
    p.setPen(QPen(kCursor, 1, k == 0 ? Qt::DotLine : Qt::DashDotLine));
    p.drawLine(QPointF(pt.x(), d.top()), QPointF(pt.x(), d.bottom()));
    p.drawLine(QPointF(d.left(), pt.y()), QPointF(d.right(), pt.y()));
    p.setPen(kCursor);
    p.drawText(QPointF(pt.x() + 4, d.top() + text * 2.4), k == 0 ? "A" : "B");
  }
  p.restore();

  // Legend, top right inside the data area.
  if (view.capture && !view.capture->channels.empty()) {
    const auto& chans = view.capture->channels;
    const double row = text * 1.4;
    const double w = fm.horizontalAdvance("CH0") + text * 3;
    QRectF box(d.right() - w - 8, d.top() + 8, w, row * chans.size() + 6);
    p.setPen(QPen(kAxis, 0.8));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    for (std::size_t i = 0; i < chans.size(); ++i) {
      const double y = box.top() + 3 + row * (i + 0.5);
      p.setPen(QPen(channel_color(chans[i]), 3));
      p.drawLine(QPointF(box.left() + 6, y), QPointF(box.left() + 6 + text * 1.4, y));
      p.setPen(kText);
      p.drawText(QRectF(box.left() + 10 + text * 1.4, y - row / 2, w, row),
                 Qt::AlignLeft | Qt::AlignVCenter, QString("CH%1").arg(chans[i]));
    }
    p.setBrush(Qt::NoBrush);
  }

  // Footer: measurements and cursor differences.
  double y = d.bottom() + text * 3.2;
  for (const auto& m : view.measurements) {
    p.setPen(channel_color(m.channel));
    const QString freq = m.frequency_hz ? format_hertz(*m.frequency_hz) : QString("not measurable");
    const QString duty =
        m.duty_percent ? QString::number(*m.duty_percent, 'f', 1) + " %" : QString("-");
    p.drawText(QRectF(d.left(), y, d.width(), text * 1.5), Qt::AlignLeft | Qt::AlignVCenter,
               QString("CH%1   Vpp %2 V   mean %3 V   RMS %4 V   frequency %5   duty %6")
                   .arg(m.channel)
                   .arg(m.vpp_v, 0, 'f', 3)
                   .arg(m.mean_v, 0, 'f', 3)
                   .arg(m.rms_v, 0, 'f', 3)
                   .arg(freq, duty));
    y += text * 1.5;
  }
  if (view.cursors[0] && view.cursors[1]) {
    const double dt = view.cursors[1]->time_s - view.cursors[0]->time_s;
    const double dv = view.cursors[1]->volts - view.cursors[0]->volts;
    p.setPen(kCursor);
    p.drawText(
        QRectF(d.left(), y, d.width(), text * 1.5), Qt::AlignLeft | Qt::AlignVCenter,
        QString::fromUtf8("cursors   ΔT %1   1/ΔT %2   ΔV %3 V")
            .arg(format_seconds(dt), dt != 0 ? format_hertz(1.0 / std::fabs(dt)) : QString("-"))
            .arg(dv, 0, 'f', 3));
  }
  p.restore();
}

}  // namespace g0lab::host

/*
 * Lays out and draws the frame that plots share, and converts between values and pixels inside it.
 * make_frame() reserves room for title, labels and footer lines; draw_frame() and
 * draw_footer_line() then place their text in that room. All three derive their distances from
 * text_size(area), so they have to be given the same area.
 */
#include "host/lib/plot_axes.hpp"

#include <QFontMetricsF>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "host/lib/units.hpp"

namespace g0lab::host::plot {
namespace {

constexpr int kMaxTicks = 50;

}  // namespace

QColor channel_color(int channel) {
  switch (channel) {
    case 1: return QColor(214, 160, 0);
    case 2: return QColor(0, 130, 200);
    case 3: return QColor(190, 40, 150);
    default: return QColor(80, 80, 80);
  }
}

// The size is cut to whole pixels: 18.4 becomes 18.
QFont font(double pixel_size, bool bold) {
  QFont f("DejaVu Sans");
  f.setPixelSize(static_cast<int>(pixel_size));
  f.setBold(bold);
  return f;
}

// An area 520 pixels high gives 13; above 640 it stays at 16 and below 440 at 11.
double text_size(const QRectF& area) { return std::clamp(area.height() / 40.0, 11.0, 16.0); }

// A span of 3.3 in about 7 steps: raw is 0.471, power 0.1 and f 4.71, so the step is 0.5. A span
// that is zero, negative, infinite or NaN gives 1, which keeps callers from dividing by zero.
double nice_step(double span, int count) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

// From 0.3 to 3.3 by 0.5, first is 1 and last is 6, giving 0.5 to 3.0.
std::vector<double> ticks(double low, double high, double step) {
  std::vector<double> out;
  const double first = std::ceil(low / step);
  // The small allowance keeps the top tick when the division lands just under a whole number, as
  // 0.3 / 0.1 does.
  const double last = std::floor(high / step + 1e-9);
  // These tests also protect the conversion to int below, which is undefined for NaN or for values
  // out of its range.
  if (!std::isfinite(first) || !std::isfinite(last) || last < first || last - first > kMaxTicks)
    return out;
  const int count = static_cast<int>(last - first);
  for (int i = 0; i <= count; ++i) out.push_back((first + i) * step);
  return out;
}

// The width is judged against the larger end: 0 to 1e-12 passes, 1 to 1 + 1e-10 does not, as
// rounding would eat up its ticks.
bool drawable_span(double low, double high) {
  return std::isfinite(low) && std::isfinite(high) && high > low &&
         high - low > 1e-9 * std::max(std::fabs(low), std::fabs(high));
}

QString format_seconds(double s) { return QString::fromStdString(engineering(s, "s", 4)); }
QString format_hertz(double hz) { return QString::fromStdString(engineering(hz, "Hz", 5)); }
QString format_volts(double v) { return QString::fromStdString(engineering(v, "V", 4)); }

// Pixel rows grow downwards, so y is measured up from the bottom edge. Both axes need high to
// differ from low.
QPointF Frame::to_pixel(double xv, double yv) const {
  return {data.left() + (xv - x.low) / (x.high - x.low) * data.width(),
          data.bottom() - (yv - y.low) / (y.high - y.low) * data.height()};
}
// The inverse of to_pixel(); a pixel outside the data area gives a value beyond the axis, not a
// clamped one.
double Frame::x_at(double px) const {
  return x.low + (px - data.left()) / data.width() * (x.high - x.low);
}
double Frame::y_at(double py) const {
  return y.low + (data.bottom() - py) / data.height() * (y.high - y.low);
}

// For an area from 0 to 640 in height, text is 16, so the data runs from 47.2 down to 580, and
// each footer line takes another 24 off the bottom.
Frame make_frame(const QRectF& area, Axis x, Axis y, int footer_lines) {
  const double text = text_size(area);
  const double left = area.left() + kMargin + text * 4.2;
  const double top = area.top() + kMargin + text * 2.2;
  const double right = area.right() - kMargin - text;
  const double bottom = area.bottom() - kMargin - text * 3.0 - footer_lines * text * 1.5;
  // At least 10 pixels of height remain in a very low area, so y_at() has something to divide by.
  return Frame{QRectF(QPointF(left, top), QPointF(right, std::max(bottom, top + 10))), std::move(x),
               std::move(y)};
}

// Fills the whole area first, so anything meant to show has to be painted afterwards.
void draw_frame(QPainter& p, const QRectF& area, const Frame& f, const QString& title) {
  const QRectF& d = f.data;
  const double text = text_size(area);
  p.fillRect(area, kBackground);
  p.setFont(font(text * 1.15, true));
  p.setPen(kText);
  p.drawText(QRectF(area.left() + kMargin, area.top() + kMargin / 2, area.width() - 2 * kMargin,
                    text * 1.8),
             Qt::AlignHCenter | Qt::AlignVCenter, title);

  p.setFont(font(text));
  const QPen grid(kGrid, 1);
  for (const double t : ticks(f.x.low, f.x.high, f.x.step())) {
    const double px = f.to_pixel(t, f.y.low).x();
    p.setPen(grid);
    p.drawLine(QPointF(px, d.top()), QPointF(px, d.bottom()));
    p.setPen(kText);
    // A tick within a millionth of a step of zero is labelled as plain 0, without a rounding
    // remainder.
    const double shown = std::fabs(t) < f.x.step() * 1e-6 ? 0.0 : t;
    p.drawText(QRectF(px - 50, d.bottom() + 3, 100, text * 1.4), Qt::AlignHCenter | Qt::AlignTop,
               f.x.tick_text ? f.x.tick_text(shown) : QString::number(shown, 'g', 6));
  }
  for (const double v : ticks(f.y.low, f.y.high, f.y.step())) {
    const double py = f.to_pixel(f.x.low, v).y();
    p.setPen(grid);
    p.drawLine(QPointF(d.left(), py), QPointF(d.right(), py));
    p.setPen(kText);
    const double shown = std::fabs(v) < f.y.step() * 1e-6 ? 0.0 : v;
    p.drawText(QRectF(d.left() - text * 4, py - text, text * 3.6, text * 2),
               Qt::AlignRight | Qt::AlignVCenter,
               f.y.tick_text ? f.y.tick_text(shown) : QString::number(shown, 'g', 4));
  }
  p.setPen(QPen(kAxis, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(d);

  p.setPen(kText);
  p.drawText(QRectF(d.left(), d.bottom() + text * 1.5, d.width(), text * 1.5),
             Qt::AlignHCenter | Qt::AlignTop, f.x.title);
  // After the turn, x runs up the page from the middle of the data area, so the title is centred
  // around x = 0. restore() undoes the turn for later drawing.
  p.save();
  p.translate(area.left() + kMargin / 2 + text * 0.2, d.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-d.height() / 2, 0, d.height(), text * 1.4), Qt::AlignHCenter | Qt::AlignTop,
             f.y.title);
  p.restore();
}

void draw_footer_line(QPainter& p, const QRectF& area, const Frame& f, int line,
                      const QColor& colour, const QString& text) {
  const double size = text_size(area);
  p.setFont(font(size));
  p.setPen(colour);
  p.drawText(QRectF(f.data.left(), f.data.bottom() + size * 3.2 + line * size * 1.5, f.data.width(),
                    size * 1.5),
             Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace g0lab::host::plot

// What the project's plots share: the colours, the font, a frame of two
// axes with grid, tick labels, axis titles and a title, and numbers for
// people on the axes. The time plot, the spectrum and the XY view are drawn
// into such a frame.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

namespace g0lab::host::plot {

inline constexpr double kMargin = 12;
inline const QColor kBackground(255, 255, 255);
inline const QColor kGrid(220, 220, 220);
inline const QColor kAxis(90, 90, 90);
inline const QColor kText(30, 30, 30);
inline const QColor kTrigger(200, 40, 40);
inline const QColor kCursor(40, 120, 40);

QColor channel_color(int channel);
QFont font(double pixel_size, bool bold = false);
// The text size for a plot of this size, in pixels.
double text_size(const QRectF& area);

// A tick step of 1, 2 or 5 times a power of ten giving about `count` steps.
double nice_step(double span, int count);
// The multiples of `step` from `low` to `high`, counted as whole steps (a
// step added to a value much larger than itself would not move it), at most
// 50 of them (none for a span that would need more).
std::vector<double> ticks(double low, double high, double step);
// Whether [low, high] is a span a plot can be drawn over: finite, rising,
// and wide against its own ends.
bool drawable_span(double low, double high);

// The host's engineering units (units.hpp): "250 µs", "1 kHz", "500 mV".
QString format_seconds(double s);
QString format_hertz(double hz);
QString format_volts(double v);

// One axis: its span, its title, how its ticks are written and about how
// many there are.
struct Axis {
  double low = 0;
  double high = 1;
  QString title;
  std::function<QString(double)> tick_text;
  int ticks = 10;
  double step() const { return nice_step(high - low, ticks); }
};

// Where the data lands inside the area the frame was made for.
struct Frame {
  QRectF data;
  Axis x, y;
  QPointF to_pixel(double xv, double yv) const;
  double x_at(double px) const;
  double y_at(double py) const;
};

// The frame for `area` with room below the data for `footer_lines` lines.
Frame make_frame(const QRectF& area, Axis x, Axis y, int footer_lines);
// Background, title, grid, ticks, the axis titles and the border.
void draw_frame(QPainter& p, const QRectF& area, const Frame& frame, const QString& title);
// A line of text under the data area (line 0 the first), in `colour`.
void draw_footer_line(QPainter& p, const QRectF& area, const Frame& frame, int line,
                      const QColor& colour, const QString& text);

}  // namespace g0lab::host::plot

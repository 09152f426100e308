// The one plot of the project: a capture's channels in volts against time,
// with grid, axis labels with units, legend, the trigger level and position,
// the settings in the title, and optionally two cursors and a line of
// measurements per channel. It paints with QPainter onto whatever device it
// is given: a QImage for PNG, a QSvgGenerator for SVG, the graphical host's
// plot item on screen.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::host {

struct PlotCursor {
  double time_s = 0;
  double volts = 0;
};

struct PlotView {
  std::optional<Capture> capture;  // nothing yet: an empty grid
  QString title;                   // empty: plot_title(capture)
  // Drawn for edge captures: the level as the host set it.
  std::optional<double> trigger_level_v;
  std::array<std::optional<PlotCursor>, 2> cursors;
  std::vector<ChannelMeasurements> measurements;  // a line per channel below the plot
  double volts_low = 0;
  double volts_high = 3.3;
};

// The title from a capture's settings, e.g. "CH1+CH2+CH3 · 100 kS/s · rising
// edge at 1.65 V on CH1 · pretrigger 468".
QString plot_title(const Capture& capture);
QColor channel_color(int channel);

// Where the data lands inside `area`: for drawing and for turning a pointer
// position back into time and volts.
struct PlotGeometry {
  QRectF data_area;
  double t0 = 0, t1 = 1;    // seconds at the left and right edge
  double v0 = 0, v1 = 3.3;  // volts at the bottom and top edge
  QPointF to_pixel(double time_s, double volts) const;
  double time_at(double x) const;
  double volts_at(double y) const;
};
PlotGeometry plot_geometry(const QRectF& area, const PlotView& view);

void paint_plot(QPainter& painter, const QRectF& area, const PlotView& view);

}  // namespace g0lab::host

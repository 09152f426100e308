// The project's plot of a capture: its channels in volts against time, with
// grid, axis labels with units and the scale of a division, legend, the
// trigger level and position, the settings in the title, and optionally two
// cursors, the earlier captures faded behind (persistence) and a line of
// chosen measurements per channel. It paints with QPainter onto whatever
// device it is given: a QImage for PNG, a QSvgGenerator for SVG, the
// graphical host's plot item on screen.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::host {

struct PlotCursor {
  double time_s = 0;
  double volts = 0;
};

// The measurements a channel's line shows: a set of these bits.
enum Measure : unsigned {
  kMeasureMin = 1u << 0,
  kMeasureMax = 1u << 1,
  kMeasureVpp = 1u << 2,
  kMeasureMean = 1u << 3,
  kMeasureRms = 1u << 4,
  kMeasureFrequency = 1u << 5,
  kMeasurePeriod = 1u << 6,
  kMeasureDuty = 1u << 7,
};
inline constexpr unsigned kDefaultMeasures =
    kMeasureVpp | kMeasureMean | kMeasureRms | kMeasureFrequency | kMeasureDuty;
// Each measurement with its name for people ("Vpp", "period"), in the order
// a line shows them.
const std::vector<std::pair<Measure, const char*>>& measure_names();
// "CH1   Vpp 2.000 V   mean 1.650 V ..." with the measurements in `shown`.
QString measurement_line(const ChannelMeasurements& m, unsigned shown);

struct PlotView {
  std::optional<Capture> capture;  // nothing yet: an empty grid
  QString title;                   // empty: plot_title(capture, trigger_level_v)
  // Drawn for edge captures: the level as the host set it (or the person
  // drags it).
  std::optional<double> trigger_level_v;
  std::array<std::optional<PlotCursor>, 2> cursors;
  std::vector<ChannelMeasurements> measurements;  // a line per channel below the plot
  // Which measurements each channel's line shows (index: the channel 1..3).
  std::array<unsigned, 4> shown_measures{kDefaultMeasures, kDefaultMeasures, kDefaultMeasures,
                                         kDefaultMeasures};
  double volts_low = 0;
  double volts_high = 3.3;
  // Seconds from the trigger at the left and right edge; none: the whole
  // capture.
  std::optional<std::pair<double, double>> time_window;
  // Earlier captures, oldest first, drawn faded behind the capture.
  std::vector<Capture> persistence;
  // The traces' width in pixels. One pixel is drawn some 40 times faster
  // (about 0.6 ms against 25 ms for three channels in the window), which
  // the graphical host takes for every frame; pictures take the default.
  double trace_width = 1.6;
};

// The title from a capture's settings, e.g. "CH1+CH2+CH3 · 100 kS/s · rising
// edge at 1.65 V on CH1 · pretrigger 468"; `level_v` in place of the
// settings' level (a level being dragged).
QString plot_title(const Capture& capture, std::optional<double> level_v = std::nullopt);
QColor channel_color(int channel);

// Where the data lands inside `area`: for drawing and for turning a pointer
// position back into time and volts.
struct PlotGeometry {
  QRectF data_area;
  double t0 = 0, t1 = 1;        // seconds at the left and right edge
  double v0 = 0, v1 = 3.3;      // volts at the bottom and top edge
  double t_div = 0, v_div = 0;  // seconds and volts of one grid division
  QPointF to_pixel(double time_s, double volts) const;
  double time_at(double x) const;
  double volts_at(double y) const;
};
PlotGeometry plot_geometry(const QRectF& area, const PlotView& view);
// The seconds from the trigger a whole capture spans (0..1 ms without one).
std::pair<double, double> capture_time_span(const std::optional<Capture>& capture);

void paint_plot(QPainter& painter, const QRectF& area, const PlotView& view);

}  // namespace g0lab::host

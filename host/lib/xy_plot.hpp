// Two channels of a capture against each other: one channel's volts across,
// the other's up (a Lissajous figure, a component's characteristic), with
// earlier captures faded behind when persistence is on.
#pragma once

#include <QPainter>
#include <QRectF>
#include <optional>
#include <utility>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/plot_axes.hpp"

namespace g0lab::host {

struct XyView {
  std::optional<Capture> capture;
  int x_channel = 1;
  int y_channel = 2;
  // The volts at the edges of both axes (the converter's range by default).
  std::pair<double, double> x_volts{0, kFullScaleVolts};
  std::pair<double, double> y_volts{0, kFullScaleVolts};
  std::vector<Capture> persistence;  // oldest first
};

plot::Frame xy_frame(const QRectF& area, const XyView& view);
void paint_xy(QPainter& painter, const QRectF& area, const XyView& view);

}  // namespace g0lab::host

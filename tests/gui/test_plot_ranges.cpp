// The plot painter against ranges no instrument gives: each is drawn, in
// bounded time, whatever the numbers (a range whose span is lost in the
// rounding of its ends once kept the tick loop from ever advancing).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <limits>

#include "device_messages.hpp"
#include "host/lib/frame_decoder.hpp"
#include "host/lib/plot_painter.hpp"

namespace g0lab::gui {
namespace {

TEST(PlotRanges, EveryVoltageAndTimeRangeIsDrawnInBoundedTime) {
  host::CaptureAssembler assembler;
  std::optional<host::Capture> capture;
  for (const auto& m : host::decode(test::ramp_frame()))
    if (auto c = assembler.add(m)) capture = c;
  ASSERT_TRUE(capture);
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::vector<std::pair<double, double>> ranges = {
      {0, 3.3},         {1e300, 1.0000000000000002e300},
      {1e15, 1e15 + 1}, {0, 0},
      {3.3, 0},         {nan, 1},
      {-inf, inf},      {0, 1e-300},
      {-1e308, 1e308},  {-5e-324, 5e-324}};
  QImage image(640, 360, QImage::Format_ARGB32);
  for (const auto& [low, high] : ranges) {
    for (const double period : {1e-5, 1e300, 1e-320, nan, inf}) {
      host::PlotView view;
      view.capture = capture;
      view.capture->period_s = period;
      view.volts_low = low;
      view.volts_high = high;
      view.trigger_level_v = high;
      view.cursors = {host::PlotCursor{low, high}, host::PlotCursor{period, low}};
      QPainter painter(&image);
      host::paint_plot(painter, QRectF(0, 0, 640, 360), view);
      // Where the painter drew it: a span it could draw, else the
      // converter's 0..3.3 V.
      const auto g = host::plot_geometry(QRectF(0, 0, 640, 360), view);
      EXPECT_TRUE(std::isfinite(g.v0) && std::isfinite(g.v1) && g.v1 > g.v0) << low << " " << high;
      EXPECT_TRUE(std::isfinite(g.t0) && std::isfinite(g.t1) && g.t1 > g.t0) << period;
    }
  }
}

}  // namespace
}  // namespace g0lab::gui

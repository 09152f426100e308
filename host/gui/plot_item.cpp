/*
 * Shows the session's latest capture and turns mouse drags into cursors or a new trigger level.
 * view() gathers what is to be drawn, and both painting and the mouse handlers use it with the
 * same rectangle, so a pixel means the same time and voltage to both. A press chooses what drag_
 * holds, moves act on it, and release clears it.
 */
#include "host/gui/plot_item.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "host/gui/session.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::gui {
namespace {

constexpr double kGrabPixels = 8;  // how near the level line a press takes it

}  // namespace

PlotItem::PlotItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
  setAntialiasing(true);
  if (Session* s = Session::current())
    connect(s, &Session::captureChanged, this, &PlotItem::take_capture);
  // Picks up a capture that arrived before this item existed, for which no signal will come.
  take_capture();
}

void PlotItem::take_capture() {
  const Session* s = Session::current();
  if (!s || !s->capture()) return;
  capture_ = s->capture();
  // Measured once per capture, so repaints during a drag reuse the result.
  measurements_ = host::measure(*capture_);
  update();
}

std::optional<double> PlotItem::level_volts() const {
  if (!level_control_) return std::nullopt;
  bool ok = false;
  const int code = level_control_->property("value").toInt(&ok);
  if (!ok) return std::nullopt;
  // Negative codes are raised to 0 first; cast to unsigned, -1 would become a huge code.
  return host::level_volts(static_cast<std::uint32_t>(std::max(code, 0)));
}

host::PlotView PlotItem::view() const {
  host::PlotView v;
  v.capture = capture_;
  // Without exactly two entries, the view keeps its own default limits.
  if (range_.size() == 2) {
    v.volts_low = range_[0];
    v.volts_high = range_[1];
  }
  if (capture_ && capture_->triggered()) v.trigger_level_v = level_volts();
  v.cursors = cursors_;
  v.measurements = measurements_;
  return v;
}

void PlotItem::paint(QPainter* painter) {
  host::paint_plot(*painter, QRectF(0, 0, width(), height()), view());
  if (capture_) {
    // The session's count is copied, so a repaint for a moved cursor does not raise it.
    captures_ = Session::current() ? Session::current()->captures() : captures_ + 1;
    Q_EMIT painted();
  }
}

void PlotItem::set_level_from(double y) {
  if (!level_control_) return;
  const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
  const double volts = std::clamp(g.volts_at(y), 0.0, ::kFullScaleVolts);
  // The control holds the level; the next view() reads it back from there, so the line lands on a
  // whole converter code.
  level_control_->setProperty("value", static_cast<int>(host::level_code(volts)));
  update();
}

void PlotItem::mousePressEvent(QMouseEvent* event) {
  const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
  const QPointF p = event->position();
  const auto level = view().trigger_level_v;
  // With the line at y = 100, a left press at 108 takes it and one at 109 places cursor A. When
  // view() has no level, there is no line to take.
  if (level && event->button() == Qt::LeftButton &&
      std::fabs(g.to_pixel(0, *level).y() - p.y()) <= kGrabPixels) {
    drag_ = Drag::Level;
  } else {
    drag_ = event->button() == Qt::RightButton ? Drag::CursorB : Drag::CursorA;
  }
  // Handling the press as a move makes a click without dragging place the cursor too.
  mouseMoveEvent(event);
  event->accept();
}

void PlotItem::mouseMoveEvent(QMouseEvent* event) {
  const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
  const QPointF p = event->position();
  switch (drag_) {
    case Drag::Level: set_level_from(p.y()); break;
    case Drag::CursorA:
    case Drag::CursorB:
      // Kept as time and volts, not pixels, so a cursor holds its place on the scales when the
      // item is resized.
      cursors_[drag_ == Drag::CursorA ? 0 : 1] =
          host::PlotCursor{g.time_at(p.x()), g.volts_at(p.y())};
      update();
      break;
    case Drag::None: break;
  }
  event->accept();
}

void PlotItem::mouseReleaseEvent(QMouseEvent* event) {
  drag_ = Drag::None;
  event->accept();
}

}  // namespace g0lab::gui

/*
 * Draws the session's latest capture as a time plot, a spectrum or an XY plot, and turns mouse
 * input into zoom, pan, cursors and a trigger level. A captureChanged signal leads to
 * take_capture, which stores the data and asks for a repaint; paint then builds a fresh view
 * struct from the members and hands it to the painter for the current mode. Zoom is kept per mode,
 * so switching modes does not disturb the other two. The mouse handlers convert pixels through the
 * geometry computed from those same views, so what is grabbed agrees with what is drawn.
 */
#include "host/gui/plot_item.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "host/gui/session.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::gui {
namespace {

// In pixels, so the grab zone stays the same size at every zoom.
constexpr double kGrabPixels = 8;    // how near the level line a press takes it
constexpr double kWheelStep = 0.8;   // the span after one wheel step in
constexpr double kFitMargin = 0.08;  // of the signal's span, above and below it
constexpr double kSpectrumFitBelowPeakDb = 100;
constexpr double kSpectrumFitAbovePeakDb = 10;

// set_mode casts an index of this table to Mode, so the names must stay in the order of the
// enumerators.
const char* const kModeNames[] = {"time", "spectrum", "xy"};

// `span` scaled by `factor` about `at`.
std::pair<double, double> scaled(std::pair<double, double> span, double at, double factor) {
  // The value at `at` keeps its relative place: 0 to 10 scaled by 0.8 about 2 becomes 0.4 to 8.4.
  // A factor below 1 zooms in.
  return {at - (at - span.first) * factor, at + (span.second - at) * factor};
}

}  // namespace

PlotItem::PlotItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
  setAntialiasing(true);
  if (Session* s = Session::current())
    connect(s, &Session::captureChanged, this, &PlotItem::take_capture);
  // The signal tells only of later captures; this call picks up one the session already holds.
  take_capture();
}

void PlotItem::take_capture() {
  const Session* s = Session::current();
  if (!s || !s->capture()) return;
  if (capture_ && persistence_) {
    // Only captures of the same channels and rate lie on the same axes.
    const auto& incoming = *s->capture();
    if (incoming.channels != capture_->channels || incoming.period_s != capture_->period_s) {
      earlier_.clear();
    } else {
      // The outgoing capture must be saved before capture_ is overwritten below; the oldest leave
      // from the front.
      earlier_.push_back(*capture_);
      while (earlier_.size() > kPersistence) earlier_.pop_front();
    }
  }
  capture_ = s->capture();
  measurements_ = host::measure(*capture_);
  // The transform is run only while it is shown; set_mode catches up when the spectrum is chosen.
  if (mode_ == Mode::Spectrum) refresh_spectrum();
  update();
}

// Clears the result first, so no capture, or a channel the capture does not hold, leaves an empty
// spectrum instead of a stale one. An unknown window name falls back to Hann.
void PlotItem::refresh_spectrum() {
  spectrum_ = {};
  if (!capture_) return;
  const auto it =
      std::find(capture_->channels.begin(), capture_->channels.end(), spectrum_channel_);
  if (it == capture_->channels.end()) return;
  const auto window = host::spectrum_window_named(spectrum_window_.toStdString())
                          .value_or(host::SpectrumWindow::Hann);
  spectrum_ = host::spectrum(
      capture_->channel_volts(static_cast<std::size_t>(it - capture_->channels.begin())),
      capture_->period_s, window);
}

void PlotItem::set_level_control(QObject* control) {
  level_control_ = control;
  // The level control shows volts, with the converter's code beside: one
  // code is this many volts.
  if (control) {
    control->setProperty("scale", host::level_volts(1));
    control->setProperty("unit", "V");
  }
  Q_EMIT levelControlChanged();
}

// The level to draw, in volts. A drag in progress wins over the control's value; without either,
// or when the value is not a number, there is no level. Negative codes are raised to 0 before the
// unsigned cast, which would otherwise turn them into huge ones.
std::optional<double> PlotItem::level_volts() const {
  if (dragged_level_) return host::level_volts(static_cast<std::uint32_t>(*dragged_level_));
  if (!level_control_) return std::nullopt;
  bool ok = false;
  const int code = level_control_->property("value").toInt(&ok);
  if (!ok) return std::nullopt;
  return host::level_volts(static_cast<std::uint32_t>(std::max(code, 0)));
}

// Collects the state for the time plot. The declared range counts only when it has exactly two
// entries, and a vertical zoom overrides it. A capture that was not triggered gets no level, so
// there is also no line for mousePressEvent to grab.
host::PlotView PlotItem::view() const {
  host::PlotView v;
  v.capture = capture_;
  if (range_.size() == 2) {
    v.volts_low = range_[0];
    v.volts_high = range_[1];
  }
  if (y_zoom_[0]) std::tie(v.volts_low, v.volts_high) = *y_zoom_[0];
  v.time_window = x_zoom_[0];
  if (capture_ && capture_->triggered()) v.trigger_level_v = level_volts();
  v.cursors = cursors_;
  v.measurements = measurements_;
  v.shown_measures = shown_measures_;
  v.trace_width = 1;  // for every frame: the fast one
  if (persistence_) v.persistence.assign(earlier_.begin(), earlier_.end());
  return v;
}

host::SpectrumView PlotItem::spectrum_view() const {
  host::SpectrumView v;
  v.spectrum = spectrum_;
  v.channel = spectrum_channel_;
  v.window_name = spectrum_window_;
  v.hz_window = x_zoom_[1];
  v.dbv_window = y_zoom_[1];
  return v;
}

host::XyView PlotItem::xy_view() const {
  host::XyView v;
  v.capture = capture_;
  v.x_channel = x_channel_;
  v.y_channel = y_channel_;
  if (range_.size() == 2) v.x_volts = v.y_volts = {range_[0], range_[1]};
  if (x_zoom_[2]) v.x_volts = *x_zoom_[2];
  if (y_zoom_[2]) v.y_volts = *y_zoom_[2];
  if (persistence_) v.persistence.assign(earlier_.begin(), earlier_.end());
  return v;
}

// The data area and axis spans now on screen, in one form for all modes, so that zooming and
// panning need no code per mode. The time plot's frame is filled from its geometry.
host::plot::Frame PlotItem::frame() const {
  const QRectF area(0, 0, width(), height());
  switch (mode_) {
    case Mode::Spectrum: return host::spectrum_frame(area, spectrum_view());
    case Mode::Xy: return host::xy_frame(area, xy_view());
    case Mode::Time: break;
  }
  const auto g = host::plot_geometry(area, view());
  host::plot::Frame f;
  f.data = g.data_area;
  f.x.low = g.t0;
  f.x.high = g.t1;
  f.y.low = g.v0;
  f.y.high = g.v1;
  return f;
}

QString PlotItem::title() const {
  switch (mode_) {
    case Mode::Spectrum: return QString("CH%1 spectrum").arg(spectrum_channel_);
    case Mode::Xy: return QString("XY CH%1, CH%2").arg(x_channel_).arg(y_channel_);
    case Mode::Time: break;
  }
  return capture_ ? host::plot_title(*capture_, view().trigger_level_v) : QString();
}

void PlotItem::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  switch (mode_) {
    case Mode::Time: host::paint_plot(*painter, area, view()); break;
    case Mode::Spectrum: host::paint_spectrum(*painter, area, spectrum_view()); break;
    case Mode::Xy: host::paint_xy(*painter, area, xy_view()); break;
  }
  if (capture_) {
    // With a session the count is the session's own, so repainting the same capture does not raise
    // it; without one, each paint that has a capture adds one.
    captures_ = Session::current() ? Session::current()->captures() : captures_ + 1;
    Q_EMIT painted();
  }
}

QString PlotItem::mode() const { return kModeNames[mode_index()]; }

// A name that is not in the table leaves the mode as it was.
void PlotItem::set_mode(const QString& mode) {
  for (std::size_t i = 0; i < 3; ++i)
    if (mode == kModeNames[i]) mode_ = static_cast<Mode>(i);
  if (mode_ == Mode::Spectrum) refresh_spectrum();
  Q_EMIT viewChanged();
  update();
}

void PlotItem::set_spectrum_channel(int channel) {
  spectrum_channel_ = channel;
  refresh_spectrum();
  Q_EMIT viewChanged();
  update();
}

void PlotItem::set_spectrum_window(const QString& window) {
  spectrum_window_ = window;
  refresh_spectrum();
  Q_EMIT viewChanged();
  update();
}

void PlotItem::set_x_channel(int channel) {
  x_channel_ = channel;
  Q_EMIT viewChanged();
  update();
}

void PlotItem::set_y_channel(int channel) {
  y_channel_ = channel;
  Q_EMIT viewChanged();
  update();
}

// Switching either way drops the earlier captures, so turning it on starts with an empty trail.
void PlotItem::set_persistence(bool on) {
  persistence_ = on;
  earlier_.clear();
  Q_EMIT viewChanged();
  update();
}

QStringList PlotItem::spectrum_windows() const {
  QStringList names;
  for (const auto& [window, name] : host::spectrum_windows())
    names << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  return names;
}

QVariantList PlotItem::measureNames() const {
  QVariantList out;
  for (const auto& [bit, name] : host::measure_names())
    out << QVariant(QVariantList{static_cast<int>(bit), QString(name)});
  return out;
}

// The channel number itself is the array index, hence the check for 1 to 3; `measure` is a bit
// from measureNames.
bool PlotItem::measured(int channel, int measure) const {
  if (channel < 1 || channel > 3) return false;
  return (shown_measures_[static_cast<std::size_t>(channel)] & static_cast<unsigned>(measure)) != 0;
}

void PlotItem::setMeasured(int channel, int measure, bool on) {
  if (channel < 1 || channel > 3) return;
  unsigned& shown = shown_measures_[static_cast<std::size_t>(channel)];
  shown = on ? shown | static_cast<unsigned>(measure) : shown & ~static_cast<unsigned>(measure);
  Q_EMIT viewChanged();
  update();
}

// Both spans are taken or neither: if one cannot be drawn, the zoom of the current mode stays as
// it was. This is what stops endless zooming in or out.
void PlotItem::set_spans(Span x, Span y) {
  if (!host::plot::drawable_span(x.first, x.second) ||
      !host::plot::drawable_span(y.first, y.second))
    return;
  x_zoom_[mode_index()] = x;
  y_zoom_[mode_index()] = y;
  update();
}

// Drops the current mode's zoom, then sets spans from the data where there are any. A spectrum
// peak at -20 dBV gives -120 to -10 dBV. Without usable data the zoom stays cleared and the view's
// default spans apply.
void PlotItem::fit() {
  const std::size_t m = mode_index();
  x_zoom_[m].reset();
  y_zoom_[m].reset();
  if (mode_ == Mode::Spectrum && spectrum_.peak) {
    const double top = spectrum_.dbv[*spectrum_.peak];
    y_zoom_[m] = Span{top - kSpectrumFitBelowPeakDb, top + kSpectrumFitAbovePeakDb};
  } else if (capture_ && capture_->rows() > 0) {
    // Lowest to highest volts over one channel, or over all of them for 0, plus a margin; empty if
    // the capture lacks the channel.
    auto span_of = [&](int channel) -> std::optional<Span> {
      std::optional<Span> s;
      for (std::size_t i = 0; i < capture_->channels.size(); ++i) {
        if (channel && capture_->channels[i] != channel) continue;
        const auto volts = capture_->channel_volts(i);
        const auto [lo, hi] = std::minmax_element(volts.begin(), volts.end());
        s = s ? Span{std::min(s->first, *lo), std::max(s->second, *hi)} : Span{*lo, *hi};
      }
      if (!s) return s;
      // The floor of 0.05 V keeps a flat trace from giving a span of zero height: a steady 1 V
      // shows as 0.95 to 1.05 V, while 0 to 3 V gets a margin of 0.24 V.
      const double margin = std::max((s->second - s->first) * kFitMargin, 0.05);
      return Span{s->first - margin, s->second + margin};
    };
    if (mode_ == Mode::Time) {
      y_zoom_[m] = span_of(0);
    } else if (mode_ == Mode::Xy) {
      x_zoom_[m] = span_of(x_channel_);
      y_zoom_[m] = span_of(y_channel_);
    }
  }
  update();
}

// Scales one axis about its middle and passes the other through unchanged.
void PlotItem::zoom(double factor, bool vertical) {
  const auto f = frame();
  const Span x{f.x.low, f.x.high}, y{f.y.low, f.y.high};
  if (vertical)
    set_spans(x, scaled(y, (y.first + y.second) / 2, factor));
  else
    set_spans(scaled(x, (x.first + x.second) / 2, factor), y);
}

void PlotItem::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch of a common wheel. A smaller delta makes zero steps, and the
  // event is left for other items.
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) {
    event->ignore();
    return;
  }
  // Two steps in give 0.64, one step out gives 1.25, so a step in and a step out cancel.
  const double factor = std::pow(kWheelStep, steps);
  const auto f = frame();
  const QPointF p = event->position();
  const Span x{f.x.low, f.x.high}, y{f.y.low, f.y.high};
  // The value under the pointer is the fixed point, so it stays beneath the pointer while the axis
  // scales.
  if (event->modifiers() & Qt::ShiftModifier)
    set_spans(x, scaled(y, f.y_at(p.y()), factor));
  else
    set_spans(scaled(x, f.x_at(p.x()), factor), y);
  event->accept();
}

// Limits the level to the converter's range, then stores it as a code both here and in the
// control. Nothing is sent to the device from here; mouseReleaseEvent does that.
void PlotItem::set_level_from(double y) {
  if (!level_control_) return;
  const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
  const double volts = std::clamp(g.volts_at(y), 0.0, ::kFullScaleVolts);
  dragged_level_ = static_cast<int>(host::level_code(volts));
  level_control_->setProperty("value", *dragged_level_);
  update();
}

void PlotItem::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  const bool pan =
      event->button() == Qt::MiddleButton ||
      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
  // Tested before the mode, since panning works in all three; level and cursors belong to the time
  // plot alone.
  if (pan) {
    const auto f = frame();
    drag_ = Drag::Pan;
    pan_from_ = p;
    // The spans at the press are kept, and each move is computed from them, so rounding does not
    // build up over a drag.
    pan_x_ = {f.x.low, f.x.high};
    pan_y_ = {f.y.low, f.y.high};
    event->accept();
    return;
  }
  if (mode_ != Mode::Time) {
    drag_ = Drag::None;
    event->accept();
    return;
  }
  const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
  const auto level = view().trigger_level_v;
  // The level line is tried before cursor A, as both use the left button.
  if (level && event->button() == Qt::LeftButton &&
      std::fabs(g.to_pixel(0, *level).y() - p.y()) <= kGrabPixels) {
    drag_ = Drag::Level;
  } else {
    drag_ = event->button() == Qt::RightButton ? Drag::CursorB : Drag::CursorA;
  }
  // Handles the press as a first move, so a click without dragging already places the cursor or
  // the level.
  mouseMoveEvent(event);
  event->accept();
}

void PlotItem::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  switch (drag_) {
    case Drag::Level: set_level_from(p.y()); break;
    case Drag::CursorA:
    case Drag::CursorB: {
      const auto g = host::plot_geometry(QRectF(0, 0, width(), height()), view());
      cursors_[drag_ == Drag::CursorA ? 0 : 1] =
          host::PlotCursor{g.time_at(p.x()), g.volts_at(p.y())};
      update();
      break;
    }
    case Drag::Pan: {
      const auto f = frame();
      // Dragging right by a tenth of the width over a span of 0 to 10 gives dx = 1 and shows -1 to
      // 9, so the trace follows the pointer. dy is added instead, because pixels count downwards
      // while volts count upwards.
      const double dx = (p.x() - pan_from_.x()) / f.data.width() * (pan_x_.second - pan_x_.first);
      const double dy = (p.y() - pan_from_.y()) / f.data.height() * (pan_y_.second - pan_y_.first);
      set_spans({pan_x_.first - dx, pan_x_.second - dx}, {pan_y_.first + dy, pan_y_.second + dy});
      break;
    }
    case Drag::None: break;
  }
  event->accept();
}

void PlotItem::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_ == Drag::Level && dragged_level_) {
    // The level the person let go at, sent with the settings in force.
    if (Session* s = Session::current()) s->set_trigger_level(*dragged_level_);
    // From here level_volts reads the control again, which set_level_from kept up to date during
    // the drag.
    dragged_level_.reset();
    update();
  }
  drag_ = Drag::None;
  event->accept();
}

}  // namespace g0lab::gui

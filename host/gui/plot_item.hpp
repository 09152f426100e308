// The UI description's Plot (the view module's PlotView, inside Plot.qml
// with the host's toolbar): the session's latest capture drawn by the
// project's plot painters, in one of three views:
//   time      the channels against time, with the trigger level and
//             position, two cursors (left button: A, right button: B) and
//             their differences, a chosen set of measurements per channel,
//             earlier captures faded behind (persistence), and a trigger
//             level the person drags: the level control and the title follow
//             while dragging, the settings are sent on release;
//   spectrum  one channel's spectrum in dBV through a chosen window, its
//             peak marked;
//   xy        one channel against another.
// Every view zooms (wheel: across; Shift+wheel: up and down) and pans
// (middle button, or Ctrl with the left button); fit() fits the view to
// what is shown.
#pragma once

#include <QQuickPaintedItem>
#include <QVariantList>
#include <array>
#include <deque>
#include <optional>

#include "host/lib/plot_axes.hpp"
#include "host/lib/plot_painter.hpp"
#include "host/lib/spectrum_plot.hpp"
#include "host/lib/xy_plot.hpp"

namespace g0lab::gui {

class PlotItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(PlotView)
  // What the document says about the captures it expects (the header of each
  // capture says what it holds; these are for people reading the document).
  Q_PROPERTY(int channels MEMBER channels_ NOTIFY declaredChanged)
  Q_PROPERTY(int samples MEMBER samples_ NOTIFY declaredChanged)
  Q_PROPERTY(int bits MEMBER bits_ NOTIFY declaredChanged)
  Q_PROPERTY(QList<qreal> range MEMBER range_ NOTIFY declaredChanged)
  // The control that holds the trigger level in converter codes ("value");
  // the plot tells it how many volts a code is, to show the level in volts.
  Q_PROPERTY(
      QObject* levelControl READ level_control WRITE set_level_control NOTIFY levelControlChanged)
  Q_PROPERTY(int captures READ captures NOTIFY painted)
  // The host's toolbar: which view, and its choices.
  Q_PROPERTY(QString mode READ mode WRITE set_mode NOTIFY viewChanged)
  Q_PROPERTY(
      int spectrumChannel READ spectrum_channel WRITE set_spectrum_channel NOTIFY viewChanged)
  Q_PROPERTY(
      QString spectrumWindow READ spectrum_window WRITE set_spectrum_window NOTIFY viewChanged)
  Q_PROPERTY(int xChannel READ x_channel WRITE set_x_channel NOTIFY viewChanged)
  Q_PROPERTY(int yChannel READ y_channel WRITE set_y_channel NOTIFY viewChanged)
  Q_PROPERTY(bool persistence READ persistence WRITE set_persistence NOTIFY viewChanged)
  Q_PROPERTY(QStringList spectrumWindows READ spectrum_windows CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY painted)

 public:
  enum class Mode { Time, Spectrum, Xy };
  static constexpr std::size_t kPersistence = 16;  // earlier captures kept

  explicit PlotItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  int captures() const { return captures_; }
  // The time view as the painter gets it (for tests and exports of what is shown).
  host::PlotView view() const;
  QString title() const;
  const host::Spectrum& spectrum() const { return spectrum_; }  // of the spectrum view

  QObject* level_control() const { return level_control_; }
  void set_level_control(QObject* control);
  QString mode() const;
  void set_mode(const QString& mode);
  int spectrum_channel() const { return spectrum_channel_; }
  QString spectrum_window() const { return spectrum_window_; }
  int x_channel() const { return x_channel_; }
  int y_channel() const { return y_channel_; }
  bool persistence() const { return persistence_; }
  void set_spectrum_channel(int channel);
  void set_spectrum_window(const QString& window);
  void set_x_channel(int channel);
  void set_y_channel(int channel);
  void set_persistence(bool on);
  QStringList spectrum_windows() const;

  // The measurements of the time view: each [bit, name] of host::Measure,
  // and whether a channel's line shows one.
  Q_INVOKABLE QVariantList measureNames() const;
  Q_INVOKABLE bool measured(int channel, int measure) const;
  Q_INVOKABLE void setMeasured(int channel, int measure, bool on);
  // The view fitted to what it shows: the whole capture across, the
  // signal's own span up and down.
  Q_INVOKABLE void fit();
  // Zooms about the middle: a factor below 1 zooms in.
  Q_INVOKABLE void zoom(double factor, bool vertical);

 Q_SIGNALS:
  void declaredChanged();
  void levelControlChanged();
  void viewChanged();
  void painted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  using Span = std::pair<double, double>;
  void take_capture();
  void refresh_spectrum();
  std::optional<double> level_volts() const;
  void set_level_from(double y);
  host::SpectrumView spectrum_view() const;
  host::XyView xy_view() const;
  // The frame of the view shown, for turning pixels into values.
  host::plot::Frame frame() const;
  // The spans shown across and up, and changing them.
  void set_spans(Span x, Span y);
  std::size_t mode_index() const { return static_cast<std::size_t>(mode_); }

  int channels_ = 3, samples_ = 3072, bits_ = 12;
  QList<qreal> range_{0, 3.3};
  QObject* level_control_ = nullptr;
  std::optional<host::Capture> capture_;
  std::deque<host::Capture> earlier_;  // for persistence, oldest first
  std::vector<host::ChannelMeasurements> measurements_;
  std::array<unsigned, 4> shown_measures_{host::kDefaultMeasures, host::kDefaultMeasures,
                                          host::kDefaultMeasures, host::kDefaultMeasures};
  host::Spectrum spectrum_;
  std::array<std::optional<host::PlotCursor>, 2> cursors_;
  Mode mode_ = Mode::Time;
  int spectrum_channel_ = 1;
  QString spectrum_window_ = "Hann";
  int x_channel_ = 1, y_channel_ = 2;
  bool persistence_ = false;
  // Zoom per view: the spans across and up, none: the view's default.
  std::array<std::optional<Span>, 3> x_zoom_, y_zoom_;
  enum class Drag { None, Level, CursorA, CursorB, Pan } drag_ = Drag::None;
  QPointF pan_from_;
  Span pan_x_, pan_y_;
  std::optional<int> dragged_level_;  // a level being dragged, not yet sent
  int captures_ = 0;
};

}  // namespace g0lab::gui

// The UI description's Plot (the view module's PlotView, made by Plot.qml):
// the session's latest capture drawn by the project's one plot painter, with the trigger level and
// position, two cursors (left button: A, right button: B) with their differences, the measurements
// per channel, and a trigger level the user drags to edit the level control the plot is given.
#pragma once

#include <QQuickPaintedItem>
#include <array>
#include <optional>

#include "host/lib/plot_painter.hpp"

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
  // The control that holds the trigger level in converter codes ("value").
  Q_PROPERTY(QObject* levelControl MEMBER level_control_ NOTIFY levelControlChanged)
  Q_PROPERTY(int captures READ captures NOTIFY painted)

 public:
  explicit PlotItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  int captures() const { return captures_; }
  // The view the painter gets (for tests and exports of what is shown).
  host::PlotView view() const;

 Q_SIGNALS:
  void declaredChanged();
  void levelControlChanged();
  void painted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void take_capture();
  std::optional<double> level_volts() const;
  void set_level_from(double y);

  int channels_ = 3, samples_ = 3072, bits_ = 12;
  QList<qreal> range_{0, 3.3};
  QObject* level_control_ = nullptr;
  std::optional<host::Capture> capture_;
  std::vector<host::ChannelMeasurements> measurements_;
  std::array<std::optional<host::PlotCursor>, 2> cursors_;
  enum class Drag { None, Level, CursorA, CursorB } drag_ = Drag::None;
  int captures_ = 0;
};

}  // namespace g0lab::gui

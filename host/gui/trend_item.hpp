// The UI description's Trend (the view module's TrendView, inside
// Trend.qml): the last minutes of some readouts' values against time, one
// line each, in the frame the project's plots use. It redraws as values
// come.
#pragma once

#include <QQuickPaintedItem>
#include <QStringList>

namespace g0lab::gui {

class TrendItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(TrendView)
  Q_PROPERTY(QStringList sources MEMBER sources_ NOTIFY changed)  // the readouts' sources
  Q_PROPERTY(QStringList labels MEMBER labels_ NOTIFY changed)    // their labels, for the legend
  Q_PROPERTY(int minutes MEMBER minutes_ NOTIFY changed)

 public:
  explicit TrendItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 private:
  QStringList sources_;
  QStringList labels_;
  int minutes_ = 5;
};

}  // namespace g0lab::gui

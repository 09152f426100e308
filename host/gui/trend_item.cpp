/*
 * Draws the recent history of several sources as lines over a common time axis that ends at the
 * present. Each paint reads the session's readings afresh: a first pass finds the range of the
 * values in the window, a second draws them, and the legend follows. Nothing is cached, so a
 * repaint is all that new values or changed properties need.
 */
#include "host/gui/trend_item.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "host/gui/session.hpp"
#include "host/lib/plot_axes.hpp"

namespace g0lab::gui {
namespace {

constexpr double kMinSpan = 0.1;  // of the values' unit: a steady value is not all noise
constexpr double kMargin = 0.1;   // of the span, above and below

}  // namespace

TrendItem::TrendItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Connected once, here, so the session has to exist before the item does.
  if (Session* s = Session::current())
    connect(s, &Session::valuesChanged, this, [this] { update(); });
  connect(this, &TrendItem::changed, this, [this] { update(); });
}

void TrendItem::paint(QPainter* painter) {
  namespace plot = host::plot;
  const QRectF area(0, 0, width(), height());
  const Session* session = Session::current();
  const double now = session ? session->now_s() : 0;
  const double window_s = std::max(minutes_, 1) * 60.0;
  // The span of every value shown.
  double low = INFINITY, high = -INFINITY;
  QString unit;
  for (const QString& source : sources_) {
    const auto* h = session ? session->readings().history(source.toStdString()) : nullptr;
    // The lines share one value axis, labelled with the unit of the last source that has a known
    // quantity.
    if (const auto q = quantity_of(source.toStdString())) unit = QString::fromStdString(q->unit);
    if (!h) continue;
    for (const auto& p : *h)
      if (p.t_s >= now - window_s) {
        low = std::min(low, p.value);
        high = std::max(high, p.value);
      }
  }
  // With no point in the window low is still above high, and the axis falls back to 0 to 1.
  if (!(high >= low)) {
    low = 0;
    high = 1;
  }
  const double centre = (low + high) / 2;
  // A steady 1.65 has no spread, so the span is 0.1 times 1.2, and the axis runs from 1.59 to
  // 1.71.
  const double span = std::max(high - low, kMinSpan) * (1 + 2 * kMargin);
  plot::Axis x{-window_s / 60.0, 0, "minutes ago",
               [](double m) { return QString::number(-m, 'g', 3); }};
  plot::Axis y{centre - span / 2, centre + span / 2,
               unit == "V"      ? QString("voltage (V)")
               : unit.isEmpty() ? QString()
                                : "(" + unit + ")",
               [](double v) { return QString::number(v, 'g', 4); }, 6};
  const plot::Frame f = plot::make_frame(area, x, y, 0);
  painter->setRenderHint(QPainter::Antialiasing, true);
  plot::draw_frame(*painter, area, f,
                   QString("the last %1 minute%2").arg(minutes_).arg(minutes_ == 1 ? "" : "s"));
  painter->save();
  painter->setClipRect(f.data);
  for (qsizetype k = 0; k < sources_.size(); ++k) {
    const auto* h = session ? session->readings().history(sources_[k].toStdString()) : nullptr;
    if (!h) continue;
    QPainterPath path;
    bool first = true;
    for (const auto& p : *h) {
      // The first point inside the window starts the path; older ones are skipped.
      if (p.t_s < now - window_s) continue;
      const QPointF pt = f.to_pixel((p.t_s - now) / 60.0, p.value);
      first ? path.moveTo(pt) : path.lineTo(pt);
      first = false;
    }
    // The colour follows the position in sources_, even past a source without history, so it
    // agrees with the legend.
    painter->setPen(QPen(plot::channel_color(static_cast<int>(k) + 1), 1.6));
    painter->drawPath(path);
  }
  painter->restore();
  // The legend: each line's colour and its readout's label.
  const double text = plot::text_size(area);
  painter->setFont(plot::font(text));
  double lx = f.data.left() + 8;
  for (qsizetype k = 0; k < labels_.size() && k < sources_.size(); ++k) {
    const QColor colour = plot::channel_color(static_cast<int>(k) + 1);
    painter->setPen(QPen(colour, 3));
    painter->drawLine(QPointF(lx, f.data.top() + 12), QPointF(lx + 16, f.data.top() + 12));
    painter->setPen(plot::kText);
    const QString label = labels_[k].left(20);
    painter->drawText(QPointF(lx + 20, f.data.top() + 16), label);
    // 20 pixels of line sample and gap before the label, 12 after it.
    lx += 32 + painter->fontMetrics().horizontalAdvance(label);
  }
}

}  // namespace g0lab::gui

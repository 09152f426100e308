/*
 * Compiles QML bytes into an item that fills the given area, and sets that item's controls from
 * command texts. load() removes the old item, compiles, waits if types are still loading, and
 * leaves the outcome to finish(), which sets either root_ or errors_. reflect() then works on the
 * tree under root_.
 */
#include "host/gui/document_host.hpp"

#include <QEventLoop>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QRegularExpression>

#include "host/gui/url_fence.hpp"

namespace g0lab::gui {

DocumentHost::DocumentHost(QQmlEngine& engine, QQuickItem* area, QObject* parent)
    : QObject(parent), engine_(engine), area_(area) {}

DocumentHost::~DocumentHost() { clear(); }

void DocumentHost::clear() {
  // Deletion waits for the event loop, so code of the old document that is still running can
  // return first. root_ is emptied at once, so reflect() no longer finds the old controls.
  if (root_) root_->deleteLater();
  root_ = nullptr;
}

bool DocumentHost::load(const QByteArray& document) {
  clear();
  errors_.clear();
  if (component_) component_->deleteLater();
  component_ = new QQmlComponent(&engine_, &engine_);
  // Each load under an address of its own, so the engine compiles these
  // bytes and never reuses an older document it cached.
  QUrl url = UrlFence::document_url();
  url.setQuery(QString("load=%1").arg(++loads_));
  component_->setData(document, url);
  if (component_->isLoading()) {
    // Types still compiling on the engine's loader thread: wait for them.
    QEventLoop wait;
    // A status change only ends the inner loop; the while asks again and waits on if types are
    // still loading.
    connect(component_, &QQmlComponent::statusChanged, &wait, &QEventLoop::quit);
    while (component_->isLoading()) wait.exec();
  }
  finish();
  return root_ != nullptr;
}

void DocumentHost::finish() {
  QObject* made = component_->isReady() ? component_->create() : nullptr;
  auto* item = qobject_cast<QQuickItem*>(made);
  // Both a failed compile and a root that is not visual end up here; only the second leaves an
  // object in made, which must be deleted.
  if (!item) {
    if (made) {
      delete made;
      errors_ = "the UI description's root is not a visual element";
    }
    for (const QQmlError& e : component_->errors())
      errors_ += (errors_.isEmpty() ? "" : "\n") + e.toString();
    if (errors_.isEmpty()) errors_ = "the UI description did not load";
    Q_EMIT loaded(false, errors_);
    return;
  }
  root_ = item;
  // This sets the visual parent only and gives no ownership, which is why clear() has to delete
  // the item.
  item->setParentItem(area_);
  QQmlProperty(item, "anchors.fill").write(QVariant::fromValue(area_.data()));
  Q_EMIT loaded(true, QString());
}

namespace {

void collect_templates(QQuickItem* item, std::vector<QObject*>& out) {
  if (!item) return;
  // A sender is an item with both a send property and an args list. Parents are collected before
  // their children, and that is the order in which reflect() tries them.
  if (item->property("send").isValid() && QQmlListReference(item, "args").isValid())
    out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_templates(child, out);
}

// One control to the text it had in the command.
void set_control(QObject* control, const QString& value) {
  const QVariant options = control->property("options");
  if (options.isValid()) {
    const QVariantList list = options.toList();
    // Each option is a list whose second entry is the command text. With
    // [["slow","1"],["fast","5"]], the value "5" selects index 1; a value not in the list leaves
    // the selection alone.
    for (int i = 0; i < list.size(); ++i)
      if (list[i].toList().value(1).toString() == value) control->setProperty("currentIndex", i);
    return;
  }
  if (control->property("checked").isValid()) {
    control->setProperty("checked", value == "1");
    return;
  }
  bool ok = false;
  const int number = value.toInt(&ok);
  // Text that is not a whole number leaves the control as it was.
  if (ok && control->property("value").isValid()) control->setProperty("value", number);
}

}  // namespace

// The first template that matches the whole command wins and later ones are not tried. With no
// document shown there are no senders, and the result is false.
bool DocumentHost::reflect(const QString& command) {
  std::vector<QObject*> senders;
  collect_templates(root_, senders);
  for (QObject* sender : senders) {
    const QString templ = sender->property("send").toString();
    QQmlListReference args(sender, "args");
    if (templ.isEmpty() || args.count() == 0) continue;
    // The template as a pattern: its text literally, each %n a field; fields
    // side by side (a command's tail of flags) are one character each.
    static const QRegularExpression placeholder("%([1-9])");
    std::vector<QRegularExpressionMatch> fields;
    for (auto it = placeholder.globalMatch(templ); it.hasNext();) fields.push_back(it.next());
    QString pattern = "^";
    std::vector<int> order;
    qsizetype at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& m = fields[i];
      const bool after_field = i > 0 && fields[i - 1].capturedEnd() == m.capturedStart();
      const bool before_field =
          i + 1 < fields.size() && fields[i + 1].capturedStart() == m.capturedEnd();
      pattern += QRegularExpression::escape(templ.mid(at, m.capturedStart() - at));
      // Two lazy groups side by side would leave the first one empty, hence the single characters.
      // "a,%1,%2%3" against "a,20,10" gives 20, 1 and 0.
      pattern += after_field || before_field ? "(.)" : "(.*?)";
      // Groups count by position in the text while placeholders name an argument, so for "%2,%1"
      // the first group belongs to the second control.
      order.push_back(m.captured(1).toInt());
      at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(templ.mid(at)) + "$";
    const auto match = QRegularExpression(pattern).match(command);
    if (!match.hasMatch()) continue;
    // A placeholder number beyond the end of args is skipped.
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i] <= args.count())
        set_control(args.at(order[i] - 1), match.captured(static_cast<int>(i) + 1));
    return true;
  }
  return false;
}

}  // namespace g0lab::gui

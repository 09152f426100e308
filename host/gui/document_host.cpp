#include "host/gui/document_host.hpp"

#include <QEventLoop>
#include <QQmlEngine>
#include <QQmlProperty>

#include "host/gui/url_fence.hpp"

namespace g0lab::gui {

DocumentHost::DocumentHost(QQmlEngine& engine, QQuickItem* area, QObject* parent)
    : QObject(parent), engine_(engine), area_(area) {}

DocumentHost::~DocumentHost() { clear(); }

void DocumentHost::clear() {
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
    connect(component_, &QQmlComponent::statusChanged, &wait, &QEventLoop::quit);
    while (component_->isLoading()) wait.exec();
  }
  finish();
  return root_ != nullptr;
}

void DocumentHost::finish() {
  QObject* made = component_->isReady() ? component_->create() : nullptr;
  auto* item = qobject_cast<QQuickItem*>(made);
  if (!item) {
    if (made) {
      delete made;
      errors_ = "the UI description's root is not a visual element";
    }
    for (const QQmlError& e : component_->errors()) errors_ += (errors_.isEmpty() ? "" : "\n") + e.toString();
    if (errors_.isEmpty()) errors_ = "the UI description did not load";
    Q_EMIT loaded(false, errors_);
    return;
  }
  root_ = item;
  item->setParentItem(area_);
  QQmlProperty(item, "anchors.fill").write(QVariant::fromValue(area_.data()));
  Q_EMIT loaded(true, QString());
}

}  // namespace g0lab::gui

// The fence around the device's UI description. The document is code the
// host runs, and it came over a serial line: every URL the engine is about to
// load passes here, and only these are let through: the G0lab module and the
// program's own resources (compiled in), Qt's own QtQuick and QtQml modules
// (from Qt's installed module folder), and the document itself. Anything else
// (a file on disk, a network address, another module, a file next to the
// document) is refused, reported, and replaced by an address that loads
// nothing, so the load fails with an error instead of running it.
#pragma once

#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QStringList>
#include <functional>

namespace g0lab::gui {

class UrlFence : public QQmlAbstractUrlInterceptor {
 public:
  // The address the device's document is loaded under.
  static QUrl document_url();

  UrlFence();
  QUrl intercept(const QUrl& url, DataType type) override;

  // Told of each refused address (may be called from the engine's loader
  // thread).
  void on_refused(std::function<void(const QString&)> handler);
  QStringList refused() const;
  bool allows(const QUrl& url) const;

 private:
  QStringList allowed_folders_;  // installed Qt modules, as local paths ending in "/"
  mutable QMutex mutex_;
  QStringList refused_;
  std::function<void(const QString&)> handler_;
};

}  // namespace g0lab::gui

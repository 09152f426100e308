// A second wall around the engine. The device's UI description never reaches
// the engine (the host reads it as data and builds the window from its own
// components), so the engine has only the host's own QML to load: every URL
// it is about to load passes here, and only these are let through: the
// modules G0labView and G0labWindow (compiled in), and Qt's
// own QtQuick and QtQml modules (from Qt's installed module folder). Anything
// else (a file on disk, a network address, another module) is refused,
// reported, and replaced by an address that loads nothing, so the load fails
// with an error instead of running it.
#pragma once

#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QStringList>
#include <functional>

namespace g0lab::gui {

class UrlFence : public QQmlAbstractUrlInterceptor {
 public:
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

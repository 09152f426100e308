#include "host/gui/url_fence.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QUrl>

namespace g0lab::gui {
namespace {

// The compiled-in resources that may load: the controls' module, the
// window's, and the parts of QtQuick and QtQml that Qt itself keeps
// compiled in.
const QStringList kAllowedResources = {"/qt/qml/G0labView/", "/qt/qml/G0labWindow/",
                                       "/qt-project.org/imports/QtQuick/",
                                       "/qt-project.org/imports/QtQml/"};
// Qt's modules the G0labView module is built on.
const QStringList kAllowedModules = {"QtQuick", "QtQml"};
const char* kRefusedUrl = "qrc:/g0lab-refused";

}  // namespace

UrlFence::UrlFence() {
  const QString root = QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)).canonicalPath();
  for (const QString& m : kAllowedModules) allowed_folders_ << root + "/" + m + "/";
}

void UrlFence::on_refused(std::function<void(const QString&)> handler) {
  QMutexLocker lock(&mutex_);
  handler_ = std::move(handler);
}

QStringList UrlFence::refused() const {
  QMutexLocker lock(&mutex_);
  return refused_;
}

bool UrlFence::allows(const QUrl& url) const {
  if (url.scheme() == "qrc") {
    const QString path = url.path();
    for (const QString& prefix : kAllowedResources)
      if (path.startsWith(prefix)) return true;
    return false;
  }
  if (url.isLocalFile()) {
    // Resolve ".." and links first: only what really lies in a module folder.
    const QString local = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (local.isEmpty()) return false;
    for (const QString& folder : allowed_folders_)
      if (local.startsWith(folder)) return true;
  }
  return false;
}

QUrl UrlFence::intercept(const QUrl& url, DataType) {
  if (allows(url)) return url;
  if (url.toString() == kRefusedUrl) return url;
  // The engine looks for module folders along its import paths on its own
  // (most of them do not exist): only a refusal of something that is there
  // to load is worth a report.
  const bool missing_file = (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) ||
                            (url.scheme() == "qrc" && !QFileInfo::exists(":" + url.path()));
  if (!missing_file) {
    std::function<void(const QString&)> handler;
    {
      QMutexLocker lock(&mutex_);
      refused_ << url.toString();
      handler = handler_;
    }
    if (handler) handler(url.toString());
  }
  return QUrl(kRefusedUrl);
}

}  // namespace g0lab::gui

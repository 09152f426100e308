// The host's own window around the device's UI description: port choice,
// connect and disconnect, status, run/stop/single, exports of the shown
// capture, screenshots, and the settings remembered across restarts.
#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <vector>

#include "host/gui/device_link.hpp"
#include "host/gui/document_host.hpp"
#include "host/gui/session.hpp"
#include "host/gui/url_fence.hpp"
#include "host/lib/sim_process.hpp"

namespace g0lab::gui {

class GuiHost : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList ports READ ports NOTIFY portsChanged)
  Q_PROPERTY(QString lastPort READ last_port CONSTANT)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
  Q_PROPERTY(bool documentShown READ document_shown NOTIFY documentChanged)
  Q_PROPERTY(QString documentErrors READ document_errors NOTIFY documentChanged)

 public:
  static constexpr const char* kSimulated = "simulated instrument";

  // `sim_args`: the signal options for a simulated instrument.
  GuiHost(QQmlApplicationEngine& engine, std::vector<std::string> sim_args);
  ~GuiHost() override;

  // After the window is loaded: finds its document area.
  bool attach(QQuickWindow* window);

  QStringList ports() const;
  QString last_port() const;
  QString status() const { return status_; }
  bool connected() const { return connected_; }
  bool document_shown() const { return document_ && document_->root() != nullptr; }
  QString document_errors() const { return document_errors_; }
  QQuickItem* document_root() const { return document_ ? document_->root() : nullptr; }
  Session& session() { return session_; }
  UrlFence& fence() { return fence_; }

  // A command from outside the document (--apply, remembered settings):
  // shown in the document's controls, then sent.
  void apply(const QString& command);

  Q_INVOKABLE void connectTo(const QString& choice);
  Q_INVOKABLE void disconnectDevice();
  Q_INVOKABLE QString exportCapture(const QString& kind);  // "csv", "sr", "png"
  Q_INVOKABLE QString screenshot();
  bool save_window(const QString& path);

  // Skip re-applying the remembered settings when a document first loads.
  void set_restore_settings(bool restore) { restore_settings_ = restore; }

 Q_SIGNALS:
  void portsChanged();
  void statusChanged();
  void connectedChanged();
  void documentChanged();

 private:
  void set_status(const QString& text);
  void show_document(const QByteArray& framed);
  QString export_path(const QString& extension) const;

  QQmlApplicationEngine& engine_;
  std::vector<std::string> sim_args_;
  UrlFence fence_;
  Session session_{nullptr};
  // Before the link: the link (and its thread) goes first, then the
  // simulated instrument it was talking to.
  std::unique_ptr<host::SimProcess> sim_;
  DeviceLink link_;
  std::unique_ptr<DocumentHost> document_;  // once the window is there
  QQuickWindow* window_ = nullptr;
  QSettings settings_;
  QString status_;
  bool connected_ = false;
  bool reapply_pending_ = false;
  bool restore_settings_ = true;
  QString document_errors_;
};

}  // namespace g0lab::gui

// The host's own window around the device's UI description: port choice,
// connect and disconnect, status, run/stop/single, exports of the shown
// capture, screenshots, and the settings remembered across connections and
// restarts.
//
// Remembered settings: every setting the host sends (the latest of each kind,
// in the order sent) is written to the settings file at once. On every
// connect, once the description is shown, the controls are set to them and
// they are sent, so the controls and the device agree: the device starts
// from its own defaults, which the controls do not show. Where nothing is
// remembered for the scope, the scope's controls as the description starts
// them are applied.
//
// The window (Main.qml, module G0labWindow) reaches the program's host as
// the singleton `Host`.
#pragma once

#include <QObject>
#include <QQmlEngine>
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
  QML_NAMED_ELEMENT(Host)
  QML_SINGLETON
  Q_PROPERTY(QStringList ports READ ports NOTIFY portsChanged)
  // What the port field shows: the port last used before connecting, the
  // one connected to (or being connected to) after.
  Q_PROPERTY(QString port READ port NOTIFY portChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
  Q_PROPERTY(bool documentShown READ document_shown NOTIFY documentChanged)
  Q_PROPERTY(QString documentErrors READ document_errors NOTIFY documentChanged)

 public:
  static constexpr const char* kSimulated = "simulated instrument";

  // `sim_args`: the signal options for a simulated instrument. No default
  // constructor: QML must take the program's host (create()), never make
  // one of its own.
  GuiHost(QQmlEngine& engine, std::vector<std::string> sim_args);
  ~GuiHost() override;

  // The one host the window sees (made by the program before its window
  // loads).
  static GuiHost* create(QQmlEngine*, QJSEngine*);

  // After the window is loaded: finds its document area.
  bool attach(QQuickWindow* window);

  QStringList ports() const;
  QString port() const { return port_; }
  QString status() const { return status_; }
  bool connected() const { return connected_; }
  bool document_shown() const { return document_ && document_->root() != nullptr; }
  QString document_errors() const { return document_errors_; }
  QQuickItem* document_root() const { return document_ ? document_->root() : nullptr; }
  DocumentHost* document() { return document_.get(); }
  Session& session() { return session_; }
  UrlFence& fence() { return fence_; }

  // A command from outside the document (--apply, remembered settings):
  // shown in the document's controls, then sent. Returns the index of the
  // tab whose control sends it, or -1.
  int apply(const QString& command);

  Q_INVOKABLE void connectTo(const QString& choice);
  Q_INVOKABLE void disconnectDevice();
  Q_INVOKABLE QString exportCapture(const QString& kind);  // "csv", "sr", "png"
  Q_INVOKABLE QString screenshot();
  bool save_window(const QString& path);
  // Where exports go: ~/Documents/g0lab/STEM-TIME.EXTENSION.
  QString export_path(const QString& stem, const QString& extension) const;

 Q_SIGNALS:
  void portsChanged();
  void portChanged();
  void statusChanged();
  void connectedChanged();
  void documentChanged();
  // The remembered settings have been sent after a connect.
  void settingsRestored();

 private:
  void set_status(const QString& text);
  void set_port(const QString& text);
  void show_document(const QByteArray& framed);
  void restore_settings();
  void remember_settings();

  QQmlEngine& engine_;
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
  QString port_;
  QString status_;
  bool connected_ = false;
  bool restore_pending_ = false;
  QString document_errors_;
};

}  // namespace g0lab::gui

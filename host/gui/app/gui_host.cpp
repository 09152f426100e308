#include "host/gui/app/gui_host.hpp"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QStandardPaths>

#include "host/lib/csv_export.hpp"
#include "host/lib/measurements.hpp"
#include "host/lib/picture_export.hpp"
#include "host/lib/sigrok_export.hpp"
#include "host/lib/ui_description.hpp"

namespace g0lab::gui {

GuiHost::GuiHost(QQmlApplicationEngine& engine, std::vector<std::string> sim_args)
    : engine_(engine), sim_args_(std::move(sim_args)) {
  engine_.addUrlInterceptor(&fence_);
  fence_.on_refused([this](const QString& url) {
    QMetaObject::invokeMethod(this, [this, url] {
      set_status("refused to load " + url +
                 " for the host's window: only G0labView, QtQuick and QtQml may load");
    });
  });
  session_.set_sink(&link_);
  connect(&session_, &Session::refused, this, &GuiHost::set_status);
  connect(&session_, &Session::uiDescriptionArrived, this, &GuiHost::show_document);
  connect(&link_, &DeviceLink::messages, &session_, &Session::receive);
  connect(&link_, &DeviceLink::lost, &session_, &Session::connection_lost);
  connect(&link_, &DeviceLink::status, this, &GuiHost::set_status);
  connect(&link_, &DeviceLink::connectedChanged, this, [this](bool on, const QString& path) {
    connected_ = on;
    if (on) {
      settings_.setValue(
          "port", path == QString::fromStdString(sim_ ? sim_->port() : "") ? kSimulated : path);
      reapply_pending_ = restore_settings_;
    }
    Q_EMIT connectedChanged();
  });
}

GuiHost::~GuiHost() {
  settings_.setValue("applied", [this] {
    QStringList l;
    for (const auto& t : session_.remembered()) l << QString::fromStdString(t);
    return l;
  }());
  // The engine has gone by now (the program ends it first): it took its
  // interceptor with it.
}

bool GuiHost::attach(QQuickWindow* window) {
  window_ = window;
  auto* area = window ? window->findChild<QQuickItem*>("documentArea") : nullptr;
  if (!area) return false;
  document_ = std::make_unique<DocumentHost>(engine_, area);
  return true;
}

QStringList GuiHost::ports() const {
  QStringList list{kSimulated};
  QDir by_id("/dev/serial/by-id");
  for (const QString& name : by_id.entryList(QDir::System | QDir::Files))
    list << by_id.filePath(name);
  QDir dev("/dev");
  for (const QString& name : dev.entryList({"ttyUSB*", "ttyACM*"}, QDir::System))
    list << dev.filePath(name);
  return list;
}

QString GuiHost::last_port() const { return settings_.value("port", kSimulated).toString(); }

void GuiHost::set_status(const QString& text) {
  status_ = text;
  Q_EMIT statusChanged();
}

void GuiHost::connectTo(const QString& choice) {
  QString path = choice.trimmed();
  if (path.isEmpty()) path = kSimulated;
  if (path == kSimulated) {
    try {
      sim_.reset();
      sim_ = std::make_unique<host::SimProcess>(sim_args_);
    } catch (const std::exception& e) {
      set_status(QString::fromUtf8(e.what()));
      return;
    }
    path = QString::fromStdString(sim_->port());
  }
  link_.open(path);
}

void GuiHost::apply(const QString& command) {
  if (document_) document_->reflect(command);
  session_.send(command);
}

void GuiHost::disconnectDevice() {
  link_.close();
  sim_.reset();
}

void GuiHost::show_document(const QByteArray& framed) {
  const auto ui =
      host::parse_ui_description(std::vector<std::uint8_t>(framed.begin(), framed.end()));
  if (!ui.error.empty()) {
    set_status("the device's UI description is badly framed: " + QString::fromStdString(ui.error));
    return;
  }
  if (!document_) return;
  if (document_->load(QByteArray::fromStdString(ui.document))) {
    document_errors_.clear();
    // A description fetched again (after a reconnect) shows the settings in
    // force, which the link has just sent again.
    for (const auto& text : session_.remembered()) document_->reflect(QString::fromStdString(text));
    set_status("showing the device's UI description (" + QString::number(ui.document.size()) +
               " bytes)");
  } else {
    document_errors_ = document_->errors();
    set_status(document_errors_);
  }
  Q_EMIT documentChanged();
  if (reapply_pending_) {
    reapply_pending_ = false;
    for (const QString& text : settings_.value("applied").toStringList()) apply(text);
  }
}

QString GuiHost::export_path(const QString& extension) const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  QDir().mkpath(dir + "/g0lab");
  return dir + "/g0lab/capture-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + "." +
         extension;
}

QString GuiHost::exportCapture(const QString& kind) {
  const auto& c = session_.capture();
  if (!c) {
    set_status("no capture to export yet");
    return {};
  }
  QString path = export_path(kind);
  try {
    if (kind == "csv") {
      host::save_csv(path.toStdString(), *c);
    } else if (kind == "sr") {
      host::save_sigrok_session(path.toStdString(), *c);
    } else {
      host::PlotView view;
      view.capture = c;
      if (c->triggered()) view.trigger_level_v = host::level_volts(c->settings->level);
      view.measurements = host::measure(*c);
      host::save_picture(path.toStdString(), view);
    }
  } catch (const std::exception& e) {
    set_status(QString::fromUtf8(e.what()));
    return {};
  }
  set_status("saved the capture as " + path);
  return path;
}

bool GuiHost::save_window(const QString& path) {
  if (!window_) return false;
  return window_->grabWindow().save(path, "PNG");
}

QString GuiHost::screenshot() {
  QString path = export_path("png").replace("capture-", "window-");
  if (!save_window(path)) {
    set_status("could not save the screenshot");
    return {};
  }
  set_status("saved the window as " + path);
  return path;
}

}  // namespace g0lab::gui

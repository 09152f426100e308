/*
 * Joins the device link, the session and the QML document shown in the window, and keeps the
 * user's settings between runs. Messages flow from the link to the session; a UI description goes
 * on to show_document(), which loads it and, once per connection, restores the remembered
 * settings. Commands pass through apply(), which updates the controls and then sends through the
 * session. attach() must have found the document area before a description can be shown.
 */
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
namespace {

// Keys in the stored settings: the commands to restore, and the port last connected.
constexpr const char* kAppliedKey = "applied";
constexpr const char* kPortKey = "port";

// QML's factory function create() is static and has no other way to reach the instance the program
// made.
GuiHost* g_current = nullptr;

}  // namespace

GuiHost::GuiHost(QQmlEngine& engine, std::vector<std::string> sim_args)
    : engine_(engine), sim_args_(std::move(sim_args)) {
  // Must be set before QML first asks for the singleton, because create() returns this pointer.
  g_current = this;
  port_ = settings_.value(kPortKey, kSimulated).toString();
  engine_.addUrlInterceptor(&fence_);
  fence_.on_refused([this](const QString& url) {
    // Runs the lambda on this object's own thread, since QML may resolve addresses on its loader
    // thread.
    QMetaObject::invokeMethod(this, [this, url] {
      set_status("refused to load " + url +
                 " for the host's window: only G0labView, G0labWindow, QtQuick and QtQml may "
                 "load");
    });
  });
  session_.set_sink(&link_);
  session_.set_export_path([this](const QString& stem, const QString& extension) {
    return export_path(stem, extension);
  });
  connect(&session_, &Session::refused, this, &GuiHost::set_status);
  connect(&session_, &Session::notice, this, &GuiHost::set_status);
  // Saved on each setting sent, so a run that ends abruptly still leaves its latest settings
  // behind.
  connect(&session_, &Session::settingSent, this, &GuiHost::remember_settings);
  connect(&session_, &Session::uiDescriptionArrived, this, &GuiHost::show_document);
  connect(&link_, &DeviceLink::messages, &session_, &Session::receive);
  connect(&link_, &DeviceLink::lost, &session_, &Session::connection_lost);
  connect(&link_, &DeviceLink::status, this, &GuiHost::set_status);
  connect(&link_, &DeviceLink::connectedChanged, this, [this](bool on, const QString&) {
    connected_ = on;
    session_.set_connected(on);
    if (on) {
      // The port is stored only once the link is up, so a choice that never connected does not
      // become the next default.
      settings_.setValue(kPortKey, port_);
      // Restoring has to wait for the description, as the commands are also reflected in its
      // controls. show_document() clears the flag, so it happens once per connection.
      restore_pending_ = true;
    }
    Q_EMIT connectedChanged();
  });
}

GuiHost::~GuiHost() {
  if (g_current == this) g_current = nullptr;
  remember_settings();
  // The engine may have gone by now (the program ends it first): it took its
  // interceptor with it.
}

GuiHost* GuiHost::create(QQmlEngine*, QJSEngine*) {
  // The program owns the host; QML must not delete it.
  QJSEngine::setObjectOwnership(g_current, QJSEngine::CppOwnership);
  return g_current;
}

bool GuiHost::attach(QQuickWindow* window) {
  window_ = window;
  auto* area = window ? window->findChild<QQuickItem*>("documentArea") : nullptr;
  // Without the area `document_` stays null; apply() then still sends, but reports no tab.
  if (!area) return false;
  document_ = std::make_unique<DocumentHost>(engine_, area);
  return true;
}

QStringList GuiHost::ports() const {
  QStringList list{kSimulated};
  QDir by_id("/dev/serial/by-id");
  // The by-id names stay the same when a device is plugged in again, so they come before the bare
  // ttyUSB and ttyACM nodes. A device can be listed under both. The System filter is needed
  // because device nodes are not regular files.
  for (const QString& name : by_id.entryList(QDir::System | QDir::Files))
    list << by_id.filePath(name);
  QDir dev("/dev");
  for (const QString& name : dev.entryList({"ttyUSB*", "ttyACM*"}, QDir::System))
    list << dev.filePath(name);
  return list;
}

void GuiHost::set_status(const QString& text) {
  status_ = text;
  Q_EMIT statusChanged();
}

void GuiHost::set_port(const QString& text) {
  // An unchanged value emits nothing, which keeps a two-way binding from looping.
  if (port_ == text) return;
  port_ = text;
  Q_EMIT portChanged();
}

void GuiHost::remember_settings() {
  QStringList texts;
  for (const auto& t : session_.remembered()) texts << QString::fromStdString(t);
  if (texts.isEmpty()) return;  // nothing sent in this run: keep what the last run left
  settings_.setValue(kAppliedKey, texts);
  settings_.sync();
}

void GuiHost::connectTo(const QString& choice) {
  QString path = choice.trimmed();
  if (path.isEmpty()) path = kSimulated;
  set_port(path);
  if (path == kSimulated) {
    try {
      // The old simulator ends before its successor starts. If starting fails, `sim_` stays empty
      // and the link is not opened.
      sim_.reset();
      sim_ = std::make_unique<host::SimProcess>(sim_args_);
    } catch (const std::exception& e) {
      set_status(QString::fromUtf8(e.what()));
      return;
    }
    // Only the local path changes. `port_` still names the simulator, so the choice is remembered
    // rather than a port that lasts for one process.
    path = QString::fromStdString(sim_->port());
  }
  link_.open(path);
}

int GuiHost::apply(const QString& command) {
  // The controls are updated before the command is sent. The result is the tab whose control
  // matches, or -1 when there is no document.
  const int tab = document_ ? document_->reflect(command) : -1;
  session_.send(command);
  return tab;
}

void GuiHost::disconnectDevice() {
  // The link closes first, so that it is not still reading from a simulator that is going away.
  link_.close();
  sim_.reset();
}

void GuiHost::restore_settings() {
  QStringList texts = settings_.value(kAppliedKey).toStringList();
  bool scope = false;
  for (const QString& t : texts)
    scope = scope || host::parse_command(t.toStdString()).command.setting == host::Setting::Scope;
  // The device starts free-running on CH1 at its own rate, which the scope's
  // controls do not show: without a remembered scope setting, what the
  // controls show is applied first.
  if (!scope && document_)
    for (const QString& t : document_->button_commands())
      if (host::parse_command(t.toStdString()).command.setting == host::Setting::Scope) {
        // Put in front, so that the scope is set before the remembered commands follow. Only the
        // first scope command among the buttons is taken.
        texts.prepend(t);
        break;
      }
  for (const QString& t : texts) apply(t);
  Q_EMIT settingsRestored();
}

void GuiHost::show_document(const QByteArray& framed) {
  const auto ui =
      host::parse_ui_description(std::vector<std::uint8_t>(framed.begin(), framed.end()));
  if (!ui.error.empty()) {
    set_status("the device's UI description is badly framed: " + QString::fromStdString(ui.error));
    return;
  }
  // Framing errors are reported even without a document area; loading needs one.
  if (!document_) return;
  if (document_->load(QByteArray::fromStdString(ui.document))) {
    document_errors_.clear();
    set_status("showing the device's UI description (" + QString::number(ui.document.size()) +
               " bytes)");
  } else {
    document_errors_ = document_->errors();
    set_status(document_errors_);
  }
  Q_EMIT documentChanged();
  // Listeners hear of the document first, and settings are restored only if it is really shown.
  // After a failed load the flag stays set, so a later good description still restores them.
  if (restore_pending_ && document_shown()) {
    restore_pending_ = false;
    restore_settings();
  }
}

QString GuiHost::export_path(const QString& stem, const QString& extension) const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  QDir().mkpath(dir + "/g0lab");
  // Stem "capture" with extension "csv" gives capture-yyyyMMdd-HHmmss.csv, with the local time
  // filled in, in the g0lab folder created above.
  return dir + "/g0lab/" + stem + "-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") +
         "." + extension;
}

QString GuiHost::exportCapture(const QString& kind) {
  const auto& c = session_.capture();
  if (!c) {
    set_status("no capture to export yet");
    return {};
  }
  // `kind` serves as both the file extension and the choice of format: "csv" and "sr" have their
  // own writers, and anything else goes to the picture writer.
  QString path = export_path("capture", kind);
  try {
    if (kind == "csv") {
      host::save_csv(path.toStdString(), *c);
    } else if (kind == "sr") {
      host::save_sigrok_session(path.toStdString(), *c);
    } else {
      host::PlotView view;
      view.capture = c;
      // The level is set only for a triggered capture; otherwise the view keeps its default.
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
  // Grabs what the window shows at this moment, so a caller that has just changed something must
  // let it be drawn first, as AutomatedRun does.
  return window_->grabWindow().save(path, "PNG");
}

QString GuiHost::screenshot() {
  QString path = export_path("window", "png");
  if (!save_window(path)) {
    set_status("could not save the screenshot");
    return {};
  }
  set_status("saved the window as " + path);
  return path;
}

}  // namespace g0lab::gui

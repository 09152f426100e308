// The host's window as g0lab-gui makes it, for the program, its tests and
// its benchmark: an engine that finds the QML modules compiled into the
// program (G0labView, the controls; G0labWindow, the window and its host),
// the host, and the window loaded and attached to it.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "host/gui/app/gui_host.hpp"

namespace g0lab::gui {

// Lets `engine` find the modules compiled into the program.
void find_compiled_modules(QQmlEngine& engine);

class HostWindow {
 public:
  // `sim_args`: the signal options for a simulated instrument.
  explicit HostWindow(std::vector<std::string> sim_args = {});
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  // The engine goes first, then the host: the window's bindings read the
  // host to the end.
  ~HostWindow();

  // Whether the window came up and the host found its document area.
  bool loaded() const { return window_ != nullptr; }
  GuiHost& host() { return *host_; }
  QQuickWindow& window() { return *window_; }

 private:
  // Before the host: the host's constructor installs its fence on it.
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<GuiHost> host_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace g0lab::gui

// SIGTERM and SIGINT end g0lab-gui as closing its window does: the event loop
// returns, the settings are written and the simulated instrument it started
// is stopped and its folder removed. A signal handler may do almost nothing,
// so it only writes a byte to a pipe; the window's thread reads it.
#pragma once

#include <QObject>
#include <functional>

namespace g0lab::gui {

// Installs the handlers (once per program); `on_quit` runs on the thread
// that called this, the first time either signal arrives. A second signal
// while the program is still ending ends it at once.
void quit_on_signals(QObject* context, std::function<void()> on_quit);

}  // namespace g0lab::gui

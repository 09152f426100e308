/*
 * Carries a termination signal from its handler to the Qt event loop through a pipe. The handler
 * writes a byte, a socket notifier wakes on the read end, and the callback runs there as ordinary
 * code.
 */
#include "host/gui/app/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <functional>

namespace g0lab::gui {
namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_seen = 0;

extern "C" void on_signal(int number) {
  if (g_seen) {
    // Asked twice: the person wants it gone now.
    ::signal(number, SIG_DFL);
    ::raise(number);
    // The signal is blocked while its own handler runs, so the raised one takes its default action
    // on return.
    return;
  }
  g_seen = 1;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void quit_on_signals(QObject* context, std::function<void()> on_quit) {
  // A valid read end means the handlers are already installed. Non-blocking mode lets the draining
  // loop below end once the pipe is empty.
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context,
                   [notifier, on_quit = std::move(on_quit)] {
                     char byte = 0;
                     while (::read(g_pipe[0], &byte, 1) > 0) {
                     }
                     notifier->setEnabled(false);
                     on_quit();
                   });
  // Installed last, so the handler always finds an open pipe.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace g0lab::gui

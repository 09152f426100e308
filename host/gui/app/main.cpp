// g0lab-gui: the graphical host. It fetches the UI description the device
// stores, reads it as data and builds the window it describes from its own
// controls, with a live scope.
//
//   g0lab-gui                             the window; connect from it
//   g0lab-gui --sim [signal options]      connect to the simulated instrument
//   g0lab-gui --port PATH
//   ... --apply 'COMMAND' --screenshot FILE.png [--tab NAME] [--tab-screenshots DIR]
//       send COMMAND once the description is shown, wait until the tab
//       shows what it brings, save the window and exit (non-zero with the
//       reason when something never arrived)
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "host/gui/app/automated_run.hpp"
#include "host/gui/app/gui_options.hpp"
#include "host/gui/app/host_window.hpp"
#include "host/gui/app/quit_signals.hpp"

namespace {

using g0lab::gui::GuiHost;
using g0lab::gui::GuiOptions;

void name_the_program() {
  QCoreApplication::setOrganizationName("g0lab");
  QCoreApplication::setApplicationName("g0lab-gui");
}

// The command line, read without a display: --help and usage errors need
// none.
g0lab::gui::ParsedOptions read_command_line(int argc, char** argv) {
  QCoreApplication reader(argc, argv);
  name_the_program();
  return g0lab::gui::parse_gui_options(QCoreApplication::arguments());
}

// The --apply commands, sent once the remembered settings are (and not again
// after a reconnect).
void apply_once(GuiHost& host, const QStringList& commands) {
  QObject::connect(&host, &GuiHost::settingsRestored, &host,
                   [&host, commands, sent = false]() mutable {
                     if (sent) return;
                     sent = true;
                     for (const QString& command : commands) host.apply(command);
                   });
}

// What the options ask the window to do: connect, and with --screenshot
// the automated run that ends the program.
std::unique_ptr<g0lab::gui::AutomatedRun> start(g0lab::gui::HostWindow& w, const GuiOptions& o) {
  std::unique_ptr<g0lab::gui::AutomatedRun> run;
  if (!o.screenshot.isEmpty())
    run = std::make_unique<g0lab::gui::AutomatedRun>(
        w.host(), w.window(), o, [](int code) { QCoreApplication::exit(code); });
  else if (!o.apply.isEmpty())
    apply_once(w.host(), o.apply);
  if (o.sim) w.host().connectTo(GuiHost::kSimulated);
  if (!o.port.isEmpty()) w.host().connectTo(o.port);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = read_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  if (const auto why = g0lab::gui::missing_display()) {
    std::fprintf(stderr, "g0lab-gui: %s\n", qPrintable(*why));
    return 1;
  }
  QGuiApplication app(argc, argv);
  name_the_program();
  g0lab::gui::quit_on_signals(&app, [] { QCoreApplication::exit(0); });
  g0lab::gui::HostWindow window(parsed.options->sim_args);
  if (!window.loaded()) {
    std::fprintf(stderr, "g0lab-gui: the window did not load\n");
    return 1;
  }
  const auto run = start(window, *parsed.options);
  return app.exec();
}

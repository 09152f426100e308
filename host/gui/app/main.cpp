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
#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <cstdio>

#include "host/gui/app/automated_run.hpp"
#include "host/gui/app/gui_host.hpp"
#include "host/gui/app/gui_options.hpp"
#include "host/gui/app/quit_signals.hpp"

Q_IMPORT_QML_PLUGIN(G0labViewPlugin)

namespace {

using g0lab::gui::GuiHost;

void name_the_program() {
  QCoreApplication::setOrganizationName("g0lab");
  QCoreApplication::setApplicationName("g0lab-gui");
}

}  // namespace

int main(int argc, char** argv) {
  g0lab::gui::ParsedOptions parsed;
  {
    // The command line first, without a display: --help and usage errors
    // need none.
    QCoreApplication reader(argc, argv);
    name_the_program();
    parsed = g0lab::gui::parse_gui_options(QCoreApplication::arguments());
  }
  if (!parsed.options) return parsed.exit_code;
  const g0lab::gui::GuiOptions& options = *parsed.options;
  if (const auto why = g0lab::gui::missing_display()) {
    std::fprintf(stderr, "g0lab-gui: %s\n", qPrintable(*why));
    return 1;
  }

  QGuiApplication app(argc, argv);
  name_the_program();
  g0lab::gui::quit_on_signals(&app, [] { QCoreApplication::exit(0); });

  // The engine goes before the host: the window's bindings read the host.
  auto engine = std::make_unique<QQmlApplicationEngine>();
  engine->addImportPath("qrc:/qt/qml");  // where the G0labView module is compiled in
  auto host = std::make_unique<GuiHost>(*engine, options.sim_args);
  engine->rootContext()->setContextProperty("host", host.get());
  engine->load(QUrl("qrc:/g0lab/Main.qml"));
  auto* window = engine->rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine->rootObjects().first());
  if (!window || !host->attach(window)) {
    std::fprintf(stderr, "g0lab-gui: the window did not load\n");
    return 1;
  }

  std::unique_ptr<g0lab::gui::AutomatedRun> run;
  if (!options.screenshot.isEmpty())
    run = std::make_unique<g0lab::gui::AutomatedRun>(
        *host, *window, options, [](int code) { QCoreApplication::exit(code); });
  else if (!options.apply.isEmpty())
    QObject::connect(host.get(), &GuiHost::settingsRestored, host.get(),
                     [&, sent = false]() mutable {
                       if (sent) return;  // once, not again after a reconnect
                       sent = true;
                       for (const QString& command : options.apply) host->apply(command);
                     });
  if (options.sim) host->connectTo(GuiHost::kSimulated);
  if (!options.port.isEmpty()) host->connectTo(options.port);

  const int code = app.exec();
  run.reset();
  engine.reset();
  host.reset();
  return code;
}

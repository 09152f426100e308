// g0lab-gui: the graphical host. It fetches the UI description the device
// stores, reads it as data and builds the window it describes from its own
// controls, with a live scope.
//
//   g0lab-gui                             the window; connect from it
//   g0lab-gui --sim [signal options]      connect to the simulated instrument
//   g0lab-gui --port PATH
//   ... --apply 'COMMAND' --screenshot FILE.png [--tab-screenshots DIR]
//       send COMMAND once the description is shown, wait for the first
//       capture drawn with it, save the window and exit (non-zero with the
//       reason when something never arrived)
#include <QtQml/qqmlextensionplugin.h>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlListReference>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

#include "host/gui/app/gui_host.hpp"
#include "host/lib/sim_options.hpp"

Q_IMPORT_QML_PLUGIN(G0labViewPlugin)

namespace {

using g0lab::gui::GuiHost;

int fail(const QString& why) {
  std::fprintf(stderr, "g0lab-gui: %s\n", qPrintable(why));
  return 1;
}

// Waits until the window has shown a frame after now, then calls `then`.
void after_next_frames(QQuickWindow* window, int frames, const std::function<void()>& then) {
  auto left = std::make_shared<int>(frames);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
    if (--*left > 0) {
      window->update();
      return;
    }
    QObject::disconnect(*connection);
    then();
  });
  window->update();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setOrganizationName("g0lab");
  QGuiApplication::setApplicationName("g0lab-gui");

  QCommandLineParser cli;
  cli.setApplicationDescription("The graphical host of the g0lab bench instrument.");
  cli.addHelpOption();
  QCommandLineOption sim("sim", "Connect to the simulated instrument.");
  QCommandLineOption port("port", "Connect to the board on this serial port.", "PATH");
  QCommandLineOption ch1("ch1", "With --sim: the signal on channel 1 (as g0lab-sim takes it).",
                         "SIGNAL");
  QCommandLineOption ch2("ch2", "With --sim: the signal on channel 2.", "SIGNAL");
  QCommandLineOption ch3("ch3", "With --sim: the signal on channel 3.", "SIGNAL");
  QCommandLineOption meter_in("meter-in", "With --sim: the meter input.", "SOURCE");
  QCommandLineOption apply(
      "apply", "Send this command once the UI description is shown (as its Apply does).",
      "COMMAND");
  QCommandLineOption shot(
      "screenshot", "Save the window once the first capture is drawn, then exit.", "FILE.png");
  QCommandLineOption tabs("tab-screenshots", "With --screenshot: also save every tab into DIR.",
                          "DIR");
  QCommandLineOption timeout(
      "timeout", "Seconds to wait for the description and the capture (default 20).", "S", "20");
  cli.addOptions({sim, port, ch1, ch2, ch3, meter_in, apply, shot, tabs, timeout});
  cli.process(app);

  std::vector<std::string> sim_args;
  for (const auto* o : {&ch1, &ch2, &ch3, &meter_in}) {
    if (!cli.isSet(*o)) continue;
    const std::string value = cli.value(*o).toStdString();
    std::string error;
    const bool ok = o == &meter_in ? g0lab::host::parse_meter_input(value, error).has_value()
                                   : g0lab::host::parse_signal(value, error).has_value();
    if (!ok) {
      std::fprintf(stderr, "g0lab-gui: --%s: %s\n", qPrintable(o->names().front()), error.c_str());
      return 2;
    }
    sim_args.insert(sim_args.end(), {"--" + o->names().front().toStdString(), value});
  }
  if (cli.isSet(sim) && cli.isSet(port)) {
    std::fprintf(stderr, "g0lab-gui: give --sim or --port, not both\n");
    return 2;
  }
  const bool automated = cli.isSet(shot);
  if (automated && !cli.isSet(sim) && !cli.isSet(port)) {
    std::fprintf(stderr, "g0lab-gui: --screenshot needs --sim or --port\n");
    return 2;
  }

  // The engine goes before the host: the window's bindings read the host.
  auto engine_owner = std::make_unique<QQmlApplicationEngine>();
  QQmlApplicationEngine& engine = *engine_owner;
  engine.addImportPath("qrc:/qt/qml");  // where the G0labView module is compiled in
  GuiHost host(engine, sim_args);
  if (automated) host.set_restore_settings(false);
  engine.rootContext()->setContextProperty("host", &host);
  engine.load(QUrl("qrc:/g0lab/Main.qml"));
  auto* window = engine.rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window || !host.attach(window)) return fail("the window did not load");

  if (cli.isSet(sim)) host.connectTo(GuiHost::kSimulated);
  if (cli.isSet(port)) host.connectTo(cli.value(port));
  if (!automated) {
    const int code = app.exec();
    engine_owner.reset();
    return code;
  }

  // The automated run: description, command, first capture, pictures.
  int status = 0;
  QString awaited = "the device's UI description";
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    status = fail("gave up after " + cli.value(timeout) + " s: " + awaited +
                  " never arrived (status: " + host.status() + ")");
    app.exit(status);
  });
  limit.start(static_cast<int>(cli.value(timeout).toDouble() * 1000));

  // Every tab of the description in turn, each once it has been drawn.
  std::function<void(int)> save_tab = [&](int index) {
    QQuickItem* root = host.document_root();
    if (!root || index >= QQmlListReference(root, "tabs").count()) {
      if (root) root->setProperty("currentIndex", 0);
      app.exit(0);
      return;
    }
    root->setProperty("currentIndex", index);
    after_next_frames(window, 2, [&, index] {
      const QString file = QDir(cli.value(tabs)).filePath(QString("tab-%1.png").arg(index + 1));
      host.save_window(file);
      std::printf("saved %s\n", qPrintable(file));
      save_tab(index + 1);
    });
  };
  auto save_all = [&] {
    if (!host.save_window(cli.value(shot))) {
      app.exit(fail("cannot save " + cli.value(shot)));
      return;
    }
    std::printf("saved %s\n", qPrintable(cli.value(shot)));
    if (!cli.isSet(tabs)) {
      app.exit(0);
      return;
    }
    QDir().mkpath(cli.value(tabs));
    save_tab(0);
  };

  bool applied = false;
  QObject::connect(&host, &GuiHost::documentChanged, [&] {
    if (applied) return;
    if (!host.document_shown()) {
      app.exit(fail("the device's UI description did not load:\n" + host.document_errors()));
      return;
    }
    applied = true;
    if (cli.isSet(apply)) {
      awaited = "a capture after '" + cli.value(apply) + "'";
      host.apply(cli.value(apply));
    } else {
      awaited = "a capture";
    }
  });
  QMetaObject::Connection first_capture;
  first_capture = QObject::connect(&host.session(), &g0lab::gui::Session::captureChanged, [&] {
    const auto& c = host.session().capture();
    if (!applied || !c) return;
    if (cli.isSet(apply) && !c->settings) return;  // a frame from before the command took effect
    QObject::disconnect(first_capture);
    after_next_frames(window, 2, save_all);
  });
  QObject::connect(&host.session(), &g0lab::gui::Session::refused,
                   [&](const QString& why) { app.exit(fail(why)); });
  const int code = app.exec();
  engine_owner.reset();
  return code;
}

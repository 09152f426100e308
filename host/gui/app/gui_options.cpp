#include "host/gui/app/gui_options.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "host/lib/sim_options.hpp"

namespace g0lab::gui {
namespace {

ParsedOptions usage_error(const QString& why) {
  std::fprintf(stderr, "g0lab-gui: %s\n(g0lab-gui --help lists the options)\n", qPrintable(why));
  return {std::nullopt, 2};
}

bool positive_seconds(const QString& text, double& out) {
  bool ok = false;
  out = text.toDouble(&ok);
  return ok && out >= 0 && out <= 3600;
}

}  // namespace

ParsedOptions parse_gui_options(const QStringList& arguments) {
  QCommandLineParser cli;
  cli.setApplicationDescription(
      "The graphical host of the g0lab bench instrument: it fetches the UI description the "
      "device stores and builds its window from it.\n\n"
      "Without --screenshot the window stays open. With it, the program sends the --apply "
      "commands once the description is shown, waits until the tab shows what they bring "
      "(a capture, a voltmeter reading, the meter's values), saves the window and exits "
      "(non-zero, with the reason, when something never arrived).");
  cli.addHelpOption();
  QCommandLineOption sim("sim", "Connect to the simulated instrument.");
  QCommandLineOption port("port", "Connect to the board on this serial port.", "PATH");
  QCommandLineOption ch1("ch1", "With --sim: the signal on channel 1 (as g0lab-sim takes it).",
                         "SIGNAL");
  QCommandLineOption ch2("ch2", "With --sim: the signal on channel 2.", "SIGNAL");
  QCommandLineOption ch3("ch3", "With --sim: the signal on channel 3.", "SIGNAL");
  QCommandLineOption meter_in("meter-in", "With --sim: the meter input.", "SOURCE");
  QCommandLineOption apply("apply",
                           "Send this command once the UI description is shown, as the control "
                           "that sends it would (may be given more than once).",
                           "COMMAND");
  QCommandLineOption shot("screenshot",
                          "Save the window once the tab shows what the commands bring, then exit.",
                          "FILE.png");
  QCommandLineOption tab("tab",
                         "With --screenshot: the tab to show, by its title (default: the tab "
                         "of the control that sends the last --apply command, else the first).",
                         "NAME");
  QCommandLineOption tabs("tab-screenshots", "With --screenshot: also save every tab into DIR.",
                          "DIR");
  QCommandLineOption view("view",
                          "With --screenshot: the plot's view, time, spectrum (of CH1) or xy "
                          "(CH1 across, CH2 up).",
                          "VIEW");
  QCommandLineOption settle("settle",
                            "With --screenshot: seconds to wait after the tab's first values "
                            "(a trend to fill, statistics to gather; default 0).",
                            "S", "0");
  QCommandLineOption timeout(
      "timeout", "Seconds to wait for the description and for what the tab shows (default 20).",
      "S", "20");
  cli.addOptions(
      {sim, port, ch1, ch2, ch3, meter_in, apply, shot, tab, tabs, view, settle, timeout});
  if (!cli.parse(arguments)) return usage_error(cli.errorText());
  if (cli.isSet("help")) {
    std::fputs(qPrintable(cli.helpText()), stdout);
    return {std::nullopt, 0};
  }
  if (!cli.positionalArguments().isEmpty())
    return usage_error("unexpected argument '" + cli.positionalArguments().first() + "'");

  GuiOptions o;
  for (const auto* option : {&ch1, &ch2, &ch3, &meter_in}) {
    if (!cli.isSet(*option)) continue;
    const std::string value = cli.value(*option).toStdString();
    std::string error;
    const bool ok = option == &meter_in ? g0lab::host::parse_meter_input(value, error).has_value()
                                        : g0lab::host::parse_signal(value, error).has_value();
    if (!ok)
      return usage_error("--" + option->names().front() + ": " + QString::fromStdString(error));
    o.sim_args.insert(o.sim_args.end(), {"--" + option->names().front().toStdString(), value});
  }
  o.sim = cli.isSet(sim);
  o.port = cli.value(port);
  if (o.sim && cli.isSet(port)) return usage_error("give --sim or --port, not both");
  o.apply = cli.values(apply);
  o.screenshot = cli.value(shot);
  o.tab = cli.value(tab);
  o.tab_screenshots = cli.value(tabs);
  o.view = cli.value(view);
  if (o.screenshot.isEmpty() &&
      (cli.isSet(tab) || cli.isSet(tabs) || cli.isSet(settle) || cli.isSet(view)))
    return usage_error("--tab, --tab-screenshots, --view and --settle go with --screenshot");
  if (!o.view.isEmpty() && o.view != "time" && o.view != "spectrum" && o.view != "xy")
    return usage_error("--view takes time, spectrum or xy, not '" + o.view + "'");
  if (!o.screenshot.isEmpty() && !o.sim && o.port.isEmpty())
    return usage_error("--screenshot needs --sim or --port");
  if (!positive_seconds(cli.value(timeout), o.timeout_s) || o.timeout_s == 0)
    return usage_error("--timeout takes seconds above 0 and up to 3600, not '" +
                       cli.value(timeout) + "'");
  if (!positive_seconds(cli.value(settle), o.settle_s))
    return usage_error("--settle takes seconds from 0 to 3600, not '" + cli.value(settle) + "'");
  return {o, 0};
}

std::optional<QString> missing_display() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool x11 = platform.isEmpty() || platform.startsWith("xcb");
  const bool wayland = platform.isEmpty() || platform.startsWith("wayland");
  if ((x11 && !qEnvironmentVariableIsEmpty("DISPLAY")) ||
      (wayland && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) || (!x11 && !wayland))
    return std::nullopt;
  return QString(
      "no display to show the window on (DISPLAY is not set). Run it in a desktop session, "
      "or without one as QT_QPA_PLATFORM=offscreen g0lab-gui --sim --screenshot FILE.png");
}

}  // namespace g0lab::gui

/*
 * Turns the argument list into a GuiOptions, or into the exit code the program should end with.
 * Qt's parser first matches the arguments against the Declared table, then read_sim_args checks
 * and collects the signal options, and read_run copies the rest and checks how they combine. Both
 * readers return a reason or nothing, and parse_gui_options stops at the first reason, so a
 * GuiOptions filled halfway never leaves it. The display check stands apart: it reads only
 * environment variables, so it can run before a QGuiApplication exists.
 */
#include "host/gui/app/gui_options.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "host/lib/sim_options.hpp"

namespace g0lab::gui {
namespace {

// Hands back empty options with code 2, so a caller can return the result directly.
ParsedOptions usage_error(const QString& why) {
  std::fprintf(stderr, "g0lab-gui: %s\n(g0lab-gui --help lists the options)\n", qPrintable(why));
  return {std::nullopt, 2};
}

// Accepts 0 to 3600 inclusive; "nan" parses as a number but fails both comparisons. `out` is
// overwritten even when the text is refused, and a caller that cannot take 0 has to rule it out
// itself.
bool positive_seconds(const QString& text, double& out) {
  bool ok = false;
  out = text.toDouble(&ok);
  return ok && out >= 0 && out <= 3600;
}

// Every option the program takes, with its help.
struct Declared {
  QCommandLineOption sim{"sim", "Connect to the simulated instrument."};
  QCommandLineOption port{"port", "Connect to the board on this serial port.", "PATH"};
  QCommandLineOption ch1{"ch1", "With --sim: the signal on channel 1 (as g0lab-sim takes it).",
                         "SIGNAL"};
  QCommandLineOption ch2{"ch2", "With --sim: the signal on channel 2.", "SIGNAL"};
  QCommandLineOption ch3{"ch3", "With --sim: the signal on channel 3.", "SIGNAL"};
  QCommandLineOption meter_in{"meter-in", "With --sim: the meter input.", "SOURCE"};
  QCommandLineOption apply{"apply",
                           "Send this command once the UI description is shown, as the control "
                           "that sends it would (may be given more than once).",
                           "COMMAND"};
  QCommandLineOption shot{"screenshot",
                          "Save the window once the tab shows what the commands bring, then exit.",
                          "FILE.png"};
  QCommandLineOption tab{"tab",
                         "With --screenshot: the tab to show, by its title (default: the tab "
                         "of the control that sends the last --apply command, else the first).",
                         "NAME"};
  QCommandLineOption tabs{"tab-screenshots", "With --screenshot: also save every tab into DIR.",
                          "DIR"};
  QCommandLineOption view{"view",
                          "With --screenshot: the plot's view, time, spectrum (of CH1) or xy "
                          "(CH1 across, CH2 up).",
                          "VIEW"};
  // The default is text and goes through the same parsing as a given value. A default does not
  // make isSet() true, which the check for options that need --screenshot relies on.
  QCommandLineOption settle{"settle",
                            "With --screenshot: seconds to wait after the tab's first values "
                            "(a trend to fill, statistics to gather; default 0).",
                            "S", "0"};
  QCommandLineOption timeout{
      "timeout", "Seconds to wait for the description and for what the tab shows (default 20).",
      "S", "20"};

  // The parser keeps copies; the members are used afterwards to look their values up by name.
  void add_to(QCommandLineParser& cli) const {
    cli.addOptions(
        {sim, port, ch1, ch2, ch3, meter_in, apply, shot, tab, tabs, view, settle, timeout});
  }
};

// The simulated instrument's signal options, checked as g0lab-sim checks
// them and passed on to it; why not, when one is refused.
std::optional<QString> read_sim_args(const QCommandLineParser& cli, const Declared& d,
                                     GuiOptions& o) {
  // Walks over pointers to the members, so that comparing addresses below tells the meter input,
  // which has its own parser, from the three channels.
  for (const auto* option : {&d.ch1, &d.ch2, &d.ch3, &d.meter_in}) {
    if (!cli.isSet(*option)) continue;
    const std::string value = cli.value(*option).toStdString();
    std::string error;
    const bool ok = option == &d.meter_in ? host::parse_meter_input(value, error).has_value()
                                          : host::parse_signal(value, error).has_value();
    if (!ok) return "--" + option->names().front() + ": " + QString::fromStdString(error);
    // Passed on as two separate arguments, the option and then its value. An option given twice
    // reaches here once, with its last value.
    o.sim_args.insert(o.sim_args.end(), {"--" + option->names().front().toStdString(), value});
  }
  return std::nullopt;
}

// The rest of the options, and the ways they go together; why not, when
// they do not.
std::optional<QString> read_run(const QCommandLineParser& cli, const Declared& d, GuiOptions& o) {
  o.sim = cli.isSet(d.sim);
  o.port = cli.value(d.port);
  // Tests whether --port was given, not its text, so --sim with an empty --port is refused too.
  if (o.sim && cli.isSet(d.port)) return "give --sim or --port, not both";
  o.apply = cli.values(d.apply);
  o.screenshot = cli.value(d.shot);
  o.tab = cli.value(d.tab);
  o.tab_screenshots = cli.value(d.tabs);
  o.view = cli.value(d.view);
  // Uses isSet() for --settle because its value is never empty: without the option it reads "0".
  if (o.screenshot.isEmpty() &&
      (cli.isSet(d.tab) || cli.isSet(d.tabs) || cli.isSet(d.settle) || cli.isSet(d.view)))
    return "--tab, --tab-screenshots, --view and --settle go with --screenshot";
  // An empty view passes and stands for the default.
  if (!o.view.isEmpty() && o.view != "time" && o.view != "spectrum" && o.view != "xy")
    return "--view takes time, spectrum or xy, not '" + o.view + "'";
  if (!o.screenshot.isEmpty() && !o.sim && o.port.isEmpty())
    return "--screenshot needs --sim or --port";
  // Zero passes the helper, since --settle may be 0, so it is excluded here: a timeout of 0 would
  // leave no time to wait.
  if (!positive_seconds(cli.value(d.timeout), o.timeout_s) || o.timeout_s == 0)
    return "--timeout takes seconds above 0 and up to 3600, not '" + cli.value(d.timeout) + "'";
  if (!positive_seconds(cli.value(d.settle), o.settle_s))
    return "--settle takes seconds from 0 to 3600, not '" + cli.value(d.settle) + "'";
  return std::nullopt;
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
  const Declared declared;
  declared.add_to(cli);
  // parse() reports an error and returns, where process() would print and exit by itself. As
  // errors are handled before help, --help next to an unknown option is still a usage error.
  if (!cli.parse(arguments)) return usage_error(cli.errorText());
  if (cli.isSet("help")) {
    std::fputs(qPrintable(cli.helpText()), stdout);
    return {std::nullopt, 0};
  }
  if (!cli.positionalArguments().isEmpty())
    return usage_error("unexpected argument '" + cli.positionalArguments().first() + "'");
  GuiOptions o;
  // Signal options are checked even without --sim, so a bad --ch1 is reported before any clash
  // between the other options.
  if (const auto why = read_sim_args(cli, declared, o)) return usage_error(*why);
  if (const auto why = read_run(cli, declared, o)) return usage_error(*why);
  return {o, 0};
}

// An unset QT_QPA_PLATFORM counts as both X11 and Wayland, so either display variable will do. A
// named platform needs its own: "xcb" with only WAYLAND_DISPLAY set still gives the message.
// Others, such as "offscreen", need neither.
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

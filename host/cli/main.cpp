// g0lab: the instrument from the command line, against a board on a serial
// port or against the simulated instrument (--sim). See g0lab --help.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/sim_options.hpp"

namespace {

using g0lab::cli::Context;
using g0lab::cli::GlobalOptions;

// The first Ctrl-C ends the command cleanly (what was gathered is written,
// the device left quiet); a second one ends the program at once.
void on_signal(int) {
  if (g0lab::cli::g_interrupted) ::_exit(130);
  g0lab::cli::g_interrupted = 1;
}

// CLI11's validator for a signal of the simulated instrument.
std::string check_signal(const std::string& text) {
  std::string error;
  return g0lab::host::parse_signal(text, error) ? std::string() : error;
}
std::string check_meter_input(const std::string& text) {
  std::string error;
  return g0lab::host::parse_meter_input(text, error) ? std::string() : error;
}
std::string check_impedance(const std::string& text) {
  std::string error;
  return g0lab::host::parse_impedance(text, error) ? std::string() : error;
}

// The options of g0lab itself, for the --help of every subcommand: they are
// taken before or after the subcommand's name.
std::string global_options_help(const CLI::App& app) {
  const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return "";
  auto options = app.get_options(
      [](const CLI::Option* o) { return o->get_name() != "--help" && o->get_name() != "-h"; });
  return formatter->make_group("Options of g0lab itself (before or after the subcommand)", false,
                               options);
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "g0lab: the five-in-one bench instrument (scope, voltmeter, meter, generators) from the "
      "command line.\nConnect with --port PATH (a board on a serial port) or --sim (the simulated "
      "instrument, no hardware needed). These options go before or after the subcommand."};
  app.name("g0lab");
  app.require_subcommand(1);
  // What a subcommand does not know goes to g0lab: "capture --timeout 3".
  app.fallthrough();

  GlobalOptions g;
  std::string ch[3], meter_in, emulate;
  std::string noise, tim2;
  std::vector<std::string> impedances;
  bool loopbacks = false;
  auto* port = app.add_option("--port", g.port, "serial port of the board, e.g. /dev/ttyUSB0");
  auto* sim = app.add_flag("--sim", g.sim, "start the simulated instrument and connect to it");
  port->excludes(sim);
  CLI::Option* channel_options[3];
  for (int i = 0; i < 3; ++i) {
    channel_options[i] =
        app.add_option(
               "--ch" + std::to_string(i + 1), ch[i],
               "with --sim: the signal on scope channel " + std::to_string(i + 1) +
                   " (dc:V, sine:HZ:OFFSET:AMPL, square:HZ:LOW:HIGH[:DUTY], triangle:HZ:LOW:HIGH)")
            ->check(check_signal, "SIGNAL")
            ->needs(sim);
  }
  auto* meter_option = app.add_option("--meter-in", meter_in,
                                      "with --sim: the meter input (square:HZ:DUTY or pin:PB9)")
                           ->check(check_meter_input, "SOURCE")
                           ->needs(sim);
  auto* loopback_option =
      app.add_flag("--loopbacks", loopbacks,
                   "with --sim: wire the bring-up check's three jumpers (see 'g0lab check "
                   "--help'); 'check' wires them itself")
          ->needs(sim);
  loopback_option->excludes(channel_options[0])
      ->excludes(channel_options[1])
      ->excludes(meter_option);
  app.add_option("--noise", noise, "with --sim: Gaussian noise in volts RMS on every input")
      ->check(g0lab::cli::volts_at_least_zero())
      ->needs(sim);
  app.add_option("--impedance", impedances,
                 "with --sim: the source resistance of a scope channel, CH:OHMS (repeatable)")
      ->check(check_impedance, "CH:OHMS")
      ->needs(sim);
  app.add_option("--tim2", tim2,
                 "with --sim: what the simulated chip has at TIM2's address (present, absent, "
                 "faulting)")
      ->check(CLI::IsMember({"present", "absent", "faulting"}))
      ->needs(sim);
  app.add_option("--emulate", emulate, "with --sim: run this target image in the CPU emulator")
      ->check(CLI::ExistingFile)
      ->needs(sim);
  app.add_flag("--quiet,-q", g.quiet, "no progress or notes on standard error");
  app.add_option("--timeout", g.timeout_s,
                 "seconds to wait for the device before giving up (default 10)")
      ->check(g0lab::cli::seconds_above_zero());

  std::map<CLI::App*, g0lab::cli::Runner> runners;
  auto add = [&](const char* name, const char* about, g0lab::cli::Runner (*adder)(CLI::App&)) {
    CLI::App* sub = app.add_subcommand(name, about);
    runners[sub] = adder(*sub);
    sub->footer([&app] { return global_options_help(app); });
  };
  add("ui", "fetch the UI description the device stores and save the document",
      g0lab::cli::add_ui_command);
  add("capture", "configure the scope, wait for captures, save and measure them",
      g0lab::cli::add_capture_command);
  add("log", "log the voltmeter's readings, one line each", g0lab::cli::add_log_command);
  add("meter", "measure frequency and pulse width on the meter input (PA15)",
      g0lab::cli::add_meter_command);
  add("gen", "set a PWM generator and print what it really produces", g0lab::cli::add_gen_command);
  add("send", "send one raw command and print what comes back", g0lab::cli::add_send_command);
  add("watch", "print every message the device sends, one line each",
      g0lab::cli::add_watch_command);
  add("check", "bring-up check of a board wired with three jumpers: a table of pass and fail",
      g0lab::cli::add_check_command);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    // Help and version print and succeed; every usage error is code 2.
    return code == 0 ? 0 : 2;
  }
  CLI::App* chosen = app.get_subcommands().front();
  // The check needs its jumpers: on the simulated instrument they are wired.
  if (chosen->get_name() == "check" && g.sim) {
    for (int i = 0; i < 2; ++i)
      if (!ch[i].empty()) {
        std::fprintf(stderr,
                     "g0lab check: --ch%d: the check wires channel %d to a generator itself\n",
                     i + 1, i + 1);
        return 2;
      }
    if (!meter_in.empty()) {
      std::fprintf(stderr, "g0lab check: --meter-in: the check wires the meter input itself\n");
      return 2;
    }
    loopbacks = true;
  }
  for (int i = 0; i < 3; ++i)
    if (!ch[i].empty())
      g.sim_args.insert(g.sim_args.end(), {"--ch" + std::to_string(i + 1), ch[i]});
  if (!meter_in.empty()) g.sim_args.insert(g.sim_args.end(), {"--meter-in", meter_in});
  if (loopbacks) g.sim_args.push_back("--loopbacks");
  if (!noise.empty()) g.sim_args.insert(g.sim_args.end(), {"--noise", noise});
  for (const auto& z : impedances) g.sim_args.insert(g.sim_args.end(), {"--impedance", z});
  if (!tim2.empty()) g.sim_args.insert(g.sim_args.end(), {"--tim2", tim2});
  if (!emulate.empty()) g.sim_args.insert(g.sim_args.end(), {"--emulate", emulate});

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  const std::string name = chosen->get_name();
  std::unique_ptr<Context> context;
  try {
    context = std::make_unique<Context>(g);
    return runners.at(chosen)(*context);
  } catch (const g0lab::cli::UsageError& e) {
    std::fprintf(stderr, "g0lab %s: %s\nRun with --help for more information.\n", name.c_str(),
                 e.what());
    return 2;
  } catch (const std::exception& e) {
    if (g0lab::cli::g_interrupted) {
      std::fprintf(stderr, "g0lab %s: interrupted\n", name.c_str());
      return 130;
    }
    std::fprintf(stderr, "g0lab %s: %s\n", name.c_str(), e.what());
    // What the device sent and what was refused of it often explains why.
    if (const std::string report = context ? context->stream_report() : ""; !report.empty())
      std::fprintf(stderr, "g0lab %s: on the line: %s\n", name.c_str(), report.c_str());
    return 1;
  }
}

// Whatever escapes (an option table that cannot be built, memory running
// out) ends the program with its reason, not with an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "g0lab: %s\n", e.what());
    return 1;
  }
}

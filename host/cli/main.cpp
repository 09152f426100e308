// g0lab: the instrument from the command line, against a board on a serial
// port or against the simulated instrument (--sim). See g0lab --help.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"

namespace {

using g0lab::cli::Context;
using g0lab::cli::GlobalOptions;
using g0lab::cli::Runner;

constexpr int kUsageExit = 2;
constexpr int kInterruptedExit = 130;

// The first Ctrl-C ends the command cleanly (what was gathered is written,
// the device left quiet); a second one ends the program at once.
void on_signal(int) {
  if (g0lab::cli::g_interrupted) ::_exit(kInterruptedExit);
  g0lab::cli::g_interrupted = 1;
}

// What g0lab's own options say about the simulated instrument, passed on
// to g0lab-sim as its options.
struct SimInputs {
  std::string channels[3];
  std::string meter_in, noise, tim2, emulate;
  std::vector<std::string> impedances;
  bool loopbacks = false;

  std::vector<std::string> arguments() const {
    std::vector<std::string> args;
    const auto pass = [&](const char* option, const std::string& value) {
      if (!value.empty()) args.insert(args.end(), {option, value});
    };
    pass("--ch1", channels[0]);
    pass("--ch2", channels[1]);
    pass("--ch3", channels[2]);
    pass("--meter-in", meter_in);
    if (loopbacks) args.push_back("--loopbacks");
    pass("--noise", noise);
    for (const auto& z : impedances) pass("--impedance", z);
    pass("--tim2", tim2);
    pass("--emulate", emulate);
    return args;
  }
};

void add_sim_options(CLI::App& app, CLI::Option* sim, SimInputs& in) {
  CLI::Option* channels[3];
  for (int i = 0; i < 3; ++i)
    channels[i] =
        app.add_option("--ch" + std::to_string(i + 1), in.channels[i],
                       "with --sim: the signal on scope channel " + std::to_string(i + 1) +
                           " (dc:V, sine:HZ:OFFSET:AMPL, square:HZ:LOW:HIGH[:DUTY], "
                           "triangle:HZ:LOW:HIGH)")
            ->check(g0lab::cli::simulator_signal())
            ->needs(sim);
  auto* meter = app.add_option("--meter-in", in.meter_in,
                               "with --sim: the meter input (square:HZ:DUTY or pin:PB9)")
                    ->check(g0lab::cli::simulator_meter_input())
                    ->needs(sim);
  app.add_flag("--loopbacks", in.loopbacks,
               "with --sim: wire the bring-up check's three jumpers (see 'g0lab check --help'); "
               "'check' wires them itself")
      ->needs(sim)
      ->excludes(channels[0])
      ->excludes(channels[1])
      ->excludes(meter);
  app.add_option("--noise", in.noise, "with --sim: Gaussian noise in volts RMS on every input")
      ->check(g0lab::cli::simulator_noise())
      ->needs(sim);
  app.add_option("--impedance", in.impedances,
                 "with --sim: the source resistance of a scope channel, CH:OHMS (repeatable)")
      ->check(g0lab::cli::simulator_impedance())
      ->needs(sim);
  app.add_option("--tim2", in.tim2,
                 "with --sim: what the simulated chip has at TIM2's address (present, absent, "
                 "faulting)")
      ->check(CLI::IsMember({"present", "absent", "faulting"}))
      ->needs(sim);
  app.add_option("--emulate", in.emulate, "with --sim: run this target image in the CPU emulator")
      ->check(g0lab::cli::emulated_image())
      ->needs(sim);
}

void add_global_options(CLI::App& app, GlobalOptions& g, SimInputs& in) {
  auto* port = app.add_option("--port", g.port, "serial port of the board, e.g. /dev/ttyUSB0");
  auto* sim = app.add_flag("--sim", g.sim, "start the simulated instrument and connect to it");
  port->excludes(sim);
  add_sim_options(app, sim, in);
  app.add_flag("--quiet,-q", g.quiet, "no progress or notes on standard error");
  app.add_option("--timeout", g.timeout_s,
                 "seconds to wait for the device before giving up (default 10)")
      ->check(g0lab::cli::seconds_above_zero());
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

std::map<CLI::App*, Runner> add_subcommands(CLI::App& app) {
  std::map<CLI::App*, Runner> runners;
  auto add = [&](const char* name, const char* about, Runner (*adder)(CLI::App&)) {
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
  return runners;
}

// The check needs its jumpers: on the simulated instrument it wires them
// itself, and refuses signals on what they connect (the exit code then).
std::optional<int> wire_the_check(SimInputs& in) {
  for (int i = 0; i < 2; ++i)
    if (!in.channels[i].empty()) {
      std::fprintf(stderr,
                   "g0lab check: --ch%d: the check wires channel %d to a generator itself\n", i + 1,
                   i + 1);
      return kUsageExit;
    }
  if (!in.meter_in.empty()) {
    std::fprintf(stderr, "g0lab check: --meter-in: the check wires the meter input itself\n");
    return kUsageExit;
  }
  in.loopbacks = true;
  return std::nullopt;
}

// Runs the chosen subcommand: its exit code, and its reason on standard
// error when it fails.
int run_subcommand(const std::string& name, const Runner& runner, const GlobalOptions& g) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Context> context;
  try {
    context = std::make_unique<Context>(g);
    return runner(*context);
  } catch (const g0lab::cli::UsageError& e) {
    std::fprintf(stderr, "g0lab %s: %s\nRun with --help for more information.\n", name.c_str(),
                 e.what());
    return kUsageExit;
  } catch (const std::exception& e) {
    if (g0lab::cli::g_interrupted) {
      std::fprintf(stderr, "g0lab %s: interrupted\n", name.c_str());
      return kInterruptedExit;
    }
    std::fprintf(stderr, "g0lab %s: %s\n", name.c_str(), e.what());
    // What the device sent and what was refused of it often explains why.
    if (const std::string report = context ? context->stream_report() : ""; !report.empty())
      std::fprintf(stderr, "g0lab %s: on the line: %s\n", name.c_str(), report.c_str());
    return 1;
  }
}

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
  SimInputs sim;
  add_global_options(app, g, sim);
  const auto runners = add_subcommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    // Help and version print and succeed; every usage error is code 2.
    return code == 0 ? 0 : kUsageExit;
  }
  CLI::App* chosen = app.get_subcommands().front();
  if (chosen->get_name() == "check" && g.sim)
    if (const auto refused = wire_the_check(sim)) return *refused;
  g.sim_args = sim.arguments();
  return run_subcommand(chosen->get_name(), runners.at(chosen), g);
}

}  // namespace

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

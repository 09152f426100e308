/*
 * Reads the simulator's arguments in two passes. CLI11 first splits them into options and raw
 * values; then read_values() hands those values, in command-line order, to the reader stored for
 * their option, and the readers fill a SimOptions. Leftover arguments and a clash with --loopbacks
 * are looked at after that, and a failed step ends the parse. Options are registered through
 * value() and flag(), and the same registrations feed HelpLayout, which renders the help. After an
 * error the options may be partly filled, so test ok() first.
 */
#include "host/lib/sim_command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host/lib/number_text.hpp"

namespace g0lab::host {
namespace {

constexpr const char* kAbout =
    "Runs the instrument's firmware on the simulated chip and connects its serial line.";

constexpr const char* kNotes =
    R"(Each --decode line starts with "@N", the offset of the message's first byte in
the stream the device sent, and "t=", the simulated time in seconds (from
power-on) at which that first byte's stop bit ended. A message the run's end
cut off is reported as "cut off at the end of the run", which is no fault.

In the --summary, "window_s" is the stretch of simulated time [from, to] over
which the pins were measured: the second half of the time after the last
character the host sent, when the settings it sent have taken effect.

Warnings on standard error: characters sent to the device that it lost
(before its receiver is enabled, about 65 us after power-on on the native
device and 2.5 ms on the emulated one, or while it was still executing a
command), a --send time beyond --for, input signals the converter clips,
and source resistances above the datasheet's 50 kOhm.
Without --out and --pty the device's bytes go to stdout.

Chip faults: without --strict each one is printed on standard error when it
happens, with its simulated time, and the run goes on with the chip doing what
the model does (mostly ignoring the access); the exit code is then 1. A crash
of the firmware (a fault handler entered, a HardFault outside the start-up's
probe) ends the run, with exit code 1.
Exit codes: 0 no fault, 1 a fault, 2 bad arguments, 3 a chip fault under --strict.
)";

// The help as g0lab-sim lays it out: the usage line and what the program
// does, an entry an option (its name and value, its text in a column that
// continues under itself), then the notes. An option in no group shares
// another's entry (the three channels).
class HelpLayout : public CLI::Formatter {
 public:
  HelpLayout() { column_width(25); }
  void show_as(const CLI::Option* option, std::string name) { names_[option] = std::move(name); }

  // Lists the options in the order they were added. CLI11's make_option() formats an entry and
  // calls back the overrides below for its name, value and text. The program name and mode passed
  // in are ignored, as the usage line is fixed.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string help = "usage: g0lab-sim [options]\n" + app->get_description() + "\n\n";
    for (const CLI::Option* option : app->get_options())
      if (!option->get_group().empty()) help += make_option(option, false);
    return help + "\n" + app->get_footer();
  }
  std::string make_option_name(const CLI::Option* option, bool) const override {
    const auto shown = names_.find(option);
    return shown != names_.end() ? shown->second : option->get_name();
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string value = option->get_type_name();
    return value.empty() ? "" : " " + value;
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    return option->get_description();
  }

 private:
  std::map<const CLI::Option*, std::string> names_;
};

// What one value of an option does to the options: "" when it is taken,
// otherwise why not.
using Reader = std::function<std::string(const std::string& value, SimOptions& options)>;

// Shared by the options that take a file. An empty name is refused because "" in SimOptions stands
// for an option not given; whether the file can be opened is not tested here.
std::string file_name(const std::string& option, const std::string& value, std::string& into) {
  if (value.empty()) return option + " needs a file name";
  into = value;
  return "";
}

// CLI11 finds two mistakes itself, a missing value and a value given to a
// flag; they are said as g0lab-sim says them.
std::string in_our_words(const CLI::ParseError& e, const CLI::App& app) {
  // The option is recovered from the text up to the first colon or blank: "--for: 1 required ..."
  // gives "--for", and "pty was given ..." gives "pty", which is looked up as "--pty".
  std::string what = e.what();  // "--for: 1 required TEXT missing", "pty was given a ..."
  const std::string key = what.substr(0, what.find_first_of(": "));
  const CLI::Option* option = app.get_option_no_throw(key.rfind('-', 0) == 0 ? key : "--" + key);
  const std::string name = option ? option->get_name() : key;
  // These tests depend on CLI11's wording; a message that matches neither is passed on unchanged.
  if (what.find(" required ") != std::string::npos) return name + " needs a value";
  if (what.find("flag override") != std::string::npos) return name + " takes no value";
  return what;
}

class CommandLine {
 public:
  // The order matters: CLI11 copies the defaults into an option when it is added, so they must be
  // set before the add_ calls, and the order of those calls is the order of the help.
  CommandLine() : app_(kAbout, "g0lab-sim"), layout_(std::make_shared<HelpLayout>()) {
    app_.formatter(layout_);
    app_.footer(kNotes);
    // CLI11 puts in a --help of its own; left there, it would clash with the one
    // add_chip_options() adds.
    app_.set_help_flag();  // --help is an option like the others, read after the rest
    app_.allow_extras();   // named in the error, as g0lab-sim names them
    // Keeps the values of a repeated option instead of refusing the repeat, so read_values() sees
    // them in turn: "--for 1 --for 2" stores 1, then 2.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    add_run_options();
    add_bench_options();
    add_chip_options();
  }

  // A later step is skipped once an error is set. When CLI11 itself throws, no reader has run and
  // the options are still the defaults.
  ParsedOptions parse(const std::vector<std::string>& args) {
    ParsedOptions r;
    std::vector<std::string> reversed;  // as CLI11 takes them
    // Goes from the last argument to the first, because CLI11 takes arguments off the end of the
    // list. When empty_value() returns true it has already added what is needed.
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg)
      if (!empty_value(*arg, reversed, r.error)) reversed.push_back(*arg);
    if (!r.ok()) return r;
    try {
      app_.parse(reversed);
    } catch (const CLI::ParseError& e) {
      r.error = in_our_words(e, app_);
      return r;
    }
    r.error = read_values(r.options);
    if (const auto extra = app_.remaining(); r.ok() && !extra.empty())
      r.error = "unknown option '" + extra.front() + "' (see --help)";
    // Needs the finished options, since --loopbacks may stand before or after the option it
    // clashes with.
    if (r.ok()) r.error = loopbacks_conflict(r.options);
    return r;
  }

  std::string help() const { return app_.help(); }

 private:
  // Values are read in the order they were given: the first bad one is named
  // (before an unknown option: "--for --bogus" names --for's value).
  std::string read_values(SimOptions& o) {
    // Counts the values of an option used so far. parse_order() names an option once per value, so
    // "--send 1:a --for 2 --send 3:b" reads value 0 of --send, value 0 of --for, then value 1 of
    // --send.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : app_.parse_order()) {
      const std::string& value = option->results()[taken[option]++];
      // at() finds a reader because value() and flag() store one for what they add. The first
      // refusal ends the loop and leaves the earlier values in `o`.
      if (std::string why = readers_.at(option)(value, o); !why.empty()) return why;
    }
    return "";
  }

  // CLI11 reads "--for=" as "--for" without its value and takes the next
  // argument: an empty value given so stays the option's (and a flag
  // refuses it). Whether `arg` was one.
  bool empty_value(const std::string& arg, std::vector<std::string>& reversed,
                   std::string& error) const {
    if (arg.size() < 4 || arg.rfind("--", 0) != 0 || arg.back() != '=') return false;
    const std::string name = arg.substr(0, arg.size() - 1);
    const CLI::Option* option = app_.get_option_no_throw(name);
    // A value may itself end in "=": for "--send=1:a=" the name would be "--send=1:a", which is no
    // option, so the argument goes to CLI11 as it is.
    if (!option) return false;
    // The arguments are walked from the end, so with two such flags the one given first writes
    // last and is the one reported.
    if (flags_.count(option)) error = name + " takes no value";
    reversed.push_back("");  // after the name, once the list is turned round
    reversed.push_back(name);
    return true;
  }

  // Compares with the defaults instead of asking what was given, so an explicit "--ch1 dc:0"
  // passes. --ch3 is not tested, as the jumpers leave channel 3 alone. Of several clashes the
  // first in the order below is named.
  static std::string loopbacks_conflict(const SimOptions& o) {
    if (!o.loopbacks) return "";
    const char* taken = o.channels[0] != SignalOption{}                   ? "--ch1"
                        : o.channels[1] != SignalOption{}                 ? "--ch2"
                        : o.meter_in.kind != MeterInputOption::Kind::None ? "--meter-in"
                                                                          : nullptr;
    if (!taken) return "";
    return std::string("--loopbacks wires channels 1 and 2 and the meter input itself: drop ") +
           taken;
  }

  // Adds an option that takes a value. The empty callback leaves the text unconverted in CLI11's
  // results, where read_values() picks it up for `read`.
  CLI::Option* value(const std::string& name, const std::string& shown, const std::string& about,
                     Reader read) {
    CLI::Option* option = app_.add_option(name, CLI::callback_t{}, about)->type_name(shown);
    readers_[option] = std::move(read);
    return option;
  }

  // Adds an option without a value. Its reader ignores the text and sets the member to true, so
  // overrides are disabled to make CLI11 refuse "--pty=false" rather than let it switch the flag
  // on.
  void flag(const std::string& names, const std::string& about, bool SimOptions::*member) {
    CLI::Option* option = app_.add_flag(names, about)->disable_flag_override();
    flags_.insert(option);
    readers_[option] = [member](const std::string&, SimOptions& o) {
      o.*member = true;
      return std::string();
    };
  }

  void add_run_options();
  void add_bench_options();
  void add_chip_options();

  // Owns the options whose addresses are the keys in layout_, readers_ and flags_, so those keys
  // are valid as long as it lives.
  CLI::App app_;
  // Also held by app_ as its formatter; kept here under its own type so that show_as() can be
  // called.
  std::shared_ptr<HelpLayout> layout_;
  std::map<const CLI::Option*, Reader> readers_;
  std::set<const CLI::Option*> flags_;
};

void CommandLine::add_run_options() {
  value("--for", "SECONDS", "run this much simulated time, then exit (default: until interrupted)",
        [](const std::string& v, SimOptions& o) -> std::string {
          const auto s = parse_real(v);
          if (!s || *s < 0) return "--for '" + v + "': expected a number of seconds, 0 or more";
          o.for_seconds = *s;
          return "";
        });
  value("--send", "TIME:TEXT",
        "send TEXT on the line at simulated TIME seconds (repeatable);\n"
        "TEXT is taken literally after the first ':', with \\r \\n \\\\ \\xHH",
        [](const std::string& v, SimOptions& o) {
          std::string error;
          // `error` is written when parse_send() fails and stays empty otherwise, so returning it
          // serves both outcomes. The message already names --send, so no prefix is added.
          if (auto send = parse_send(v, error)) o.sends.push_back(std::move(*send));
          return error;
        });
  value("--out", "FILE", "write every byte the device sends, raw, to FILE ('-' for stdout)",
        [](const std::string& v, SimOptions& o) { return file_name("--out", v, o.out_file); });
  flag("--decode", "write decoded messages as text lines instead of raw bytes",
       &SimOptions::decode);
  flag("--pty",
       "open a pseudo-terminal, print its path and serve it until interrupted\n"
       "(paced to the wall clock; the device first runs 10 ms of its start-up,\n"
       "as a board is powered before a program connects to it)",
       &SimOptions::pty);
  value("--pty-link", "PATH",
        "also make PATH a symbolic link to the pseudo-terminal (implies --pty);\n"
        "a program that reopens PATH finds the next run's terminal there",
        [](const std::string& v, SimOptions& o) -> std::string {
          if (v.empty()) return "--pty-link needs a path";
          o.pty_link = v;
          // Makes --pty unnecessary beside --pty-link, and makes paced() true.
          o.pty = true;
          return "";
        });
  flag("--realtime", "pace simulated time to the wall clock (default: as fast as possible)",
       &SimOptions::realtime);
}

void CommandLine::add_bench_options() {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = "--ch" + std::to_string(i + 1);
    // The reader copies `name` and `i`, since it runs after this loop has ended. Names count from
    // 1 and indexes from 0: --ch2 fills channels[1].
    CLI::Option* channel = value(name, "SIG",
                                 i > 0 ? ""
                                       : "the voltage on scope channel 1, 2, 3 (default dc:0):\n"
                                         "dc:VOLTS  sine:HZ:OFFSET:AMPLITUDE\n"
                                         "square:HZ:LOW:HIGH[:DUTY_PERCENT]  triangle:HZ:LOW:HIGH\n"
                                         "(the converter clips what lies outside 0..3.3 V)",
                                 [name, i](const std::string& v, SimOptions& o) {
                                   std::string error;
                                   if (const auto s = parse_signal(v, error)) o.channels[i] = *s;
                                   return error.empty() ? "" : name + ": " + error;
                                 });
    // --ch1 prints one entry for the three channels; the empty group makes make_help() pass over
    // the other two, which are still parsed.
    if (i == 0) layout_->show_as(channel, "--ch1/--ch2/--ch3");
    if (i > 0) channel->group("");
  }
  value("--impedance", "CH:OHMS",
        "the source resistance of scope channel CH (1, 2, 3; default 0,\n"
        "repeatable): the converter's sampling capacitor charges through it,\n"
        "so a short sampling time reads a high-impedance source wrong and\n"
        "carries the previous channel's level over into it",
        [](const std::string& v, SimOptions& o) {
          std::string error;
          // parse_impedance() lets through channels 1 to 3, so the index is 0 to 2: "3:10000" sets
          // impedance_ohms[2] to 10000.
          if (const auto z = parse_impedance(v, error))
            o.impedance_ohms[static_cast<std::size_t>(z->channel - 1)] = z->ohms;
          return error.empty() ? "" : "--impedance " + error;
        });
  value("--noise", "VOLTS_RMS", "Gaussian noise on every analog input (fixed seed)",
        [](const std::string& v, SimOptions& o) -> std::string {
          // check_noise() refuses a text that parse_real() cannot read, so the result below may be
          // dereferenced without a test.
          if (const auto refusal = check_noise(v)) return "--noise: " + refusal->message;
          o.noise_rms = *parse_real(v);
          return "";
        });
  value("--meter-in", "SRC", "the meter's input: square:HZ:DUTY_PERCENT, or pin:PB9 (generator 2)",
        [](const std::string& v, SimOptions& o) {
          std::string error;
          if (const auto m = parse_meter_input(v, error)) o.meter_in = *m;
          return error.empty() ? "" : "--meter-in: " + error;
        });
  flag("--loopbacks",
       "the bring-up check's three jumpers (g0lab check): generator 2's pin\n"
       "PB9 to the meter input PA15 and to channel 2, PA15 (generator 1)\n"
       "to channel 1; instead of --ch1, --ch2 and --meter-in",
       &SimOptions::loopbacks);
}

void CommandLine::add_chip_options() {
  value("--summary", "FILE",
        "at exit write a JSON summary: the output pins PA15 and PB9 (toggling,\n"
        "frequency, duty) and both generators' timer registers",
        [](const std::string& v, SimOptions& o) {
          return file_name("--summary", v, o.summary_file);
        });
  value(
      "--emulate", "ELF", "run the target image in the CPU emulator instead of the native build",
      [](const std::string& v, SimOptions& o) { return file_name("--emulate", v, o.emulate_elf); });
  value("--tim2", "FITTING",
        "what the chip has at TIM2's address (the G030's manual marks it\n"
        "reserved): present (default; TIM2 as on the G031), absent (the range\n"
        "and TIM2's RCC bits read 0 and ignore writes), faulting (every access\n"
        "to the range is a bus error, a HardFault)",
        [](const std::string& v, SimOptions& o) -> std::string {
          // Names match exactly, so "Absent" is refused. A new fitting also has to be named in the
          // error below and in the help text above.
          static const std::map<std::string, Tim2Option> kFittings = {
              {"present", Tim2Option::Present},
              {"absent", Tim2Option::Absent},
              {"faulting", Tim2Option::Faulting}};
          const auto fitting = kFittings.find(v);
          if (fitting == kFittings.end())
            return "--tim2 '" + v + "': expected present, absent or faulting";
          o.tim2 = fitting->second;
          return "";
        });
  flag("--strict",
       "end the run at the first chip fault (a broken rule of the datasheet\n"
       "or the reference manual), with exit code 3",
       &SimOptions::strict);
  // Just sets a field: printing the help is left to the caller, and a bad argument beside --help
  // still gives an error.
  flag("--help,-h", "this text", &SimOptions::help);
}

}  // namespace

ParsedOptions parse_sim_options(const std::vector<std::string>& args) {
  return CommandLine().parse(args);
}

ParsedOptions parse_sim_options(int argc, char** argv) {
  // Skips the program name, so argc must be at least 1.
  return parse_sim_options(std::vector<std::string>(argv + 1, argv + argc));
}

std::string sim_usage() { return CommandLine().help(); }

}  // namespace g0lab::host

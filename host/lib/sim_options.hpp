// The command line of the simulator program g0lab-sim, parsed into a plain
// record. Parsing never exits or prints: a bad argument gives an error text,
// and the program prints it and exits with code 2.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace g0lab::host {

// A voltage source on one scope channel.
//   dc:VOLTS  sine:HZ:OFFSET:AMPLITUDE  square:HZ:LOW:HIGH[:DUTY_PERCENT]  triangle:HZ:LOW:HIGH
struct SignalOption {
  enum class Kind { Dc, Sine, Square, Triangle };
  Kind kind = Kind::Dc;
  double volts = 0;          // Dc
  double hz = 0;             // Sine, Square, Triangle
  double offset = 0;         // Sine
  double amplitude = 0;      // Sine
  double low = 0;            // Square, Triangle
  double high = 0;           // Square, Triangle
  double duty_percent = 50;  // Square
  bool operator==(const SignalOption&) const = default;
};

// What drives the meter's capture input.
//   square:HZ:DUTY_PERCENT  pin:PB9 (wired to generator 2's output)
struct MeterInputOption {
  enum class Kind { None, Square, Pin };
  Kind kind = Kind::None;
  double hz = 0;
  double duty_percent = 50;
  std::string pin;
  bool operator==(const MeterInputOption&) const = default;
};

// Text the host sends on the line at a simulated time.
struct TimedSend {
  double time_s = 0;
  std::string text;  // escapes resolved
  bool operator==(const TimedSend&) const = default;
};

// What sits at TIM2's address (the G030 may lack the timer).
enum class Tim2Option { Present, Absent, Faulting };

struct SimOptions {
  std::optional<double> for_seconds;  // none: run until interrupted
  std::vector<TimedSend> sends;       // in command-line order
  std::string out_file;               // "" none given, "-" stdout
  bool pty = false;
  std::string pty_link;   // a symbolic link to the pseudo-terminal (implies pty)
  bool realtime = false;  // also implied by pty (see paced())
  bool decode = false;
  bool help = false;
  std::array<SignalOption, 3> channels{};  // scope channels 1, 2, 3; default 0 V
  // Each channel's source resistance, in ohms (default 0: a stiff source).
  std::array<double, 3> impedance_ohms{};
  double noise_rms = 0;
  MeterInputOption meter_in;
  // The bring-up check's jumpers: generator 2 to the meter input and to
  // channel 2, generator 1's pin to channel 1 (instead of --ch1, --ch2 and
  // --meter-in).
  bool loopbacks = false;
  std::string summary_file;
  std::string emulate_elf;  // "" native build
  Tim2Option tim2 = Tim2Option::Present;
  // A chip fault ends the run (exit code 3); otherwise it is a warning and
  // the run goes on (exit code 1 at the end).
  bool strict = false;

  bool paced() const { return realtime || pty; }
};

struct ParsedOptions {
  SimOptions options;
  std::string error;  // empty when the arguments are good
  bool ok() const { return error.empty(); }
};

// `args` without the program name. Options take their value as the next
// argument or after "=" ("--for 2" and "--for=2").
ParsedOptions parse_sim_options(const std::vector<std::string>& args);
ParsedOptions parse_sim_options(int argc, char** argv);

// The pieces, for tests and other tools. Each returns nullopt and sets `error`.
std::optional<SignalOption> parse_signal(std::string_view text, std::string& error);
std::optional<MeterInputOption> parse_meter_input(std::string_view text, std::string& error);
// CH:OHMS, a scope channel (1..3) and its source resistance (0 or more).
struct ImpedanceOption {
  int channel = 1;
  double ohms = 0;
};
std::optional<ImpedanceOption> parse_impedance(std::string_view text, std::string& error);
// TIME:TEXT, TEXT taken literally after the first colon, with \r \n \\ \xHH.
std::optional<TimedSend> parse_send(std::string_view text, std::string& error);
std::optional<std::string> unescape(std::string_view text, std::string& error);

// The lowest and highest voltage a signal reaches.
struct VoltageSpan {
  double low = 0;
  double high = 0;
};
VoltageSpan voltage_span(const SignalOption& signal);

std::string sim_usage();

}  // namespace g0lab::host

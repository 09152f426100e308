// What the simulator program g0lab-sim is asked to do, as a plain record,
// and the readers and checks of its option values: g0lab-sim's command line
// (sim_command_line.hpp) and the programs that start it (g0lab --sim,
// g0lab-gui --sim, the Python module) check them alike. Nothing here exits
// or prints: a bad value gives an error text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/commands.hpp"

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

// The values of the options. Each returns nullopt and sets `error`.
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

// Refused with the same words by every program that passes them on; the
// field is the option's name without "--".
// Gaussian noise in volts RMS, 0 or more.
std::optional<Refusal> check_noise(std::string_view text);
// A target image for the emulator: a file this program can read.
std::optional<Refusal> check_emulated_image(const std::string& path);

// The lowest and highest voltage a signal reaches.
struct VoltageSpan {
  double low = 0;
  double high = 0;
};
VoltageSpan voltage_span(const SignalOption& signal);

}  // namespace g0lab::host

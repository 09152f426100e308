// The commands the device understands, built from typed settings. The host
// never writes command text by hand: every text goes through these builders,
// which refuse what the device cannot do (with the limits the firmware itself
// applies, from firmware/instrument_limits.hpp) and say how long the device
// is busy executing it, which is what the pacing needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/instrument_limits.hpp"

namespace g0lab::host {

// The voltage the converter's full scale (code kMaxTriggerLevel) stands for.

enum class TriggerMode { Auto, Rising, Falling };

const char* trigger_mode_name(TriggerMode mode);  // "auto", "rising", "falling"

// One acquisition settings command: the whole set-up of the scope.
struct ScopeSettings {
  std::array<bool, 3> channels{true, false, false};  // channel 1, 2, 3 enabled
  std::uint32_t rate = 100'000;                      // sample instants per second
  TriggerMode trigger = TriggerMode::Auto;
  std::uint32_t level = 2048;  // trigger threshold, converter codes 0..4095
  int trigger_channel = 1;     // the watched channel, 1..3
  bool single = false;
  std::uint32_t pretrigger = kPretriggerLengths[0];

  std::vector<int> enabled() const;  // e.g. {1, 3}
  int channel_count() const;
  bool edge() const { return trigger != TriggerMode::Auto; }
  bool operator==(const ScopeSettings&) const = default;
};

// Why a value was refused: `field` is the name of the setting as the command
// line spells it ("rate", "level", ...), `message` says what is allowed.
struct Refusal {
  std::string field;
  std::string message;
};

std::optional<Refusal> check(const ScopeSettings& settings);

// Single values as a person or a program gives them (signed, unbounded),
// checked before they become settings: every host program refuses them with
// the same words.
std::optional<Refusal> check_rate(std::int64_t rate, int channel_count);
std::optional<Refusal> check_level_volts(double volts);
std::optional<Refusal> check_generator_frequency(std::int64_t hz);
std::optional<Refusal> check_duty(std::int64_t percent);
std::optional<Refusal> check_average(std::int64_t scans);
std::optional<Refusal> check_channel(std::int64_t channel);  // a scope channel, 1..3
// The trigger mode a name ("auto", "rising", "falling") stands for.
std::optional<TriggerMode> trigger_mode_named(std::string_view name);
std::optional<Refusal> check_trigger_name(std::string_view name);

// Counts and durations a program is given (readings, frames, timeouts),
// refused in the same words by every host program; `shown` is the value as
// it was given ("0", "abc"), `field` names it.
std::optional<Refusal> check_count(const std::string& field, std::optional<std::int64_t> count,
                                   std::int64_t low, const std::string& shown);
// The frames one capture takes (g0lab capture --frames, a stream's frames):
// 1 to kMaxFrames, which numbers files up to "-100000".
inline constexpr std::int64_t kMaxFrames = 100'000;
std::optional<Refusal> check_frames(std::optional<std::int64_t> frames, const std::string& shown);
std::optional<Refusal> check_seconds(const std::string& field, std::optional<double> seconds,
                                     const std::string& shown);

// Converter codes for a voltage and back (full scale kFullScaleVolts).
std::uint32_t level_code(double volts);
double level_volts(std::uint32_t code);

// The sample period the device will really run at for `rate` (the prescaler
// search's timer values), in seconds.
double sample_period(std::uint32_t rate);

// What the device does with a command, for the pacing.
enum class Awaited {
  Nothing,        // a gap long enough for the command to execute
  UiDescription,  // the command answers with the UI description
  ClearChannels,  // the command answers with the three clear-channel messages
};

// Which of the device's settings a command sets: the host remembers the last
// command of each and sends them again to a device that lost them (after a
// reconnect the device has restarted with its defaults).
enum class Setting {
  None,  // a request or a one-off action: nothing to remember
  Scope,
  VoltmeterAverage,
  VoltmeterRun,
  MeterMode,
  Generator1,
  Generator1Output,
  Generator2,
  Generator2Output,
};

struct Command {
  std::string text;  // with its ";"
  Setting setting = Setting::None;
  // Seconds the device may spend executing it inside its receive handler
  // (characters arriving meanwhile are lost).
  double busy_s = 0;
  Awaited awaited = Awaited::Nothing;
  bool operator==(const Command&) const = default;
};

// Every builder expects values that passed the matching check; given others it
// throws std::invalid_argument with the refusal's message.
Command settings_command(const ScopeSettings& settings);
Command rearm_command(const ScopeSettings& settings);  // "a,t;", for single-shot settings
Command ui_request_command();
// The scope in single automatic mode: no capture until a re-arm command, and
// a frame under way is the last. The quiet state a program leaves behind.
Command scope_stop_command();
Command voltmeter_start_command();
Command voltmeter_stop_command();
Command voltmeter_average_command(std::uint32_t scans);

enum class MeterMode { FrequencyMeter, Generator1 };

// The meter's slowest signal: it reads 64,000,000 / the period in counts,
// truncated, so a period longer than a second (64,000,000 counts) reads 0.
inline constexpr double kSlowestMeterPeriodS = 1.0;
// From the meter's start to its first value, at most: the first rising edge
// may come a whole period after the start, and the period it opens ends one
// period later. Until then a frequency of 0 is no verdict on the signal.
inline constexpr double kMeterFirstValueS = 2 * kSlowestMeterPeriodS;
Command meter_mode_command(MeterMode mode);

// Generator 1 (TIM2, output PA15, shared with the meter) and 2 (TIM17, PB9).
struct GeneratorSetting {
  int generator = 1;
  std::uint32_t frequency_hz = 1000;
  std::uint32_t duty_percent = 50;
  bool operator==(const GeneratorSetting&) const = default;
};
std::optional<Refusal> check_generator(std::int64_t generator);  // 1 or 2
std::optional<Refusal> check(const GeneratorSetting& setting);
// Why a request to a generator that neither sets nor switches it does
// nothing, with the caller's names for giving a frequency and for switching
// the output on and off ("--freq HZ", "--on", "--off").
std::string generator_nothing_to_do(const std::string& frequency, const std::string& on,
                                    const std::string& off);
Command generator_command(const GeneratorSetting& setting);
Command generator_output_command(int generator, bool on);
// The generator's output held at one level: a duty of 0 keeps it low, one
// above 100 % high (the compare value beyond the reload), at 1 Hz.
Command generator_level_command(int generator, bool high);

// What a generator really produces for a setting: the timer values the device
// derives and the frequency and duty that follow from them.
struct GeneratorOutput {
  TimerDivision division;
  std::uint32_t compare = 0;  // CCR1
  double frequency_hz = 0;
  double duty_percent = 0;  // high for min(CCR1, ARR + 1) of every ARR + 1 ticks
};
GeneratorOutput generator_output(const GeneratorSetting& setting);
const char* generator_pin(int generator);  // "PA15", "PB9"

// A command text read back into what it means, for texts that come from
// elsewhere (the UI description's templates): the same Command the builder
// makes, so it gets the same checks and the same pacing. A text of no known
// form comes back as a short command to send as it is; a known form with a
// value the device cannot take comes back as the Refusal.
struct ParsedCommand {
  Command command;
  bool known = false;                     // one of the device's own command texts
  std::optional<ScopeSettings> settings;  // for an acquisition settings command
  std::optional<Refusal> refusal;
};
ParsedCommand parse_command(const std::string& text);

}  // namespace g0lab::host

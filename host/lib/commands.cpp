/*
 * Builds the device's text commands from settings, and reads such texts back into settings. Each
 * check returns a Refusal naming the field and the reason, or nothing; builders that take values
 * pass that result to require(), which throws, so a caller wanting a message instead of an
 * exception runs the check first. parse_command goes the other way: it splits a text, runs the
 * same checks and hands the values to the same builders. The text layout is therefore held in two
 * places, the builders and the parser, which must change together.
 */
#include "host/lib/commands.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/lib/units.hpp"

namespace g0lab::host {
namespace {

// What a command that searches a prescaler costs at most on the chip: up to
// 978 passes of two software divisions, about a millisecond at 64 MHz; with
// a margin for the rest of the handler.
constexpr double kPrescalerSearchS = 0.002;
// Every other command finishes within a few hundred instructions.
constexpr double kShortCommandS = 0.0005;

// Turns a refusal into std::invalid_argument with the text "field: message"; without one it does
// nothing.
void require(const std::optional<Refusal>& refusal) {
  if (refusal) throw std::invalid_argument(refusal->field + ": " + refusal->message);
}

std::string range_text(std::uint32_t low, std::uint32_t high) {
  return std::to_string(low) + ".." + std::to_string(high);
}

// Gives 0 for a length not in the list, which check() uses as its test of the length. The letter's
// place in kLetters is the length's place in kPretriggerLengths, and read_settings relies on the
// same order to go back.
char pretrigger_letter(std::uint32_t length) {
  // The device reads "a" as the first length, "b" as the second, anything
  // else as the third.
  static constexpr char kLetters[] = {'a', 'b', 'c'};
  for (std::size_t i = 0; i < kPretriggerLengths.size(); ++i)
    if (kPretriggerLengths[i] == length) return kLetters[i];
  return 0;
}

}  // namespace

// These names are also what trigger_mode_named accepts, so changing one changes the input that is
// understood.
const char* trigger_mode_name(TriggerMode mode) {
  switch (mode) {
    case TriggerMode::Auto: return "auto";
    case TriggerMode::Rising: return "rising";
    case TriggerMode::Falling: return "falling";
  }
  return "?";
}

// The flags are 0-based and the listed channels 1-based, in rising order: flags on, off, on give
// {1, 3}.
std::vector<int> ScopeSettings::enabled() const {
  std::vector<int> list;
  for (int c = 0; c < 3; ++c)
    if (channels[static_cast<std::size_t>(c)]) list.push_back(c + 1);
  return list;
}

int ScopeSettings::channel_count() const { return static_cast<int>(enabled().size()); }

std::optional<Refusal> check_rate(std::int64_t rate, int k) {
  // The clamp keeps a count outside 1 to 3 away from MaxSampleRate; the message still shows the
  // count as given. The rate is 64 bits wide so that a negative or oversized number is compared as
  // it is and not after wrapping.
  const std::uint32_t max_rate = MaxSampleRate(static_cast<std::uint32_t>(std::clamp(k, 1, 3)));
  if (rate < 1 || rate > max_rate)
    return Refusal{"rate", "the rate must be " + engineering_range(1, max_rate, "S/s") + " with " +
                               std::to_string(k) + (k == 1 ? " channel" : " channels") + ", not " +
                               engineering_exact(static_cast<double>(rate), "S/s")};
  return std::nullopt;
}

std::optional<Refusal> check_level_volts(double volts) {
  // Written as a negated "inside the range" so that NaN, for which both comparisons are false, is
  // refused too.
  if (!(volts >= 0 && volts <= kFullScaleVolts))
    return Refusal{"level", "the trigger level must be " +
                                engineering_range(0, kFullScaleVolts, "V") + " (converter codes " +
                                range_text(0, kMaxTriggerLevel) + "), not " +
                                engineering_exact(volts, "V")};
  return std::nullopt;
}

std::optional<Refusal> check_generator_frequency(std::int64_t hz) {
  if (hz < 1 || hz > kMaxGeneratorFrequency)
    return Refusal{"freq", "a generator's frequency must be " +
                               engineering_range(1, kMaxGeneratorFrequency, "Hz") + ", not " +
                               engineering_exact(static_cast<double>(hz), "Hz")};
  return std::nullopt;
}

std::optional<Refusal> check_duty(std::int64_t percent) {
  // 0 % is allowed here, while the top is kMaxGeneratorDuty; a constant high level goes through
  // generator_level_command instead.
  if (percent < 0 || percent > kMaxGeneratorDuty)
    return Refusal{"duty", "the duty cycle must be 0 % to " + std::to_string(kMaxGeneratorDuty) +
                               " %, not " + std::to_string(percent) + " %"};
  return std::nullopt;
}

std::optional<Refusal> check(const ScopeSettings& s) {
  // The channel count comes first because the highest rate depends on it. The first fault found is
  // the one returned, so a setting with several faults shows them one at a time.
  const int k = s.channel_count();
  if (k == 0) return Refusal{"channels", "enable at least one of the channels 1, 2, 3"};
  if (auto r = check_rate(s.rate, k)) return r;
  if (s.level > kMaxTriggerLevel)
    return Refusal{"level", "the trigger level must be " + range_text(0, kMaxTriggerLevel) +
                                " in converter codes (0 to 3.3 V), not " + std::to_string(s.level)};
  if (s.trigger_channel < 1 || s.trigger_channel > 3)
    return Refusal{"trigger-channel", "the trigger channel must be 1, 2 or 3, not " +
                                          std::to_string(s.trigger_channel)};
  if (!pretrigger_letter(s.pretrigger))
    return Refusal{"pretrigger", "the pretrigger length must be " +
                                     std::to_string(kPretriggerLengths[0]) + ", " +
                                     std::to_string(kPretriggerLengths[1]) + " or " +
                                     std::to_string(kPretriggerLengths[2]) + ", not " +
                                     std::to_string(s.pretrigger)};
  return std::nullopt;
}

// Rounds to the nearest code, so half the full scale gives about half of kMaxTriggerLevel. The
// clamp holds results just outside the range at its ends, since converting a negative double to an
// unsigned integer is undefined. level_volts goes back, to within half a code step for volts in
// range.
std::uint32_t level_code(double volts) {
  const double code = std::round(volts / kFullScaleVolts * kMaxTriggerLevel);
  return static_cast<std::uint32_t>(std::clamp(code, 0.0, static_cast<double>(kMaxTriggerLevel)));
}

double level_volts(std::uint32_t code) { return code * kFullScaleVolts / kMaxTriggerLevel; }

// Taken from the timer division chosen for the rate and not from 1 / rate, so it can differ from
// the requested period where the division does not meet the rate exactly.
double sample_period(std::uint32_t rate) {
  return static_cast<double>(TicksPerUpdate(DivisionFor(rate))) / kTimerClockHz;
}

// Example: rising, level 2048, rate 100000, all three channels on, not single, trigger channel 1
// and the first pretrigger length give "a,s,r,2048*100000,11100a;".
Command settings_command(const ScopeSettings& s) {
  require(check(s));
  const char trigger = s.trigger == TriggerMode::Rising    ? 'r'
                       : s.trigger == TriggerMode::Falling ? 'f'
                                                           : 'a';
  // "a,s," trigger letter "," level "*" rate "," then the six-character tail:
  // three channel flags, single flag, watched channel ("0".."2"), pretrigger
  // letter. The "," keeps the rate's digits apart from the tail's.
  std::string text = std::string("a,s,") + trigger + "," + std::to_string(s.level) + "*" +
                     std::to_string(s.rate) + ",";
  for (bool on : s.channels) text += on ? '1' : '0';
  text += s.single ? '1' : '0';
  // The 1-based channel becomes a 0-based digit: channel 3 is sent as "2". The check above keeps
  // it within one digit, and likewise guarantees that the pretrigger letter is not 0.
  text += static_cast<char>('0' + s.trigger_channel - 1);
  text += pretrigger_letter(s.pretrigger);
  text += ';';
  // The device arms the acquisition without waiting for it inside the
  // command: only the prescaler search keeps it busy.
  return Command{text, Setting::Scope, kPrescalerSearchS, Awaited::Nothing};
}

// The settings are checked but do not go into the text: it is the same for all of them.
Command rearm_command(const ScopeSettings& s) {
  require(check(s));
  return Command{"a,t;", Setting::None, kShortCommandS, Awaited::Nothing};
}

Command ui_request_command() {
  return Command{".;", Setting::None, kShortCommandS, Awaited::UiDescription};
}
// Stopping is itself a settings command: one automatic single acquisition, with every other field
// at its ScopeSettings default. It thus replaces the channels, rate and level sent before, and
// those defaults have to pass check().
Command scope_stop_command() {
  ScopeSettings s;
  s.trigger = TriggerMode::Auto;
  s.single = true;
  return settings_command(s);
}

// Start and stop carry the same Setting, as two states of one thing, and both await ClearChannels.
Command voltmeter_start_command() {
  return Command{"v,r;", Setting::VoltmeterRun, kShortCommandS, Awaited::ClearChannels};
}
Command voltmeter_stop_command() {
  return Command{"o;", Setting::VoltmeterRun, kShortCommandS, Awaited::ClearChannels};
}

std::optional<Refusal> check_average(std::int64_t scans) {
  if (scans < kMinVoltmeterAverage || scans > kMaxVoltmeterAverage)
    return Refusal{"average", "the voltmeter averages " +
                                  range_text(kMinVoltmeterAverage, kMaxVoltmeterAverage) +
                                  " scans per reading, not " + std::to_string(scans)};
  return std::nullopt;
}

std::optional<Refusal> check_channel(std::int64_t channel) {
  if (channel < 1 || channel > static_cast<std::int64_t>(kMaxScopeChannels))
    return Refusal{"channels", "a scope channel is 1, 2 or 3, not " + std::to_string(channel)};
  return std::nullopt;
}

// An exact match: "Rising" or "rise" finds nothing.
std::optional<TriggerMode> trigger_mode_named(std::string_view name) {
  for (const TriggerMode m : {TriggerMode::Auto, TriggerMode::Rising, TriggerMode::Falling})
    if (name == trigger_mode_name(m)) return m;
  return std::nullopt;
}

std::optional<Refusal> check_trigger_name(std::string_view name) {
  if (trigger_mode_named(name)) return std::nullopt;
  return Refusal{"trigger",
                 "the trigger is auto, rising or falling, not '" + std::string(name) + "'"};
}

// An empty `count` stands for input that gave no number; it gets the same refusal as one below
// `low`. `shown` is the text to quote, as there may be no number to print.
std::optional<Refusal> check_count(const std::string& field, std::optional<std::int64_t> count,
                                   std::int64_t low, const std::string& shown) {
  if (count && *count >= low) return std::nullopt;
  return Refusal{
      field, "expected a whole number of " + std::to_string(low) + " or more, not '" + shown + "'"};
}

std::optional<Refusal> check_frames(std::optional<std::int64_t> frames, const std::string& shown) {
  if (frames && *frames >= 1 && *frames <= kMaxFrames) return std::nullopt;
  return Refusal{"frames", "expected a whole number from 1 to " + std::to_string(kMaxFrames) +
                               ", not '" + shown + "'"};
}

std::optional<Refusal> check_seconds(const std::string& field, std::optional<double> seconds,
                                     const std::string& shown) {
  // The comparison refuses 0, negative numbers and NaN alike.
  if (seconds && *seconds > 0) return std::nullopt;
  return Refusal{field, "expected a number of seconds above 0 (such as 2.5), not '" + shown + "'"};
}

Command voltmeter_average_command(std::uint32_t scans) {
  require(check_average(scans));
  return Command{"v,a," + std::to_string(scans) + ";", Setting::VoltmeterAverage, kShortCommandS,
                 Awaited::Nothing};
}

Command meter_mode_command(MeterMode mode) {
  return Command{mode == MeterMode::FrequencyMeter ? "m,1;" : "m,0;", Setting::MeterMode,
                 kShortCommandS, Awaited::Nothing};
}

std::optional<Refusal> check_generator(std::int64_t generator) {
  if (generator != 1 && generator != 2)
    return Refusal{"generator", "the generator is 1 or 2, not " + std::to_string(generator)};
  return std::nullopt;
}

// The caller passes its own words for the three choices, so the sentence can fit a command line or
// another interface.
std::string generator_nothing_to_do(const std::string& frequency, const std::string& on,
                                    const std::string& off) {
  return "nothing to do: give " + frequency + ", " + on + " or " + off;
}

std::optional<Refusal> check(const GeneratorSetting& g) {
  // The generator number is checked before its values, and the first refusal wins.
  if (auto r = check_generator(g.generator)) return r;
  if (auto r = check_generator_frequency(g.frequency_hz)) return r;
  return check_duty(g.duty_percent);
}

// Example: generator 1 at 1000 Hz and 25 % gives "p,s,1000*25;"; generator 2 has "q" in place of
// "s".
Command generator_command(const GeneratorSetting& g) {
  require(check(g));
  const std::string text = std::string("p,") + (g.generator == 1 ? 's' : 'q') + "," +
                           std::to_string(g.frequency_hz) + "*" + std::to_string(g.duty_percent) +
                           ";";
  return Command{text, g.generator == 1 ? Setting::Generator1 : Setting::Generator2,
                 kPrescalerSearchS, Awaited::Nothing};
}

Command generator_output_command(int generator, bool on) {
  require(check_generator(generator));
  // Rows are generators, columns off and on. The digits do not follow one pattern: 1 is on for the
  // first generator, but 2 is on and 3 off for the second. The check above keeps the row index at
  // 0 or 1.
  static constexpr const char* kTexts[2][2] = {{"p,0;", "p,1;"}, {"p,3;", "p,2;"}};
  return Command{kTexts[generator - 1][on ? 1 : 0],
                 generator == 1 ? Setting::Generator1Output : Setting::Generator2Output,
                 kShortCommandS, Awaited::Nothing};
}

// A steady level is sent as a duty at the end of the scale: 0 for low, one above kMaxGeneratorDuty
// for high. That value is beyond what check_duty allows, so the text is put together here and not
// by generator_command, and parse_command refuses the high form. The frequency of 1 only fills its
// field.
Command generator_level_command(int generator, bool high) {
  require(check_generator(generator));
  const std::string text = std::string("p,") + (generator == 1 ? 's' : 'q') + ",1*" +
                           std::to_string(high ? kMaxGeneratorDuty + 1 : 0) + ";";
  return Command{text, generator == 1 ? Setting::Generator1 : Setting::Generator2,
                 kPrescalerSearchS, Awaited::Nothing};
}

// Works out what the timer produces, which can differ from the request because division and
// compare are whole numbers.
GeneratorOutput generator_output(const GeneratorSetting& g) {
  require(check(g));
  GeneratorOutput out;
  out.division = DivisionFor(g.frequency_hz);
  out.compare = GeneratorCompare(out.division.arr, g.duty_percent);
  const double ticks = static_cast<double>(TicksPerUpdate(out.division));
  const double period_ticks = out.division.arr + 1.0;
  out.frequency_hz = kTimerClockHz / ticks;
  // A period has arr + 1 ticks, as the counter runs from 0 to arr. With arr 999, a compare of 250
  // gives 25 %; one above 1000 is cut to 1000 and gives 100 %, since the output cannot be on for
  // longer than its period.
  out.duty_percent = 100.0 * std::min<double>(out.compare, period_ticks) / period_ticks;
  return out;
}

const char* generator_pin(int generator) { return generator == 1 ? "PA15" : "PB9"; }

namespace {

// A whole decimal number, digits only.
std::optional<std::uint32_t> whole_number(const std::string& text) {
  // Ten digits are enough for 4294967295, and the most they can hold, 9999999999, fits the 64-bit
  // sum without overflow; the test after the loop then refuses what exceeds 32 bits. Leading zeros
  // count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// "a,s," letter "," level "*" rate "," + six tail characters, as the
// builder writes it.
std::optional<ScopeSettings> read_settings(const std::string& t) {
  // The size test comes first so that the fixed indexes and the subtraction for `tail` below stay
  // in range. Only the form is judged in this function; whether the values are allowed is left to
  // check().
  if (t.size() < 4 + 2 + 1 + 1 + 1 + 6 + 1 || t.compare(0, 4, "a,s,") != 0 || t.back() != ';')
    return std::nullopt;
  ScopeSettings s;
  switch (t[4]) {
    case 'r': s.trigger = TriggerMode::Rising; break;
    case 'f': s.trigger = TriggerMode::Falling; break;
    case 'a': s.trigger = TriggerMode::Auto; break;
    default: return std::nullopt;
  }
  if (t[5] != ',') return std::nullopt;
  const std::size_t star = t.find('*', 6);
  // In "a,s,r,2048*100000,11100a;" (25 characters) the star is at 10 and the tail at 18, so the
  // level is the 4 characters from 6 and the rate the 6 characters from 11.
  const std::size_t tail = t.size() - 7;  // the six tail characters and ";"
  // With the star before the tail and a comma just ahead of it, the star is at tail - 2 or
  // earlier, so the rate's length below cannot wrap under 0. An empty level or rate is then
  // refused by whole_number.
  if (star == std::string::npos || star >= tail || t[tail - 1] != ',') return std::nullopt;
  const auto level = whole_number(t.substr(6, star - 6));
  const auto rate = whole_number(t.substr(star + 1, tail - 1 - star - 1));
  if (!level || !rate) return std::nullopt;
  s.level = *level;
  s.rate = *rate;
  for (std::size_t i = 0; i < 3; ++i) {
    if (t[tail + i] != '0' && t[tail + i] != '1') return std::nullopt;
    s.channels[i] = t[tail + i] == '1';
  }
  if (t[tail + 3] != '0' && t[tail + 3] != '1') return std::nullopt;
  s.single = t[tail + 3] == '1';
  if (t[tail + 4] < '0' || t[tail + 4] > '2') return std::nullopt;
  // The digit is 0-based: "2" means channel 3.
  s.trigger_channel = t[tail + 4] - '0' + 1;
  const char pre = t[tail + 5];
  if (pre < 'a' || pre > 'c') return std::nullopt;
  s.pretrigger = kPretriggerLengths[static_cast<std::size_t>(pre - 'a')];
  return s;
}

}  // namespace

// There are three outcomes: a known command, a refusal for a recognised form with bad content, or
// neither for a text that fits no form here.
ParsedCommand parse_command(const std::string& t) {
  ParsedCommand p;
  // Set before any test, so a refused or unknown text is still returned as it came, with the
  // longer busy time.
  p.command = Command{t, Setting::None, 0.002, Awaited::Nothing};
  auto refused = [&](std::optional<Refusal> r) {
    p.refusal = std::move(r);
    return p;
  };
  auto accept = [&](Command c) {
    p.command = std::move(c);
    p.known = true;
    return p;
  };
  if (t == ".;") return accept(ui_request_command());
  // The re-arm's wait depends on the settings sent before it.
  if (t == "a,t;") return accept(Command{t, Setting::None, kPrescalerSearchS, Awaited::Nothing});
  if (t == "v,r;") return accept(voltmeter_start_command());
  if (t == "o;") return accept(voltmeter_stop_command());
  if (t == "m,1;") return accept(meter_mode_command(MeterMode::FrequencyMeter));
  if (t == "m,0;") return accept(meter_mode_command(MeterMode::Generator1));
  if (t == "p,1;" || t == "p,0;") return accept(generator_output_command(1, t[2] == '1'));
  // For the second generator "2" is on and "3" off, as in the table of generator_output_command.
  if (t == "p,2;" || t == "p,3;") return accept(generator_output_command(2, t[2] == '2'));
  if (t.rfind("v,a,", 0) == 0 && t.back() == ';') {
    // Five characters surround the number: "v,a," and ";". For "v,a,16;" this takes 2 characters
    // from 4; "v,a,;" leaves an empty text, which is refused.
    const auto n = whole_number(t.substr(4, t.size() - 5));
    if (!n) return refused(Refusal{"average", "the averaging count must be a whole number"});
    if (auto r = check_average(*n)) return refused(r);
    return accept(voltmeter_average_command(*n));
  }
  if ((t.rfind("p,s,", 0) == 0 || t.rfind("p,q,", 0) == 0) && t.back() == ';') {
    const std::size_t star = t.find('*');
    if (star == std::string::npos)
      return refused(Refusal{"freq", "a generator setting is p,s,FREQ*DUTY;"});
    const auto f = whole_number(t.substr(4, star - 4));
    // In "p,s,1000*25;" (12 characters) the star is at 8, so the duty is the 2 characters from 9.
    // The text ends in ";", so the star is at least one place before the end and the length cannot
    // wrap.
    const auto d = whole_number(t.substr(star + 1, t.size() - star - 2));
    if (!f || !d) return refused(Refusal{"freq", "frequency and duty must be whole numbers"});
    const GeneratorSetting g{t[2] == 's' ? 1 : 2, *f, *d};
    if (auto r = check(g)) return refused(r);
    return accept(generator_command(g));
  }
  // The closing ";" is tested inside read_settings, so a settings text without it is refused,
  // whereas the averaging and generator forms without it end up unknown.
  if (t.rfind("a,s,", 0) == 0) {
    const auto s = read_settings(t);
    if (!s)
      return refused(
          Refusal{"settings", "not a settings command of the form a,s,r,2048*100000,11100a;"});
    if (auto r = check(*s)) return refused(r);
    p.settings = s;
    // The text is built anew from the values read, so a level typed as "02048" goes out as "2048".
    // The settings are kept beside it for the caller.
    return accept(settings_command(*s));
  }
  return p;
}

}  // namespace g0lab::host

/*
 * Turns the values of a Python call into the host library's settings and the simulator's
 * arguments. Values pass the host library's checks, and the code after a refuse_if counts on it
 * not returning when the check refuses. The scope settings are also checked as a whole once they
 * are filled in.
 */
#include "host/python/arguments.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "host/lib/sim_options.hpp"
#include "host/python/errors.hpp"

namespace g0lab::python {
namespace {

// A plain cast would wrap: 4294967297 would turn into 1 as a 32-bit unsigned value. Here it stops
// at the type's largest value.
template <class T>
T clamped(std::int64_t v) {
  return static_cast<T>(
      std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Fifteen significant digits keep 0.1 as "0.1", where seventeen would show its binary rounding
// error.
std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

host::ScopeSettings scope_settings(const std::vector<std::int64_t>& channels, std::int64_t rate,
                                   const std::string& trigger, double level_v, std::int64_t on,
                                   std::int64_t pretrigger) {
  host::ScopeSettings s;
  // All channels start off, so only the listed ones are on; a channel listed twice just sets its
  // flag again.
  s.channels = {false, false, false};
  for (const std::int64_t ch : channels) {
    // The check has to come before the flag is set, because ch - 1 is used as an index.
    refuse_if(host::check_channel(ch));
    s.channels[static_cast<std::size_t>(ch - 1)] = true;
  }
  // The rate is checked against the number of channels, so the flags must be complete by now. With
  // none on, only the final check looks at the settings.
  if (s.channel_count() > 0) refuse_if(host::check_rate(rate, s.channel_count()));
  s.rate = clamped<std::uint32_t>(rate);
  refuse_if(host::check_trigger_name(trigger));
  // The dereference relies on the name check just before: an unknown name must not get this far.
  s.trigger = *host::trigger_mode_named(trigger);
  refuse_if(host::check_level_volts(level_v));
  s.level = host::level_code(level_v);
  s.trigger_channel = clamped<int>(on);
  s.pretrigger = clamped<std::uint32_t>(pretrigger);
  // The trigger channel and pretrigger have had no check of their own, so this one must stay last,
  // after every field is set.
  refuse_if(host::check(s));
  return s;
}

int generator_number(std::int64_t generator) {
  refuse_if(host::check_generator(generator));
  return static_cast<int>(generator);
}

host::GeneratorSetting generator_setting(std::int64_t generator, std::int64_t freq_hz,
                                         std::int64_t duty_percent) {
  host::GeneratorSetting g;
  g.generator = generator_number(generator);
  refuse_if(host::check_generator_frequency(freq_hz));
  refuse_if(host::check_duty(duty_percent));
  g.frequency_hz = static_cast<std::uint32_t>(freq_hz);
  g.duty_percent = static_cast<std::uint32_t>(duty_percent);
  return g;
}

std::uint32_t voltmeter_average(std::int64_t scans) {
  refuse_if(host::check_average(scans));
  return static_cast<std::uint32_t>(scans);
}

int count(const std::string& name, std::int64_t value) {
  refuse_if(host::check_count(name, value, 1, std::to_string(value)));
  return clamped<int>(value);
}

int frame_count(std::int64_t frames) {
  refuse_if(host::check_frames(frames, std::to_string(frames)));
  return static_cast<int>(frames);
}

// Only a timeout the caller gave is checked; the default is returned as it is.
double timeout(std::optional<double> given, double device_default) {
  if (!given) return device_default;
  refuse_if(host::check_seconds("timeout", *given, shown(*given)));
  return *given;
}

std::vector<std::string> sim_arguments(const SimulatedInputs& in) {
  std::vector<std::string> args;
  // The simulator's own readers of its signals, which the command line uses
  // too.
  const std::pair<const char*, const std::optional<std::string>*> signals[] = {
      {"ch1", &in.ch1}, {"ch2", &in.ch2}, {"ch3", &in.ch3}, {"meter-in", &in.meter_in}};
  // *value tells whether the signal was given, **value is its text. Parsing here serves only to
  // refuse bad text early; the text itself is what goes into the arguments.
  for (const auto& [field, value] : signals) {
    if (!*value) continue;
    std::string error;
    const bool meter = value == &in.meter_in;
    if (meter ? !host::parse_meter_input(**value, error) : !host::parse_signal(**value, error))
      refuse({field, error});
    args.insert(args.end(), {"--" + std::string(field), **value});
  }
  // Zero adds no option. NaN is unequal to 0, so it reaches the check as well.
  if (in.noise != 0) {
    refuse_if(host::check_noise(shown(in.noise)));
    args.insert(args.end(), {"--noise", shown(in.noise)});
  }
  if (in.emulate) {
    refuse_if(host::check_emulated_image(*in.emulate));
    args.insert(args.end(), {"--emulate", *in.emulate});
  }
  return args;
}

}  // namespace g0lab::python

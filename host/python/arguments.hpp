// The module's arguments as the host library's settings, checked by the
// library's own checks: a value the command-line tool refuses is refused
// here in the same words, as ValueError (see errors.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/commands.hpp"

namespace g0lab::python {

host::ScopeSettings scope_settings(const std::vector<std::int64_t>& channels, std::int64_t rate,
                                   const std::string& trigger, double level_v, std::int64_t on,
                                   std::int64_t pretrigger);
host::GeneratorSetting generator_setting(std::int64_t generator, std::int64_t freq_hz,
                                         std::int64_t duty_percent);
int generator_number(std::int64_t generator);
std::uint32_t voltmeter_average(std::int64_t scans);
// How many (readings, frames): at least 1.
int count(const std::string& name, std::int64_t value);
// The frames of a stream: 1 to host::kMaxFrames, as for the command line.
int frame_count(std::int64_t frames);
// A timeout: the device's own when none is given.
double timeout(std::optional<double> given, double device_default);

// The options of the simulated instrument (g0lab-sim), checked with the
// checks g0lab-sim and the command line use.
struct SimulatedInputs {
  std::optional<std::string> ch1, ch2, ch3, meter_in, emulate;
  double noise = 0;
};
std::vector<std::string> sim_arguments(const SimulatedInputs& inputs);

}  // namespace g0lab::python

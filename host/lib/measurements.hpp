// Measurements of one channel of a capture, computed on the host: levels in
// volts, and the frequency and duty cycle from the signal's crossings of its
// middle level (with hysteresis, so noise does not count as crossings).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"

namespace g0lab::host {

struct ChannelMeasurements {
  int channel = 0;
  double min_v = 0;
  double max_v = 0;
  double vpp_v = 0;
  // Over the whole periods the frequency is found from, when it is; else
  // over the whole capture.
  double mean_v = 0;
  double rms_v = 0;  // its mean included
  // Not measurable (nullopt) when the capture holds less than one whole
  // period, or the signal does not swing clearly across its middle level.
  std::optional<double> frequency_hz;
  std::optional<double> duty_percent;
};

// `volts` sampled every `period_s` seconds.
ChannelMeasurements measure(const std::vector<double>& volts, double period_s);
std::vector<ChannelMeasurements> measure(const Capture& capture);

// A table with one row per channel, for people.
std::string measurements_table(const std::vector<ChannelMeasurements>& rows);

}  // namespace g0lab::host

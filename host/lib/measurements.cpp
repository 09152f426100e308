#include "host/lib/measurements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

namespace g0lab::host {
namespace {

// The hysteresis around the middle level, as a fraction of the peak-to-peak
// swing; and the smallest swing that counts as a signal at all (a few codes
// of the 12-bit converter are noise).
constexpr double kHysteresisFraction = 0.1;
constexpr double kMinSwingV = 0.02;

struct Crossing {
  double time;  // in samples, interpolated where the signal passes the middle
  bool rising;
};

// Crossings of `mid`: the state changes only once the signal is past the
// hysteresis band; the time is where it last passed `mid` before that.
std::vector<Crossing> crossings(const std::vector<double>& v, double mid, double band) {
  std::vector<Crossing> out;
  int state = 0;  // -1 low, +1 high, 0 not yet known
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int now = v[i] > mid + band ? 1 : v[i] < mid - band ? -1 : state;
    if (state != 0 && now != state) {
      const bool rising = now > 0;
      std::size_t j = i;  // the last sample on the far side of `mid`
      while (j > 0 && (rising ? v[j - 1] > mid : v[j - 1] < mid)) --j;
      double t = static_cast<double>(j);
      if (j > 0) {
        const double a = v[j - 1], b = v[j];
        t = (j - 1) + (b != a ? (mid - a) / (b - a) : 0.0);
      }
      out.push_back(Crossing{t, rising});
    }
    state = now;
  }
  return out;
}

std::pair<double, double> mean_and_rms(std::vector<double>::const_iterator begin,
                                       std::vector<double>::const_iterator end) {
  double sum = 0, sum_sq = 0;
  for (auto it = begin; it != end; ++it) {
    sum += *it;
    sum_sq += *it * *it;
  }
  const auto n = static_cast<double>(end - begin);
  return {sum / n, std::sqrt(sum_sq / n)};
}

}  // namespace

ChannelMeasurements measure(const std::vector<double>& v, double period_s) {
  ChannelMeasurements m;
  if (v.empty()) return m;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  m.min_v = *lo;
  m.max_v = *hi;
  m.vpp_v = m.max_v - m.min_v;
  std::tie(m.mean_v, m.rms_v) = mean_and_rms(v.begin(), v.end());

  if (m.vpp_v < kMinSwingV || period_s <= 0) return m;
  const double mid = (m.min_v + m.max_v) / 2;
  const auto cs = crossings(v, mid, kHysteresisFraction * m.vpp_v);
  // Whole periods run from one rising crossing to another.
  std::vector<std::size_t> rises;
  for (std::size_t i = 0; i < cs.size(); ++i)
    if (cs[i].rising) rises.push_back(i);
  if (rises.size() < 2) return m;
  const double first = cs[rises.front()].time, last = cs[rises.back()].time;
  const double periods = static_cast<double>(rises.size() - 1);
  m.frequency_hz = periods / ((last - first) * period_s);
  double high = 0;
  for (std::size_t i = rises.front(); i < rises.back(); ++i)
    if (cs[i].rising) high += cs[i + 1].time - cs[i].time;
  m.duty_percent = 100.0 * high / (last - first);
  // Mean and RMS of a periodic signal are over its whole periods: the part
  // of a period left over at either end of the capture would weigh in.
  const auto begin = static_cast<std::size_t>(std::ceil(first));
  const auto end = std::min(v.size(), static_cast<std::size_t>(std::ceil(last)));
  if (end > begin) {
    const auto [mean, rms] = mean_and_rms(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                          v.begin() + static_cast<std::ptrdiff_t>(end));
    m.mean_v = mean;
    m.rms_v = rms;
  }
  return m;
}

std::vector<ChannelMeasurements> measure(const Capture& c) {
  std::vector<ChannelMeasurements> out;
  for (std::size_t i = 0; i < c.channels.size(); ++i) {
    out.push_back(measure(c.channel_volts(i), c.period_s));
    out.back().channel = c.channels[i];
  }
  return out;
}

std::string measurements_table(const std::vector<ChannelMeasurements>& rows) {
  std::string s =
      "channel      min V      max V      Vpp V     mean V      RMS V   frequency Hz   duty %\n";
  char buf[160];
  for (const auto& m : rows) {
    char freq[32] = "not measurable", duty[32] = "-";
    if (m.frequency_hz) std::snprintf(freq, sizeof freq, "%.6g", *m.frequency_hz);
    if (m.duty_percent) std::snprintf(duty, sizeof duty, "%.2f", *m.duty_percent);
    std::snprintf(buf, sizeof buf, "CH%-5d %10.4f %10.4f %10.4f %10.4f %10.4f %14s %8s\n",
                  m.channel, m.min_v, m.max_v, m.vpp_v, m.mean_v, m.rms_v, freq, duty);
    s += buf;
  }
  return s;
}

}  // namespace g0lab::host

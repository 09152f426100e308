/*
 * Builds the soak's input signals, turns Settings into command text and an expected sample period,
 * and finds the settings in force at a given cycle. The history must be in ascending order of
 * arrival, because the search stops at the first entry that is not earlier than the cycle.
 */
#include "bench/soak_session.hpp"

#include <algorithm>
#include <cstdio>

#include "sim/bench_wiring.hpp"

namespace g0lab::soak {

void wire(sim::Board& board) {
  using sim::AnalogSource, sim::wiring::analog_input;
  board.analog().set(analog_input(1),
                     AnalogSource::square(kSignalHz[0], kBandLow[0], kBandHigh[0]));
  board.analog().set(analog_input(2),
                     AnalogSource::triangle(kSignalHz[1], kBandLow[1], kBandHigh[1]));
  // Taken as centre and amplitude, 3.0 and 0.2 span 2.8 to 3.2, the third band. They are literals,
  // so a change to that band must be repeated here.
  board.analog().set(analog_input(3), AnalogSource::sine(kSignalHz[2], 3.0, 0.2));
  board.pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
}

std::vector<int> Settings::channels() const {
  std::vector<int> c;
  for (int i = 0; i < static_cast<int>(kMaxScopeChannels); ++i) {
    if (on[static_cast<std::size_t>(i)]) c.push_back(i + 1);
  }
  return c;
}

double Settings::period() const {
  if (rate == 0) return 101e-6;
  const TimerDivision d = DivisionFor(std::min(rate, MaxSampleRate(count())));
  return static_cast<double>(TicksPerUpdate(d)) / kTimerClockHz;
}

// The default settings give "a,s,a,2048*0,10000a;".
std::string Settings::text() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "a,s,%c,%d*%u,%d%d%d%d%d%c;", trigger, level, rate, on[0] ? 1 : 0,
                on[1] ? 1 : 0, on[2] ? 1 : 0, single ? 1 : 0, watch, pretrigger);
  return buf;
}

std::string Settings::describe() const {
  std::string c;
  for (int ch : channels()) c += std::to_string(ch);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s%s ch %s at %u/s", single ? "single " : "",
                trigger == 'a'   ? "automatic"
                : trigger == 'r' ? "rising"
                                 : "falling",
                c.c_str(), rate);
  return buf;
}

// The comparison is strict: with commands at 100 and 200, cycle 200 still yields the first. The
// results point into history, so adding to it can invalidate them.
const Settings& HostRecord::settings_at(std::uint64_t cycle, const Settings*& previous,
                                        std::uint64_t& since) const {
  static const Settings startup{};
  previous = nullptr;
  since = 0;
  const Settings* s = &startup;
  for (const auto& [t, settings] : history) {
    if (t >= cycle) break;
    previous = s;
    s = &settings;
    since = t;
  }
  return *s;
}

std::string at(std::uint64_t cycle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "t=%.6f s", sim::cycles_to_seconds(cycle));
  return buf;
}

void Failures::operator()(const std::string& what) {
  ++count_;
  std::fprintf(stderr, "g0lab-soak: %s\n", what.c_str());
}

}  // namespace g0lab::soak

// The soak's bench and what its host sent: the three signals and the meter's
// wiring, the scope settings a command carries, and the record of every
// command the host sent as the host knows it. The driver (soak_driver.*)
// writes the record; the checker (soak_checker.*) reads it to know what the
// device must do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/session_checks.hpp"
#include "firmware/instrument_limits.hpp"
#include "sim/board.hpp"

namespace g0lab::soak {

inline constexpr std::uint64_t kMs = checks::kMillisecond;

// ---------------------------------------------------------------- the bench
// Scope channels 1, 2, 3: their signals' frequencies and bands of voltage,
// each band of its own, so that every sample shows its channel.
inline constexpr double kSignalHz[kMaxScopeChannels] = {1000, 700, 300};
inline constexpr double kBandLow[kMaxScopeChannels] = {0.5, 1.5, 2.8},
                        kBandHigh[kMaxScopeChannels] = {1.0, 2.4, 3.2};
// The signals on the analog inputs, generator 2's pin on the meter input.
void wire(sim::Board& board);

// ---------------------------------------------------------------- settings
// The acquisition settings of a command, as the host chose them.
struct Settings {
  char trigger = 'a';  // 'a' automatic, 'r' rising, 'f' falling
  bool single = false;
  std::array<bool, kMaxScopeChannels> on{true, false, false};
  std::uint32_t rate = 0;  // 0: the start-up sample clock
  int watch = 0;           // watched channel, 0..2
  char pretrigger = 'a';
  int level = 2048;

  std::vector<int> channels() const;
  std::uint32_t count() const { return static_cast<std::uint32_t>(channels().size()); }
  bool edge() const { return trigger != 'a'; }
  // The period the header must announce: (psc+1)(arr+1) timer ticks of the
  // timer clock for the timer values the rate gives (limited to the top rate
  // for the channels), correctly rounded, as one IEEE division of two exact
  // integers gives it.
  double period() const;
  double ring_seconds() const { return static_cast<double>(kRingSamples / count()) * period(); }
  std::string text() const;      // the command
  std::string describe() const;  // for a failure's report
};

// ---------------------------------------------------------------- what was sent
struct HostRecord {
  Settings scope;              // the latest settings command's
  bool scope_started = false;  // a settings command since the last voltmeter command
  std::vector<std::pair<std::uint64_t, Settings>> history;  // each command's, by arrival
  bool voltmeter = false;
  std::uint64_t voltmeter_since = 0, voltmeter_stopped = 0;
  std::uint32_t volt_count = 15;  // scans a reading averages
  bool meter = false, gen2_on = false;
  std::uint32_t gen2_hz = 0, gen2_duty = 50;
  std::uint64_t meter_changed = 0;  // the last meter or generator 2 command, from before it

  // The settings in force at `cycle` (the start-up ones before any command),
  // with the settings before them and since when they hold.
  const Settings& settings_at(std::uint64_t cycle, const Settings*& previous,
                              std::uint64_t& since) const;
};

// "t=1.234567 s"
std::string at(std::uint64_t cycle);

// Where the soak's failed checks go: each is printed at once and counted.
class Failures {
 public:
  void operator()(const std::string& what);
  int count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace g0lab::soak

// The soak's host: paced as a program would pace it (it waits for each
// answer and leaves each command time to run), it drives every instrument
// from a seeded random choice: settings commands across every mode and every
// sampling-time band up to each channel count's top rate, single-shot
// re-arms, the voltmeter started, stopped and given other counts, the meter
// and both generators switched, UI description requests in the middle of
// frames. It records what it sent (HostRecord) and runs the checker over
// what came back after every stretch of running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/soak_checker.hpp"
#include "bench/soak_session.hpp"
#include "sim/device.hpp"

namespace g0lab::soak {

// What the host sent, for the report.
struct SentCounts {
  std::size_t commands = 0, rearms = 0, ui_requests = 0, ui_mid_frame = 0, voltmeter_starts = 0,
              voltmeter_stops = 0, count_changes = 0;
  std::map<std::string, std::size_t> settings;  // by mode
};

class SoakDriver {
 public:
  SoakDriver(sim::Device& device, std::uint64_t seed, double seconds, bool trace, Failures& fail);

  // The whole session, to its end or until too many checks failed; then the
  // resident memory checked. Returns the wall-clock seconds it took.
  double run();

  const SentCounts& sent() const { return sent_; }
  const SoakChecker& checker() const { return checker_; }
  // Resident memory (MB) at the simulated seconds it was sampled.
  const std::vector<std::pair<double, double>>& memory() const { return memory_; }

 private:
  // ------------------------------------------------------------ pacing
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi);
  double uniform_real(double lo, double hi);
  bool chance(double p) { return uniform_real(0, 1) < p; }
  std::uint64_t send(const std::string& text);
  void run_to(std::uint64_t cycle);
  void run_for(double seconds) { run_to(device_.now_cycles() + sim::seconds_to_cycles(seconds)); }
  void dwell();
  void wait_for_own_messages();

  // ------------------------------------------------------------ commands
  void act();
  Settings random_settings();
  void settings_command();
  void rearm();
  void ui_request(bool mid_frame);
  void voltmeter_command();
  void voltmeter_count_command();
  void meter_or_generator_command();

  void check_memory();

  sim::Device& device_;
  std::mt19937_64 rng_;
  std::uint64_t end_;
  bool trace_;
  Failures& fail_;
  HostRecord host_;
  SoakChecker checker_{host_, fail_};
  SentCounts sent_;
  std::uint64_t own_messages_until_ = 0;  // the receive handler's messages end by then
  std::vector<std::pair<double, double>> memory_;
};

}  // namespace g0lab::soak

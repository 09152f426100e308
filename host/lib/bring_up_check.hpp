// The bring-up check of a new board: with the three jumpers the README names
// (generator 2's pin to the meter input, and each generator's pin to the
// scope channel beside it; the four pins are one net), it walks through the
// link, the scope, the voltmeter, the meter across its range and TIM2, and
// keeps what it saw. bring_up_verdict turns that into the table a person
// reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/commands.hpp"
#include "host/lib/instrument.hpp"

namespace g0lab::host {

// What the check sets up, in the order it runs.
struct BringUpPlan {
  std::uint32_t scope_rate = 100'000;  // CH1 and CH2 together
  GeneratorSetting generator1{1, 2000, 30};
  GeneratorSetting generator2{2, 5000, 70};
  // Generator 2 into the meter, from the slow end to its fastest signal.
  std::vector<GeneratorSetting> meter_sweep{
      {2, 10, 50}, {2, 1000, 25}, {2, 100'000, 50}, {2, 1'000'000, 50}};
  // Generator 2 held high (above 100 %) and low (0 %) for the voltmeter.
  std::uint32_t held_hz = 1000;
};

// One scope channel's capture of a generator.
struct SignalSeen {
  bool captured = false;  // a whole frame came
  double min_v = 0;
  double max_v = 0;
  std::optional<double> frequency_hz;
  std::optional<double> duty_percent;
};

struct MeterSeen {
  GeneratorSetting setting;
  bool reported = false;
  double frequency_hz = 0;
  double pulse_ticks = 0;
};

struct BringUpObservations {
  BringUpPlan plan;
  // The link: the device's answer to the quiet request, then the UI
  // description and how long it took.
  bool answered = false;
  std::uint64_t bytes_without_answer = 0;
  bool ui_received = false;
  std::string ui_error;  // its framing, "" when right
  std::size_t ui_size = 0;
  double ui_first_byte_s = -1;
  double ui_whole_s = -1;
  // scope[g][c]: generator g + 1 on channel c + 1.
  std::array<std::array<SignalSeen, 2>, 2> scope{};
  std::vector<MeterSeen> meter;
  // volts[s][c]: channel c + 1 with generator 2 held high (s 0) and low (s 1).
  std::array<std::array<std::optional<double>, 2>, 2> volts{};
  std::string stopped;  // why the walk ended early, "" when it ran through
};

// Runs the check on a connected instrument; `progress` hears what it does
// now. Leaves the device quiet with TIM2 as generator 1 and both outputs off.
// A link that fails on the way ends the walk (the reason in `stopped`).
BringUpObservations run_bring_up_check(Instrument& instrument,
                                       const std::function<void(const std::string&)>& progress,
                                       const BringUpPlan& plan = {});

}  // namespace g0lab::host

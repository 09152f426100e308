// The chip around a model under test: the event queue, the interrupt
// controller, a clock tree fixed at one frequency (64 MHz unless given, all
// buses undivided) and a fault reporter that keeps every fault. A unit test
// builds the models it tests on `ctx`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/context.hpp"
#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

struct ModelBench {
  explicit ModelBench(std::uint64_t clock_hz = 64'000'000) : clocks(clock_hz) {}
  ModelBench(const ModelBench&) = delete;
  ModelBench& operator=(const ModelBench&) = delete;

  Scheduler scheduler;
  Nvic nvic;
  FixedClockTree clocks;
  std::vector<std::string> faults;
  SimContext ctx{scheduler, nvic, clocks, [this](const std::string& m) { faults.push_back(m); }};

  // Runs every event due in the next `cycles` reference cycles.
  void run_for(std::uint64_t cycles) { scheduler.advance_to(scheduler.now() + cycles); }
  // Runs events until `done` holds; false if the queue ran dry first.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      if (!scheduler.run_next()) return false;
    }
    return true;
  }
};

}  // namespace g0lab::sim

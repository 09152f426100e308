// Waiting passed over, not executed: the rule both devices follow.
//
// Firmware waits by running the same lap again and again: a poll reads a
// register until its value changes, an idle loop goes round until an
// interrupt gives it work. On the simulated chip what a lap sees changes only
// at an event of the queue, at a register write or at an interrupt (which
// only an event or a write raises); the few registers that change by
// themselves (sim::Peripheral::changes_unprompted: a running timer's counter
// and flags) make no wait. So once a device has seen a lap repeat itself,
// alike in what it read and in the time it took, with no event and no
// interrupt in it, the laps to come are that lap again until the next event.
// Those that end before it are passed whole and the last one runs: the event
// falls inside it where running meets it, and the device lands where running
// lands. How soon a wait is found changes how fast a device runs, never what
// it does. The run's end is one more such instant.
//
// The parts: poll.hpp (a polling wait, on both devices), loop_pass.hpp (a
// pass of the native main loop that only waited), idle_loop.* (an idle loop
// of the emulated core). The chip is asked three things only: the next
// event's time, how many events have run, and whether a register changes
// unprompted. Each device keeps its own clock and moves it by the cycles
// found here.
#pragma once

#include <cstdint>

#include "sim/scheduler.hpp"

namespace g0lab::waits {

// Whether the environment sets G0LAB_STEP_EVERY_LAP: then the devices pass
// no lap over and run every one, the reference the jumps must match byte
// for byte and cycle for cycle.
bool step_every_lap();

// Laps of `lap` cycles from `start` that end before `horizon`.
constexpr std::uint64_t laps_before(std::uint64_t start, std::uint64_t lap, std::uint64_t horizon) {
  return lap == 0 || horizon <= start ? 0 : (horizon - start - 1) / lap;
}

// The first instant that may change what a wait sees: the next event, or
// `deadline` (the run's end) if that comes first.
inline std::uint64_t horizon(const sim::Scheduler& scheduler, std::uint64_t deadline) {
  return scheduler.next_time_or(deadline);
}

// The cycles to pass over when laps of `lap` cycles repeat from `start` and
// the run ends at `deadline`: whole laps, each ending before the horizon.
inline std::uint64_t cycles_to_pass(const sim::Scheduler& scheduler, std::uint64_t start,
                                    std::uint64_t lap, std::uint64_t deadline) {
  return laps_before(start, lap, horizon(scheduler, deadline)) * lap;
}

}  // namespace g0lab::waits

// Laps of a waiting loop passed in closed form.
//
// A device whose code repeats the same lap, with nothing but quiet instants
// passing (no event of the queue, no interrupt), goes on as its waiting rules
// say, in one of two ways:
// - a loop that does nothing: after a lap during which a quiet instant
//   passed the next lap follows at once; after a lap during which none
//   passed the device sees a loop that only waits and lets time jump to the
//   next quiet instant, where the next lap begins;
// - a polling wait: each lap ends in a wait, and time jumps to the next quiet
//   instant whatever passed during the lap.
// With a timer that wraps every few cycles that is millions of laps per
// simulated second, each of which would land where this lands them.
//
// The quiet instants repeat with a period, and so do the laps' starts: the
// laps are stepped until a start comes back to the same place in the period,
// and whole periods are then added at once. Every lap passed over ends
// before `limit` (the next event of the queue, the run's deadline), so the
// lap that may see something change runs for real.
#pragma once

#include <cstdint>

#include "sim/scheduler.hpp"

namespace g0lab::sim {

struct QuietLaps {
  std::uint64_t start;       // where the first lap that must run begins
  std::uint64_t laps = 0;    // laps passed over, each counted as run
  std::uint64_t jumps = 0;   // jumps to a quiet instant among them
  std::uint64_t jumped = 0;  // the cycles those jumps skipped
};

enum class LapEnd {
  JumpWhenNonePassed,  // a loop that does nothing
  Jump,                // a polling wait
};

// Whether the environment sets G0LAB_STEP_EVERY_LAP, which makes the devices
// run every lap of their waits (the reference the skips must match, byte for
// byte and cycle for cycle): the native device passes no quiet laps in closed
// form, the emulated core skips no waiting at all.
bool step_every_lap();

// The device begins a lap of `lap` cycles at `start`.
QuietLaps pass_quiet_laps(const Scheduler& scheduler, std::uint64_t start, std::uint64_t lap,
                          LapEnd end, std::uint64_t limit);

}  // namespace g0lab::sim

// Where a jump over waiting lands on the emulated core: where running would
// have landed.
//
// Waiting code runs the same lap again and again (a poll: the same read with
// the same value; an idle loop: the same registers and RAM at the same
// block) until something changes what it sees: an event of the queue, or,
// for a lap that reads a timer's registers, one of that timer's quiet
// instants (a wrap that no event marks but that CNT and SR show). A lap from
// `start` to `start + lap` sees what happened up to its end; the laps that
// end before the next such instant all see the same and take the same
// cycles, so they are passed over whole, and the core stands at the start of
// the last lap before that instant, which runs for real: the event then falls
// inside it at the instruction where running meets it. How soon a wait is
// found therefore changes how fast the core runs, never where it lands.
// The same rule holds for the run's end: the laps before it are passed, the
// rest runs.
#pragma once

#include <cstdint>

#include "sim/board_map.hpp"

namespace g0lab::emu {

// Laps of `lap` cycles from `start` that end before `horizon`.
constexpr std::uint64_t laps_before(std::uint64_t start, std::uint64_t lap, std::uint64_t horizon) {
  return lap == 0 || horizon <= start ? 0 : (horizon - start - 1) / lap;
}

// Whether a read of `address` may see a value change at a quiet instant:
// the timers' counters and flags move at wraps that no event marks.
constexpr bool changes_at_quiet_instants(std::uint32_t address) {
  namespace map = sim::board_map;
  for (const map::Block& b : {map::kTim1, map::kTim2, map::kTim3, map::kTim17}) {
    if (address - b.base < b.size) return true;
  }
  return false;
}

}  // namespace g0lab::emu

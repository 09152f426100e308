#include "sim/quiet_laps.hpp"

#include <algorithm>
#include <cstdlib>

namespace g0lab::sim {

namespace {

// Laps stepped one by one looking for the period, and in all.
constexpr int kPeriodSearch = 64;
constexpr int kMostSteps = 4 * kPeriodSearch;

// One lap from `at.start`; false (and `at` unchanged) when it, or the jump
// after it, would reach `limit`.
bool step(const Scheduler& scheduler, QuietLaps& at, std::uint64_t lap, LapEnd rule,
          std::uint64_t limit) {
  const std::uint64_t end = at.start + lap;
  if (end >= limit) return false;
  std::uint64_t next = end;
  const std::uint64_t quiet = scheduler.next_quiet_after(rule == LapEnd::Jump ? end : at.start);
  if (quiet > end) {
    // The device jumps to the first quiet instant after the lap.
    if (quiet >= limit) return false;
    next = quiet;
    ++at.jumps;
    at.jumped += next - end;
  }
  ++at.laps;
  at.start = next;
  return true;
}

}  // namespace

bool step_every_lap() {
  static const bool stepped = std::getenv("G0LAB_STEP_EVERY_LAP") != nullptr;
  return stepped;
}

QuietLaps pass_quiet_laps(const Scheduler& scheduler, std::uint64_t start, std::uint64_t lap,
                          LapEnd rule, std::uint64_t limit) {
  QuietLaps at{.start = start};
  if (lap == 0) return at;
  for (int steps = 0; steps < kMostSteps;) {
    // Within the pattern, the laps from `mark` on come round again as soon
    // as a start falls at the same place in the period: whole rounds are
    // added, leaving the last one or two to step.
    const auto pattern = scheduler.quiet_pattern_after(at.start);
    const std::uint64_t bound = pattern ? std::min(limit, pattern->until) : 0;
    const QuietLaps mark = at;
    for (int i = 0; bound > at.start && i < kPeriodSearch; ++i) {
      if (!step(scheduler, at, lap, rule, bound)) break;
      ++steps;
      const std::uint64_t span = at.start - mark.start;
      if (span % pattern->period != 0) continue;
      const std::uint64_t rounds = (bound - at.start) / span;
      if (rounds > 1) {
        const std::uint64_t more = rounds - 1;
        const QuietLaps round{.start = span,
                              .laps = at.laps - mark.laps,
                              .jumps = at.jumps - mark.jumps,
                              .jumped = at.jumped - mark.jumped};
        at.start += more * round.start;
        at.laps += more * round.laps;
        at.jumps += more * round.jumps;
        at.jumped += more * round.jumped;
      }
      break;
    }
    // On past the end of the pattern (another model's instant), if the
    // limit allows.
    if (!step(scheduler, at, lap, rule, limit)) return at;
    ++steps;
  }
  return at;
}

}  // namespace g0lab::sim

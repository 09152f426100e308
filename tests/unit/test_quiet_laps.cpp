// Laps of a waiting loop passed in closed form land where stepping every lap
// lands them.
#include "sim/quiet_laps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>

#include "sim/scheduler.hpp"
#include "sim/timer.hpp"

namespace g0lab::sim {
namespace {

// The rules, lap by lap: what the closed form must reproduce.
QuietLaps step_every_lap(const Scheduler& scheduler, std::uint64_t start, std::uint64_t lap,
                         LapEnd rule, std::uint64_t limit, std::uint64_t laps) {
  QuietLaps at{.start = start};
  while (at.laps < laps) {
    const std::uint64_t end = at.start + lap;
    std::uint64_t next = end;
    const std::uint64_t quiet = scheduler.next_quiet_after(rule == LapEnd::Jump ? end : at.start);
    if (quiet > end) {
      next = quiet;
      ++at.jumps;
      at.jumped += next - end;
    }
    EXPECT_LT(next, limit) << "a lap passed over reached the limit";
    ++at.laps;
    at.start = next;
  }
  return at;
}

struct Case {
  const char* what;
  std::uint64_t fast_hz_period;  // generator: timer ticks per wrap at `hz`
  std::uint64_t hz;
  std::uint64_t slow_period;  // a second timer's wraps (0: none)
  std::uint64_t lap;
  LapEnd rule;
  std::uint64_t span;  // from start to limit
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class QuietLapsTest : public ::testing::TestWithParam<Case> {};

TEST_P(QuietLapsTest, LandsWhereEveryLapSteppedLands) {
  const Case& c = GetParam();
  Scheduler scheduler;
  QuietWraps fast(scheduler), slow(scheduler);
  fast.start(3, c.fast_hz_period, c.hz);
  if (c.slow_period != 0) slow.start(1000, c.slow_period, kCyclesPerSecond);
  const std::uint64_t start = 5'001;
  const std::uint64_t limit = start + c.span;

  const QuietLaps passed = pass_quiet_laps(scheduler, start, c.lap, c.rule, limit);
  const QuietLaps stepped = step_every_lap(scheduler, start, c.lap, c.rule, limit, passed.laps);
  EXPECT_EQ(passed.start, stepped.start);
  EXPECT_EQ(passed.jumps, stepped.jumps);
  EXPECT_EQ(passed.jumped, stepped.jumped);
  // With instants of one period it goes right up to the limit: the lap it
  // leaves to run for real is the one that may see something change.
  if (c.slow_period == 0 && c.hz == kCyclesPerSecond) {
    const QuietLaps next = step_every_lap(scheduler, passed.start, c.lap, c.rule,
                                          std::numeric_limits<std::uint64_t>::max(), 1);
    EXPECT_GE(std::max(next.start, passed.start + c.lap), limit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, QuietLapsTest,
    ::testing::Values(
        Case{"idle-pass-shorter-than-a-wrap", 4, kCyclesPerSecond, 0, 2, LapEnd::JumpWhenNonePassed,
             1'000'000},
        Case{"idle-pass-longer-than-a-wrap", 4, kCyclesPerSecond, 0, 7, LapEnd::JumpWhenNonePassed,
             1'000'000},
        Case{"idle-pass-a-whole-wrap", 5, kCyclesPerSecond, 0, 5, LapEnd::JumpWhenNonePassed,
             777'777},
        Case{"poll-lap", 4, kCyclesPerSecond, 0, 8, LapEnd::Jump, 1'000'000},
        Case{"poll-lap-odd", 6, kCyclesPerSecond, 0, 9, LapEnd::Jump, 999'999},
        Case{"a-slower-timer-breaks-the-pattern", 4, kCyclesPerSecond, 640'640, 2,
             LapEnd::JumpWhenNonePassed, 3'000'000},
        Case{"poll-with-a-slower-timer", 4, kCyclesPerSecond, 10'007, 8, LapEnd::Jump, 500'000},
        Case{"limit-inside-the-first-lap", 4, kCyclesPerSecond, 0, 8, LapEnd::Jump, 5},
        Case{"wraps-not-whole-cycles", 7, 48'000'000, 0, 3, LapEnd::JumpWhenNonePassed, 100'000}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace g0lab::sim

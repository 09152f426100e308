// Waiting passed over (waits/): when a read is a polling wait and when a
// main-loop pass only waited, what breaks either, each rule and hook a device
// sets, and where the laps passed over land.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/bus.hpp"
#include "sim/peripheral.hpp"
#include "sim/scheduler.hpp"
#include "waits/landing.hpp"
#include "waits/loop_pass.hpp"
#include "waits/poll.hpp"

namespace g0lab::waits {
namespace {

using Verdict = PollDetector::Verdict;

constexpr std::uint32_t kBlock = 0x40013800;
constexpr std::uint32_t kStatus = kBlock + 0x1C, kOther = kBlock + 0x24, kCounter = kBlock + 0x30;

// A register block whose counter changes unprompted, as a running timer's.
struct Block : sim::Peripheral {
  std::string_view name() const override { return "BLOCK"; }
  std::uint32_t read(std::uint32_t) override { return 0; }
  void write(std::uint32_t, std::uint32_t) override {}
  void reset() override {}
  bool changes_unprompted(std::uint32_t offset) const override {
    return offset == kCounter - kBlock;
  }
};

// Hooks whose answers a test sets, and which count how often the run broke.
struct TestHooks : PollDetector::Hooks {
  bool counts = true;
  bool due = false;
  int broken = 0;
  bool repeat_counts() override { return counts; }
  void repeats_broken() override { ++broken; }
  bool interrupt_due() override { return due; }
};

struct PollTest : ::testing::Test {
  PollTest() { bus.map(kBlock, 0x400, block); }
  // A read `lap` cycles after the one before, with `events` run by then.
  Verdict read(std::uint32_t address, std::uint32_t value, std::uint64_t lap = 8,
               std::uint64_t events = 0) {
    cycle += lap;
    progress += 3;
    return poll.read(address, value, {.cycle = cycle, .progress = progress, .events = events});
  }
  Block block;
  sim::Bus bus{[](const std::string&) {}};
  TestHooks hooks;
  PollDetector poll{{.repeats = 2}, hooks, bus};
  std::uint64_t cycle = 1000, progress = 0;
};

TEST_F(PollTest, TheSameValueReadTwiceMoreIsAWaitAndTheCountStartsAgain) {
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Fresh);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Wait);
  EXPECT_EQ(poll.lap(), 8u);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Wait);
}

TEST_F(PollTest, AnotherValueOrAnotherRegisterBreaksTheRun) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  const int broken = hooks.broken;
  EXPECT_EQ(read(kStatus, 0xC0), Verdict::Fresh);
  EXPECT_EQ(hooks.broken, broken + 1);
  EXPECT_EQ(read(kStatus, 0xC0), Verdict::Repeat);
  EXPECT_EQ(read(kOther, 0xC0), Verdict::Fresh);
  EXPECT_EQ(read(kOther, 0xC0), Verdict::Repeat);
  EXPECT_EQ(read(kOther, 0xC0), Verdict::Wait);
}

// Straight code that reads a register three times (three waits one after the
// other, each done at once) is no loop: where the device knows the place of
// each read in the code, reads from different places are no repeats.
TEST_F(PollTest, ReadsFromAnotherPlaceInTheCodeAreNoRepeat) {
  for (const std::uint64_t site : {11u, 12u, 13u, 14u}) {
    cycle += 4;
    EXPECT_EQ(poll.read(kStatus, 0x80, {.cycle = cycle, .site = site}), Verdict::Fresh);
  }
  cycle += 4;
  EXPECT_EQ(poll.read(kStatus, 0x80, {.cycle = cycle, .site = 14}), Verdict::Repeat);
  cycle += 4;
  EXPECT_EQ(poll.read(kStatus, 0x80, {.cycle = cycle, .site = 14}), Verdict::Wait);
}

TEST_F(PollTest, AWriteBreaksTheRun) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  poll.wrote();
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Fresh);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
}

TEST_F(PollTest, ARepeatThatDoesNotCountStartsTheCountAgainWithinTheRun) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  hooks.counts = false;
  const int broken = hooks.broken;
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(hooks.broken, broken);  // still a repeat: only the count starts again
  hooks.counts = true;
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Wait);
}

// The laps to come are the last lap again only when nothing but the wait was
// in it: a lap of another length, an event in the lap, an interrupt about to
// be taken, or a register that changes by itself each leave it a repeat.
TEST_F(PollTest, OnlyALapLikeTheOneBeforeWithNothingInItIsAWait) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  EXPECT_EQ(read(kStatus, 0x80, 9), Verdict::Repeat);     // longer than the lap before
  EXPECT_EQ(read(kStatus, 0x80, 9, 1), Verdict::Repeat);  // an event during it
  hooks.due = true;
  EXPECT_EQ(read(kStatus, 0x80, 9, 1), Verdict::Repeat);
  hooks.due = false;
  EXPECT_EQ(read(kStatus, 0x80, 9, 1), Verdict::Wait);
  EXPECT_EQ(poll.lap(), 9u);

  for (int i = 0; i < 6; ++i) EXPECT_NE(read(kCounter, 0x5), Verdict::Wait);
}

TEST_F(PollTest, ARepeatOutsideTheWindowIsAFreshRead) {
  PollDetector windowed{{.repeats = 2, .window = 24}, hooks, bus};
  windowed.read(kStatus, 0x80, {.cycle = 100, .progress = 100});
  EXPECT_EQ(windowed.read(kStatus, 0x80, {.cycle = 110, .progress = 124}), Verdict::Repeat);
  EXPECT_EQ(windowed.read(kStatus, 0x80, {.cycle = 120, .progress = 149}), Verdict::Fresh);
  EXPECT_EQ(windowed.read(kStatus, 0x80, {.cycle = 130, .progress = 150}), Verdict::Repeat);
  EXPECT_EQ(windowed.read(kStatus, 0x80, {.cycle = 140, .progress = 160}), Verdict::Wait);
}

TEST_F(PollTest, AHandlersReadsLeaveTheInterruptedRunAsItWas) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  const auto interrupted = poll.suspend();
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Fresh);  // the handler starts a run of its own
  read(kOther, 0x1);
  poll.wrote();
  poll.resume(interrupted);
  cycle -= 16;  // the handler's reads above took no time of the interrupted code
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Wait);
}

TEST_F(PollTest, PassingLapsOverMovesTheLastReadAndARestartForgetsIt) {
  read(kStatus, 0x80);
  read(kStatus, 0x80);
  ASSERT_EQ(read(kStatus, 0x80), Verdict::Wait);
  poll.passed(800);
  cycle += 800;
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Wait);  // the lap is still 8 cycles
  poll.restart();
  EXPECT_EQ(read(kStatus, 0x80), Verdict::Fresh);
}

// A pass of the native main loop only waited when it touched nothing or
// repeated the pass before it, with nothing happening meanwhile.
TEST(LoopPassTest, APassOnlyWaitedWhenItRepeatsWithNothingInIt) {
  Block block;
  sim::Bus bus{[](const std::string&) {}};
  bus.map(kBlock, 0x400, block);
  LoopPass pass;
  const auto run = [&](std::uint64_t start, std::uint64_t end, std::uint64_t events_before,
                       std::uint64_t events_after, std::uint32_t address, std::uint32_t value) {
    pass.begin(start, events_before);
    if (address != 0) pass.access(address, value, false);
    return pass.only_waited(end, events_after, bus);
  };
  EXPECT_TRUE(run(100, 104, 0, 0, 0, 0));  // touched nothing
  EXPECT_EQ(pass.lap(), 4u);
  EXPECT_FALSE(run(104, 108, 0, 1, 0, 0));        // an event ran during it
  EXPECT_FALSE(run(108, 120, 1, 1, kStatus, 7));  // the first pass that reads
  EXPECT_TRUE(run(120, 132, 1, 1, kStatus, 7));   // the same again
  EXPECT_EQ(pass.lap(), 12u);
  EXPECT_FALSE(run(132, 144, 1, 1, kStatus, 8));   // another value
  EXPECT_FALSE(run(144, 156, 1, 1, kCounter, 8));  // a register that changes by itself
  EXPECT_FALSE(run(156, 168, 1, 1, kCounter, 8));
  EXPECT_FALSE(run(168, 180, 1, 1, kStatus, 8));
  pass.begin(180, 1);
  pass.access(kStatus, 8, true);  // a write is no repeat of a read of the same value
  EXPECT_FALSE(pass.only_waited(192, 1, bus));
}

// Passing laps over lands where running them one by one lands: at the start
// of the first lap that reaches the horizon (the next event, or the run's
// end).
TEST(LandingTest, LapsPassedOverLandWhereRunningLands) {
  struct Case {
    std::uint64_t start, lap, horizon;
  };
  const Case cases[] = {{0, 4, 100}, {3, 4, 100}, {0, 4, 101}, {0, 4, 4},    {0, 4, 5},
                        {10, 7, 10}, {10, 7, 5},  {0, 1, 2},   {5, 13, 1000}};
  for (const Case& c : cases) {
    std::uint64_t at = c.start;
    while (at + c.lap < c.horizon) at += c.lap;  // a lap ending before the horizon sees nothing
    EXPECT_EQ(c.start + laps_before(c.start, c.lap, c.horizon) * c.lap, at)
        << c.start << " " << c.lap << " " << c.horizon;
  }
  EXPECT_EQ(laps_before(0, 0, 100), 0u);

  sim::Scheduler scheduler;
  EXPECT_EQ(cycles_to_pass(scheduler, 0, 4, 5000), 4996u);  // nothing scheduled: the run's end
  scheduler.at(3000, [] {});
  EXPECT_EQ(cycles_to_pass(scheduler, 0, 4, 5000), 2996u);
  EXPECT_EQ(cycles_to_pass(scheduler, 0, 4, 2000), 1996u);
}

}  // namespace
}  // namespace g0lab::waits

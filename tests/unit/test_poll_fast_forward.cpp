// The polling fast-forward both devices use: when a read counts as a wait,
// what breaks a run of repeats, and each rule and hook a device sets.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/poll_fast_forward.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {
namespace {

using Verdict = PollFastForward::Verdict;

constexpr std::uint32_t kStatus = 0x4001381C, kOther = 0x40013824;

// Hooks whose answers a test sets, and which count how often the run broke.
struct TestHooks : PollFastForward::Hooks {
  // With these defaults the repeat count alone decides when a read is a wait.
  bool counts = true;
  bool due = false;
  // Tests compare this with a value saved after the opening reads, so whatever those add does not
  // matter.
  int broken = 0;
  bool repeat_counts() override { return counts; }
  void repeats_broken() override { ++broken; }
  bool interrupt_due() override { return due; }
};

// hooks is declared before poll because members are built in that order and poll is constructed
// with it. With repeats = 2, the third equal read in a row is the wait.
struct PollFastForwardTest : ::testing::Test {
  TestHooks hooks;
  PollFastForward poll{{.repeats = 2}, hooks};
};

// A wait sets the count back to zero but does not end the run, so the fourth read is a Repeat
// rather than Fresh and the fifth is a Wait again.
TEST_F(PollFastForwardTest, TheSameValueReadTwiceMoreIsAWaitAndTheCountStartsAgain) {
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Fresh);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Wait);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Wait);
}

TEST_F(PollFastForwardTest, AnotherValueOrAnotherRegisterBreaksTheRun) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  const int broken = hooks.broken;
  EXPECT_EQ(poll.read(kStatus, 0xC0), Verdict::Fresh);
  EXPECT_EQ(hooks.broken, broken + 1);
  EXPECT_EQ(poll.read(kStatus, 0xC0), Verdict::Repeat);
  // The value is the same 0xC0, so the change of register alone makes this read fresh.
  EXPECT_EQ(poll.read(kOther, 0xC0), Verdict::Fresh);
  EXPECT_EQ(poll.read(kOther, 0xC0), Verdict::Repeat);
  EXPECT_EQ(poll.read(kOther, 0xC0), Verdict::Wait);
}

// The status value never changes here. The write by itself ends the run, since it may alter what
// the firmware is waiting for.
TEST_F(PollFastForwardTest, AWriteBreaksTheRun) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  poll.wrote();
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Fresh);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
}

TEST_F(PollFastForwardTest, ARepeatThatDoesNotCountStartsTheCountAgainWithinTheRun) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  // One repeat has been counted so far. The uncounted read drops that to zero, so two further
  // repeats are needed before the wait.
  hooks.counts = false;
  const int broken = hooks.broken;
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(hooks.broken, broken);  // still a repeat: only the count starts again
  hooks.counts = true;
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Wait);
}

TEST_F(PollFastForwardTest, NoWaitWhileAnInterruptIsDueAndOneAtOnceAfter) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  // The count reaches its threshold while the interrupt is due, but the wait is withheld. The
  // count is kept, so the first read after the interrupt clears is a wait.
  hooks.due = true;
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Repeat);
  hooks.due = false;
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Wait);
}

TEST(PollFastForwardWindow, ARepeatOutsideTheWindowIsAFreshRead) {
  TestHooks hooks;
  PollFastForward poll{{.repeats = 2, .window = 24}, hooks};
  poll.read(kStatus, 0x80, 100);
  // The gap from 100 to 124 is exactly the window of 24 and still counts. The next gap, 124 to
  // 149, is 25 and starts a new run, from which 150 and 160 are the two repeats.
  EXPECT_EQ(poll.read(kStatus, 0x80, 124), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80, 149), Verdict::Fresh);
  EXPECT_EQ(poll.read(kStatus, 0x80, 150), Verdict::Repeat);
  EXPECT_EQ(poll.read(kStatus, 0x80, 160), Verdict::Wait);
}

TEST_F(PollFastForwardTest, AHandlersReadsLeaveTheInterruptedRunAsItWas) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  // Suspending hands back the run with its one repeat counted and leaves poll empty. Resuming puts
  // that state back whatever the handler read or wrote, so the next equal read completes the
  // count.
  const auto interrupted = poll.suspend();
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Fresh);  // the handler starts a run of its own
  poll.read(kOther, 0x1);
  poll.wrote();
  poll.resume(interrupted);
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Wait);
}

TEST_F(PollFastForwardTest, ARestartForgetsTheReadsSoFar) {
  poll.read(kStatus, 0x80);
  poll.read(kStatus, 0x80);
  poll.restart();
  EXPECT_EQ(poll.read(kStatus, 0x80), Verdict::Fresh);
}

// A wait may not pass an event, as the event could change the polled register. With one at 3000, a
// deadline of 5000 is cut to 3000, while a deadline of 2000 stands.
TEST(WaitEnd, TheNextEventOrTheDeadlineWhicheverComesFirst) {
  Scheduler scheduler;
  EXPECT_EQ(wait_end(scheduler, 5000), 5000u);  // nothing scheduled
  scheduler.at(3000, [] {});
  EXPECT_EQ(wait_end(scheduler, 5000), 3000u);
  EXPECT_EQ(wait_end(scheduler, 2000), 2000u);
}

}  // namespace
}  // namespace g0lab::sim

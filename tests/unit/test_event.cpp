/*
 * Checks the Event handle, which holds at most one pending callback on a Scheduler. Callbacks
 * append to a log as the scheduler is advanced, so the log shows what ran and in which order.
 * Arming again, cancelling or destroying the event removes what was pending.
 */
#include "sim/event.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/scheduler.hpp"

namespace g0lab::sim {
namespace {

TEST(Event, RunsOnceAtItsCycleAndIsNotArmedInsideItsCallback) {
  Scheduler s;
  Event e(s);
  EXPECT_FALSE(e.armed());
  std::string log;
  // The event is already disarmed when the callback starts, which is what lets a callback arm it
  // again.
  e.arm_at(100, [&] { log += e.armed() ? "armed " : "ran "; });
  EXPECT_TRUE(e.armed());
  EXPECT_EQ(e.cycle(), 100u);
  s.advance_to(99);
  EXPECT_EQ(log, "");
  s.advance_to(1000);
  EXPECT_EQ(log, "ran ");
  EXPECT_EQ(s.events_run(), 1u);
  EXPECT_FALSE(e.armed());
}

TEST(Event, ArmingAgainReplacesWhatWasPending) {
  Scheduler s;
  Event e(s);
  std::string log;
  e.arm_at(100, [&] { log += "first "; });
  e.arm_at(200, [&] { log += "second "; });
  s.advance_to(1000);
  EXPECT_EQ(log, "second ");
  // Re-armed from its own callback, it runs again.
  e.arm_after(10, [&] {
    log += "again ";
    // The first run is at cycle 1010, below 1030, so the event is armed again for 1020 while its
    // own callback is still running.
    if (s.now() < 1030) e.arm_after(10, [&] { log += "last "; });
  });
  s.advance_to(2000);
  EXPECT_EQ(log, "second again last ");
}

TEST(Event, CancelAndDestructionDropWhatWasPending) {
  Scheduler s;
  std::string log;
  Event kept(s);
  kept.arm_at(50, [&] { log += "kept "; });
  kept.cancel();
  EXPECT_FALSE(kept.armed());
  kept.cancel();  // nothing pending: does nothing
  {
    Event gone(s);
    gone.arm_at(60, [&] { log += "gone "; });
  }
  auto owner = std::make_unique<Event>(s);
  owner->arm_at(70, [&] { log += "owner "; });
  owner.reset();
  s.advance_to(1000);
  EXPECT_EQ(log, "");
  // The scheduler's queue must be empty, not merely hold entries that do nothing.
  EXPECT_FALSE(s.next_time().has_value());
}

TEST(Event, EventsAtTheSameCycleRunInTheOrderTheyWereArmed) {
  Scheduler s;
  Event a(s), b(s), c(s);
  std::string log;
  b.arm_at(100, [&] { log += 'b'; });
  a.arm_at(100, [&] { log += 'a'; });
  c.arm_at(100, [&] { log += 'c'; });
  // Re-arming gives up the old place in the queue, so b moves from first to last although its
  // cycle is the same.
  b.arm_at(100, [&] { log += 'B'; });  // re-armed: now after c
  s.advance_to(100);
  EXPECT_EQ(log, "acB");
}

TEST(Event, APastCycleRunsAtTheCurrentOne) {
  Scheduler s;
  s.advance_to(500);
  Event e(s);
  std::uint64_t ran_at = 0;
  e.arm_at(100, [&] { ran_at = s.now(); });
  EXPECT_EQ(e.cycle(), 100u);  // the cycle it was armed for
  // Advancing to the current cycle moves no time but still runs what is due.
  s.advance_to(500);
  EXPECT_EQ(ran_at, 500u);
}

}  // namespace
}  // namespace g0lab::sim

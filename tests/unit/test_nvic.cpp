/*
 * Exercises the interrupt controller model and the event queue with no processor attached. The
 * controller tests play the core: they ask next_to_take for a line, then call enter and leave
 * around an imagined handler. Lines become pending through kIspr or set_level, and are taken only
 * if enabled through kIser. The scheduler test is separate and logs the order of callbacks as
 * letters.
 */
#include <gtest/gtest.h>

#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"

using g0lab::sim::Nvic;
using g0lab::sim::Scheduler;

namespace {

void set_priority(Nvic& nvic, int line, std::uint32_t value) {
  const std::uint32_t offset = Nvic::ipr(line);
  // Priorities sit one byte per line, four to a word, so the word is read and only this line's
  // byte replaced; a plain write would overwrite its neighbours.
  nvic.write(offset, Nvic::ipr_byte(line).with(nvic.read(offset), Nvic::kPriority.bits(value)));
}

TEST(Nvic, StoresOnlyTheTopTwoPriorityBits) {
  Nvic nvic;
  nvic.write(Nvic::kIpr0, 0xFFFFFFFF);
  EXPECT_EQ(nvic.read(Nvic::kIpr0), 0xC0C0C0C0u);
  for (std::uint32_t value = 0; value < 4; ++value) {
    set_priority(nvic, 9, value);
    // Value 2 reads as 0x80 in register position here, and as plain 2 from priority.
    EXPECT_EQ(nvic.priority_byte(9), Nvic::kPriority.bits(value));
    EXPECT_EQ(nvic.priority(9), value);
  }
}

TEST(Nvic, OnlyAStrictlyMoreUrgentLinePreempts) {
  Nvic nvic;
  nvic.write(Nvic::kIser, (1u << 9) | (1u << 12) | (1u << 16) | (1u << 27));
  set_priority(nvic, 27, 0);
  set_priority(nvic, 12, 1);
  set_priority(nvic, 16, 2);
  set_priority(nvic, 9, 2);

  nvic.write(Nvic::kIspr, 1u << 16);
  ASSERT_EQ(nvic.next_to_take(), 16);
  nvic.enter(16);
  nvic.write(Nvic::kIspr, 1u << 9);  // same priority: waits
  EXPECT_EQ(nvic.next_to_take(), -1);
  nvic.write(Nvic::kIspr, 1u << 12);  // more urgent: preempts
  EXPECT_EQ(nvic.next_to_take(), 12);
  nvic.enter(12);
  EXPECT_EQ(nvic.execution_priority(), 0x40);
  // Handlers nest, so they are left in reverse order of entry.
  nvic.leave(12);
  nvic.leave(16);
  EXPECT_EQ(nvic.next_to_take(), 9);  // tail-chained once the others are done
}

TEST(Nvic, LevelLinesPendAgainWhileAsserted) {
  Nvic nvic;
  nvic.write(Nvic::kIser, 1u << 27);
  nvic.set_level(27, true);
  ASSERT_EQ(nvic.next_to_take(), 27);
  nvic.enter(27);
  EXPECT_FALSE(nvic.pending(27));
  nvic.leave(27);  // the handler did not clear the flag
  EXPECT_TRUE(nvic.pending(27));
  nvic.enter(27);
  // The level drops while the handler is active, so leaving finds nothing asserted and does not
  // pend the line again.
  nvic.set_level(27, false);
  nvic.leave(27);
  EXPECT_FALSE(nvic.pending(27));

  // Clearing the pending bit of a line still asserted does not stick.
  nvic.set_level(27, true);
  nvic.write(Nvic::kIcpr, 1u << 27);
  EXPECT_TRUE(nvic.pending(27));
}

TEST(Nvic, PendingIsLatchedAndDisabledLinesWait) {
  Nvic nvic;
  nvic.set_level(12, true);
  nvic.set_level(12, false);  // a short pulse is remembered
  EXPECT_TRUE(nvic.pending(12));
  EXPECT_EQ(nvic.next_to_take(), -1);  // not enabled yet
  nvic.write(Nvic::kIser, 1u << 12);
  EXPECT_EQ(nvic.next_to_take(), 12);
  nvic.write(Nvic::kIcer, 1u << 12);
  EXPECT_EQ(nvic.next_to_take(), -1);
  EXPECT_EQ(nvic.read(Nvic::kIser), 0u);
}

TEST(Scheduler, RunsEventsInTimeThenInsertionOrder) {
  Scheduler s;
  std::string order;
  s.at(100, [&] { order += 'b'; });
  s.at(50, [&] { order += 'a'; });
  s.at(100, [&] { order += 'c'; });
  const auto cancelled = s.at(70, [&] { order += 'x'; });
  s.cancel(cancelled);
  // Runs the event at 50, passes the cancelled one at 70, and still moves the clock to 99 though
  // nothing is due there.
  s.advance_to(99);
  EXPECT_EQ(order, "a");
  EXPECT_EQ(s.now(), 99u);
  s.advance_to(100);
  EXPECT_EQ(order, "abc");
  s.at(10, [&] { order += 'd'; });  // in the past: runs at once, at now
  ASSERT_TRUE(s.run_next());
  EXPECT_EQ(s.now(), 100u);
  EXPECT_EQ(order, "abcd");
  EXPECT_FALSE(s.run_next());
}

}  // namespace

#include "sim/scheduler.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "sim/fault.hpp"

namespace g0lab::sim {

std::string hex32(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value & 0xFFFFFFFFul);
  return text;
}

// take_slot(), pop() and run_front() run for every event scheduled, run or
// dropped: inline, so that at() and run_due() make no calls of their own.
inline std::uint32_t Scheduler::take_slot() {
  if (!free_slots_.empty()) {
    const std::uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
  }
  slots_.emplace_back();
  kept_.emplace_back();
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

Scheduler::EventId Scheduler::at(std::uint64_t time, Action action) {
  if (time < now_) time = now_;
  const std::uint32_t slot = take_slot();
  Slot& s = slots_[slot];
  s.used = true;
  ++s.generation;
  if (s.generation == 0) s.generation = 1;  // 0 would make the id of slot 0 look like kNoEvent
  const EventId id = (static_cast<EventId>(slot) << 32) | s.generation;
  // After every entry due later; before those due at the same time or
  // earlier, which were all scheduled before this one.
  const auto later = std::partition_point(queue_.begin(), queue_.end(),
                                          [time](const Entry& e) { return e.time > time; });
  queue_.insert(later, Entry{time, seq_++, id, action});
  return id;
}

void Scheduler::run_kept(void* context) { (*static_cast<Callback*>(context))(); }

Scheduler::EventId Scheduler::at(std::uint64_t time, Callback cb) {
  auto kept = std::make_unique<Callback>(std::move(cb));
  Callback* callback = kept.get();
  const EventId id = at(time, Action{&Scheduler::run_kept, callback});
  kept_[slot_of(id)] = std::move(kept);
  return id;
}

inline Scheduler::Entry Scheduler::pop() {
  const Entry e = queue_.back();
  queue_.pop_back();
  return e;
}

void Scheduler::drop_cancelled_entries() const {
  auto& self = const_cast<Scheduler&>(*this);
  while (!queue_.empty() && !live(head().id)) self.pop();
}

bool Scheduler::run_next() {
  drop_cancelled_head();
  if (queue_.empty()) return false;
  run_front();
  return true;
}

inline void Scheduler::run_front() {
  const Entry e = pop();
  const std::uint32_t slot = slot_of(e.id);
  // Not pending while it runs (it may arm its event again); a kept callable
  // lives until it returns.
  std::unique_ptr<Callback> kept = std::move(kept_[slot]);
  release(slot);
  if (e.time > now_) now_ = e.time;
  ++events_run_;
  e.action.run(e.action.context);
}

void Scheduler::run_due(std::uint64_t time) {
  for (;;) {
    drop_cancelled_head();
    if (queue_.empty() || head().time > time) break;
    run_front();
  }
  if (time > now_) now_ = time;
}

}  // namespace g0lab::sim

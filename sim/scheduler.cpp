#include "sim/scheduler.hpp"

#include <cstdio>

#include "sim/fault.hpp"

namespace g0lab::sim {

std::string hex32(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value & 0xFFFFFFFFul);
  return text;
}

Scheduler::EventId Scheduler::at(std::uint64_t time, Callback cb) {
  if (time < now_) time = now_;
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.callback = std::move(cb);
  s.used = true;
  ++s.generation;
  if (s.generation == 0) s.generation = 1;  // 0 would make the id of slot 0 look like kNoEvent
  const EventId id = (static_cast<EventId>(slot) << 32) | s.generation;
  queue_.push(Entry{time, seq_++, id});
  return id;
}

void Scheduler::release(std::uint32_t slot) {
  slots_[slot].used = false;
  slots_[slot].callback = nullptr;
  free_slots_.push_back(slot);
}

void Scheduler::drop_cancelled_head() const {
  while (!queue_.empty() && !live(queue_.top().id)) {
    const std::uint32_t slot = slot_of(queue_.top().id);
    queue_.pop();
    auto& self = const_cast<Scheduler&>(*this);
    // A cancelled slot is freed once its queue entry is gone.
    if (slot < slots_.size() && !slots_[slot].used && slots_[slot].callback) self.release(slot);
  }
}

std::optional<std::uint64_t> Scheduler::next_time() const {
  drop_cancelled_head();
  if (queue_.empty()) return std::nullopt;
  return queue_.top().time;
}

bool Scheduler::run_next() {
  drop_cancelled_head();
  if (queue_.empty()) return false;
  const Entry e = queue_.top();
  queue_.pop();
  const std::uint32_t slot = slot_of(e.id);
  Callback cb = std::move(slots_[slot].callback);
  release(slot);
  if (e.time > now_) now_ = e.time;
  ++events_run_;
  cb();
  return true;
}

void Scheduler::advance_to(std::uint64_t time) {
  for (;;) {
    const auto next = next_time();
    if (!next || *next > time) break;
    run_next();
  }
  if (time > now_) now_ = time;
}

}  // namespace g0lab::sim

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
  const EventId id = next_id_++;
  callbacks_.emplace(id, std::move(cb));
  queue_.push(Entry{time, seq_++, id});
  return id;
}

void Scheduler::cancel(EventId id) { callbacks_.erase(id); }

void Scheduler::drop_cancelled_head() const {
  while (!queue_.empty() && callbacks_.count(queue_.top().id) == 0) queue_.pop();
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
  auto it = callbacks_.find(e.id);
  Callback cb = std::move(it->second);
  callbacks_.erase(it);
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

// One thing a model keeps pending on the event queue (the next counter wrap,
// the end of a conversion, the next byte on the line), as a member object:
// arming it again replaces what was pending, and it cancels itself when its
// owner goes away, so no model keeps event ids, resets them or cancels them
// in its destructor.
#pragma once

#include <cstdint>
#include <utility>

#include "sim/scheduler.hpp"

namespace g0lab::sim {

class Event {
 public:
  explicit Event(Scheduler& scheduler) : scheduler_(scheduler) {}
  ~Event() { cancel(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // `callback` runs at `cycle` (at the current cycle if that has passed), in
  // place of what was pending.
  void arm_at(std::uint64_t cycle, Scheduler::Callback callback) {
    cancel();
    id_ = scheduler_.at(cycle, std::move(callback));
    cycle_ = cycle;
  }
  void arm_after(std::uint64_t delay, Scheduler::Callback callback) {
    arm_at(scheduler_.now() + delay, std::move(callback));
  }
  // Nothing happens if it is not pending.
  void cancel() { scheduler_.cancel(id_); }
  // Pending: armed and neither run nor cancelled since (so false inside its
  // own callback).
  bool armed() const { return scheduler_.is_scheduled(id_); }
  // The cycle it was last armed for.
  std::uint64_t cycle() const { return cycle_; }

 private:
  Scheduler& scheduler_;
  Scheduler::EventId id_ = Scheduler::kNoEvent;
  std::uint64_t cycle_ = 0;
};

}  // namespace g0lab::sim

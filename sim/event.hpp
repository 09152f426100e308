// One thing a model keeps pending on the event queue (the next counter wrap,
// the end of a conversion, the next byte on the line), as a member object:
// arming it again replaces what was pending, and it cancels itself when its
// owner goes away, so no model keeps event ids, resets them or cancels them
// in its destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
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
  // place of what was pending. A small trivially copyable callable (a lambda
  // that captures `this` and a value or two) is kept in the event itself;
  // anything else goes through the scheduler's general path.
  template <typename F>
  void arm_at(std::uint64_t cycle, F callback) {
    cancel();
    if constexpr (fits_inline<F>()) {
      ::new (static_cast<void*>(callable_.bytes)) F(callback);
      invoke_ = [](Storage& s) { (*std::launder(reinterpret_cast<F*>(s.bytes)))(); };
      id_ = scheduler_.at(cycle, Scheduler::Action{&Event::fire, this});
    } else {
      id_ = scheduler_.at(cycle, Scheduler::Callback(std::move(callback)));
    }
    cycle_ = cycle;
  }
  template <typename F>
  void arm_after(std::uint64_t delay, F callback) {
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
  struct Storage {
    alignas(std::max_align_t) unsigned char bytes[32];
  };
  // Four different properties of F; for some F two of them are the same
  // constant, which the redundant-expression check takes for a repeated
  // operand.
  template <typename F>
  static constexpr bool fits_inline() {
    // NOLINTBEGIN(misc-redundant-expression): see above.
    return std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F> &&
           sizeof(F) <= sizeof(Storage) && alignof(F) <= alignof(Storage);
    // NOLINTEND(misc-redundant-expression)
  }
  // The callable is copied out first: it may arm this event again, which
  // overwrites the stored one while it runs.
  static void fire(void* self) {
    Event& e = *static_cast<Event*>(self);
    Storage running = e.callable_;
    e.invoke_(running);
  }

  Scheduler& scheduler_;
  Scheduler::EventId id_ = Scheduler::kNoEvent;
  std::uint64_t cycle_ = 0;
  Storage callable_{};
  void (*invoke_)(Storage&) = nullptr;
};

}  // namespace g0lab::sim

// Virtual time and the one event queue of the simulated chip.
//
// Time counts cycles of a fixed 64 MHz reference (15.625 ns); a peripheral whose
// kernel clock is slower converts its own periods into these cycles. Nothing
// polls the wall clock: peripherals schedule what happens next (a timer update,
// the end of a conversion, a byte on the line) and time jumps from event to
// event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace g0lab::sim {

inline constexpr std::uint64_t kCyclesPerSecond = 64'000'000;
inline constexpr std::uint64_t kCyclesPerMicrosecond = kCyclesPerSecond / 1'000'000;

// Rounds to the nearest cycle. Times are never negative, where adding one
// half before the cast would round the wrong way; std::llround is not
// constexpr.
inline constexpr std::uint64_t seconds_to_cycles(double s) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): s >= 0, see above.
  return static_cast<std::uint64_t>(s * static_cast<double>(kCyclesPerSecond) + 0.5);
}
inline constexpr double cycles_to_seconds(std::uint64_t c) {
  return static_cast<double>(c) / static_cast<double>(kCyclesPerSecond);
}

class Scheduler {
 public:
  using Callback = std::function<void()>;
  // What a model's event does: a plain function and its context, no
  // allocation and no type erasure to copy (an Event builds one).
  struct Action {
    void (*run)(void* context);
    void* context;
  };
  using EventId = std::uint64_t;
  static constexpr EventId kNoEvent = 0;

  std::uint64_t now() const { return now_; }

  // Schedules `action` at absolute time `time` (clamped to now). Events due at
  // the same time run in the order they were scheduled.
  EventId at(std::uint64_t time, Action action);
  // The same for any callable; the scheduler keeps it until it has run or is
  // cancelled.
  EventId at(std::uint64_t time, Callback cb);
  EventId after(std::uint64_t delay, Callback cb) { return at(now_ + delay, std::move(cb)); }
  // Cancelling an event that already ran or was cancelled does nothing. The
  // slot is free at once; the queue entry stays, carrying the old generation,
  // and is dropped when it reaches the head.
  void cancel(EventId id) {
    if (live(id)) release(slot_of(id));
  }
  bool is_scheduled(EventId id) const { return live(id); }

  // The next event.
  std::optional<std::uint64_t> next_time() const {
    drop_cancelled_head();
    if (queue_.empty()) return std::nullopt;
    return head().time;
  }
  // The same, or `deadline` if that comes first or nothing is due (without an
  // optional: the cores ask after every access).
  std::uint64_t next_time_or(std::uint64_t deadline) const {
    drop_cancelled_head();
    return !queue_.empty() && head().time < deadline ? head().time : deadline;
  }
  // How many events have run so far.
  std::uint64_t events_run() const { return events_run_; }
  // Moves time forward to `time`, running every event due up to and including it.
  void advance_to(std::uint64_t time) {
    // The common case, nothing due: an entry later than `time` (live or
    // cancelled) is left for later.
    if (queue_.empty() || head().time > time) {
      if (time > now_) now_ = time;
      return;
    }
    run_due(time);
  }
  // Runs the earliest pending event, moving time to it. False if there is
  // none.
  bool run_next();

 private:
  struct Entry {
    std::uint64_t time;
    std::uint64_t seq;
    EventId id;
    Action action;
  };
  // An id is (slot, generation), so a stale id (the event ran or was
  // cancelled, the slot reused) is recognised. No allocation per event once
  // the slots exist.
  struct Slot {
    std::uint32_t generation = 0;
    bool used = false;
  };
  static std::uint32_t slot_of(EventId id) { return static_cast<std::uint32_t>(id >> 32); }
  static std::uint32_t generation_of(EventId id) { return static_cast<std::uint32_t>(id); }
  bool live(EventId id) const {
    const std::uint32_t s = slot_of(id);
    return id != kNoEvent && s < slots_.size() && slots_[s].used &&
           slots_[s].generation == generation_of(id);
  }
  // Here, not in the .cpp: every cancel and every event run frees a slot.
  void release(std::uint32_t slot) {
    slots_[slot].used = false;
    kept_[slot].reset();
    free_slots_.push_back(slot);
  }
  std::uint32_t take_slot();
  void drop_cancelled_head() const {
    if (!queue_.empty() && !live(head().id)) drop_cancelled_entries();
  }
  void drop_cancelled_entries() const;
  // The earliest entry (the queue is not empty).
  const Entry& head() const { return queue_.back(); }
  void run_due(std::uint64_t time);
  // Runs the event at the head of the queue (a live one).
  void run_front();
  Entry pop();
  static void run_kept(void* context);

  std::uint64_t now_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t events_run_ = 0;
  // Sorted latest first, so the earliest (by time, then by when it was
  // scheduled) is at the back: taking it moves nothing. The queue holds a
  // handful of entries (one per pending model event, and the cancelled ones
  // not yet at the head), and a new one mostly lands near the back, so a
  // sorted insert costs less than a heap's sifting on every push and pop.
  mutable std::vector<Entry> queue_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  // Callables given as a Callback, by slot, while their entry is queued.
  std::vector<std::unique_ptr<Callback>> kept_;
};

}  // namespace g0lab::sim

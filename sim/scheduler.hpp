// Virtual time and the one event queue of the simulated chip.
//
// Time counts cycles of a fixed 64 MHz reference (15.625 ns); a peripheral whose
// kernel clock is slower converts its own periods into these cycles. Nothing
// polls the wall clock: peripherals schedule what happens next (a timer update,
// the end of a conversion, a byte on the line) and time jumps from event to
// event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace g0lab::sim {

inline constexpr std::uint64_t kCyclesPerSecond = 64'000'000;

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

  // Instants a model lets pass without an event because nothing observes
  // them (a timer's counter wraps). Waiting code still stops at each one and
  // counts it as an event run, as it did when the model kept an event there,
  // so the devices' jumps over waits land where they did.
  class QuietInstants {
   public:
    virtual ~QuietInstants() = default;
    // The first such instant after `cycle` (kNever if none: a plain number
    // is cheaper to return than an optional on the hot path).
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    virtual std::uint64_t next_after(std::uint64_t cycle) const = 0;
    // How many have passed up to and including `cycle`.
    virtual std::uint64_t passed_by(std::uint64_t cycle) const = 0;
    // The instants after `cycle` repeat every so many cycles, for as long as
    // nothing changes their schedule; 0 when they do not repeat in whole
    // cycles.
    virtual std::uint64_t period_after(std::uint64_t cycle) const = 0;
  };
  // A model shows its quiet instants from now on; `q` must stay until it is
  // removed, and say when its instants change. Once removed, the instants
  // it let pass stay counted.
  void add_quiet_instants(const QuietInstants& q) {
    quiet_.push_back(&q);
    quiet_instants_changed();
  }
  void remove_quiet_instants(const QuietInstants& q) {
    if (std::erase(quiet_, &q) == 0) return;
    quiet_retired_ += q.passed_by(now_);
    quiet_instants_changed();
  }
  void quiet_instants_changed() {
    quiet_next_ = kNotLooked;
    asked_quiet_ = kNotAsked;
    counted_quiet_ = kNotCounted;
  }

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

  // The next event or quiet instant.
  std::optional<std::uint64_t> next_time() const {
    drop_cancelled_head();
    look_at_quiet_instants();
    const std::uint64_t next = queue_.empty() ? quiet_next_ : std::min(head().time, quiet_next_);
    if (next == QuietInstants::kNever) return std::nullopt;
    return next;
  }
  // The same, or `deadline` if that comes first or nothing is due (without an
  // optional: the waits ask after every access).
  std::uint64_t next_time_or(std::uint64_t deadline) const {
    drop_cancelled_head();
    look_at_quiet_instants();
    std::uint64_t next = deadline;
    if (!queue_.empty() && head().time < next) next = head().time;
    if (quiet_next_ < next) next = quiet_next_;
    return next;
  }
  // How many events have run so far, quiet instants included.
  std::uint64_t events_run() const;
  // The same without the quiet instants: what only the queue's events count.
  std::uint64_t queue_events_run() const { return events_run_; }
  // The next event of the queue, quiet instants aside, or `deadline` if that
  // comes first or the queue is empty.
  std::uint64_t next_event_time_or(std::uint64_t deadline) const {
    drop_cancelled_head();
    return !queue_.empty() && head().time < deadline ? head().time : deadline;
  }
  // Quiet instants anywhere ahead, as they stand now: the first after
  // `cycle` (the largest time when there is none), and how those after
  // `cycle` repeat: every `period` cycles before `until`, where another
  // model's first comes (the largest time when no other has any).
  struct QuietPattern {
    std::uint64_t period;
    std::uint64_t until;
  };
  std::uint64_t next_quiet_after(std::uint64_t cycle) const;
  std::optional<QuietPattern> quiet_pattern_after(std::uint64_t cycle) const;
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
  // Runs the earliest pending event, moving time to it (or only moves time to
  // a quiet instant before it). False if there is neither.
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
  void look_at_quiet_instants() const {
    if (now_ >= quiet_next_) quiet_next_ = next_quiet_after(now_);
  }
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
  std::vector<const QuietInstants*> quiet_;
  std::uint64_t quiet_retired_ = 0;  // passed under the schedules of models removed
  // The next quiet instant after now (QuietInstants::kNever: none), kept up
  // to that instant: the waits ask after every access. 0 means to be looked
  // up again (an instant is always after some cycle, so never 0).
  static constexpr std::uint64_t kNotLooked = 0;
  mutable std::uint64_t quiet_next_ = kNotLooked;
  // The last answer of next_quiet_after(): the first instant after `from`
  // is `next`, and so it is after any cycle from `from` up to it.
  struct AskedQuiet {
    std::uint64_t from, next;
  };
  static constexpr AskedQuiet kNotAsked{1, 0};
  mutable AskedQuiet asked_quiet_ = kNotAsked;
  // The last count of quiet instants passed: `passed` from `from` up to
  // (not including) `until`, the next instant.
  struct CountedQuiet {
    std::uint64_t from, until, passed;
  };
  static constexpr CountedQuiet kNotCounted{1, 0, 0};
  mutable CountedQuiet counted_quiet_ = kNotCounted;
};

}  // namespace g0lab::sim

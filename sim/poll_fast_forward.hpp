// Polling waits skipped, not executed.
//
// Firmware waits on hardware by reading a register until its value changes.
// On the simulated chip a register changes only through a write or an event
// of the queue, and only an interrupt handler could write while a wait goes
// on. So when a read repeats the previous read (the same register, the same
// value, no write in between) a few times in a row and no interrupt is about
// to be taken, the reads would go on returning that value until the next
// event: time may jump there, or to the run's deadline if that comes first.
// Skipped cycles are time, never instructions.
//
// Both devices use this one detector; what differs between them on purpose is
// given as rules and hooks:
// - how many counted repeats in a row make a wait;
// - a window: a repeat must come within so much of the device's progress
//   (the emulator counts instructions) after the previous read;
// - whether a repeat counts (the emulator also wants the core's registers as
//   they were at the previous repeat: a loop doing work changes them);
// - whether an interrupt is about to be taken.
// The jump itself is the device's: each keeps its own clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sim/scheduler.hpp"

namespace g0lab::sim {

// The time up to which a core that only waits sees nothing change: the next
// scheduled event, or `deadline` if that comes first or nothing is scheduled.
inline std::uint64_t wait_end(const Scheduler& scheduler, std::uint64_t deadline) {
  return scheduler.next_time_or(deadline);
}

class PollFastForward {
 public:
  // What a device knows beyond the register and its value.
  class Hooks {
   public:
    // At each repeated read: whether it counts towards a wait.
    virtual bool repeat_counts() { return true; }
    // The repeats broke off (another read, a write, a fresh start): forget
    // what repeat_counts() kept of them.
    virtual void repeats_broken() {}
    // Whether an interrupt is about to be taken: the jump must not carry time
    // past it.
    virtual bool interrupt_due() = 0;

   protected:
    ~Hooks() = default;
  };

  static constexpr std::uint64_t kNoWindow = std::numeric_limits<std::uint64_t>::max();

  struct Rules {
    int repeats;                       // counted repeats in a row that make a wait
    std::uint64_t window = kNoWindow;  // the most progress from one read to its repeat
  };

  enum class Verdict {
    Fresh,   // not a repeat of the previous read
    Repeat,  // a repeat; time runs on as usual
    Wait,    // a wait: the device lets time jump to wait_end(), the count starts again
  };

  PollFastForward(Rules rules, Hooks& hooks) : rules_(rules), hooks_(hooks) {}

  // A read of `address` returned `value` at `progress` (the device's own
  // count, as the window measures it).
  Verdict read(std::uint32_t address, std::uint32_t value, std::uint64_t progress = 0) {
    Verdict verdict = Verdict::Fresh;
    if (have_read_ && address == address_ && value == value_ &&
        progress - progress_ <= rules_.window) {
      repeats_ = hooks_.repeat_counts() ? repeats_ + 1 : 0;
      verdict = Verdict::Repeat;
      if (repeats_ >= rules_.repeats && !hooks_.interrupt_due()) {
        repeats_ = 0;
        verdict = Verdict::Wait;
      }
    } else {
      repeats_ = 0;
      ++run_;
      hooks_.repeats_broken();
    }
    have_read_ = true;
    address_ = address;
    value_ = value;
    progress_ = progress;
    return verdict;
  }

  // A register write: what was read may have changed.
  void wrote() { restart(); }
  // Forgets the reads so far (a reset, a fresh start).
  void restart() {
    have_read_ = false;
    repeats_ = 0;
    ++run_;
    hooks_.repeats_broken();
  }

  // What decides the verdicts to come, with the progress as a distance from
  // `progress` (two equal states at two points go on alike).
  struct State {
    bool have_read;
    std::uint32_t address, value;
    std::uint64_t since;
    int repeats;
    bool operator==(const State&) const = default;
  };
  State state(std::uint64_t progress) const {
    return State{have_read_, address_, value_, progress - progress_, repeats_};
  }
  // The device's progress count moved on by `delta` over waiting passed in
  // closed form: the last read moves with it.
  void shift(std::uint64_t delta) { progress_ += delta; }

  // Which run of repeats the reads are in: it changes whenever one breaks
  // off, so two waits of the same run had nothing but repeats between them.
  std::uint64_t run() const { return run_; }

  // The interrupted code's reads, kept aside while a handler makes its own
  // (the hooks' state is the device's to keep).
  struct Suspended {
    bool have_read;
    std::uint32_t address, value;
    std::uint64_t progress;
    int repeats;
  };
  Suspended suspend() {
    const Suspended s{have_read_, address_, value_, progress_, repeats_};
    ++run_;
    have_read_ = false;
    repeats_ = 0;
    return s;
  }
  void resume(const Suspended& s) {
    have_read_ = s.have_read;
    address_ = s.address;
    value_ = s.value;
    progress_ = s.progress;
    repeats_ = s.repeats;
  }

 private:
  Rules rules_;
  Hooks& hooks_;
  bool have_read_ = false;
  std::uint32_t address_ = 0;
  std::uint32_t value_ = 0;
  std::uint64_t progress_ = 0;
  int repeats_ = 0;
  std::uint64_t run_ = 0;
};

}  // namespace g0lab::sim

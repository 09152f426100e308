// A polling wait: firmware reading a register until its value changes.
//
// A read that repeats the previous read (the same register, read at the same
// place in the code when the device knows it, the same value, no write in
// between) a few times in a row, each lap from one repeat to the
// next as long as the one before and with nothing else in it (no event, no
// interrupt, the same state of whatever decides the device's cycles), of a
// register that does not change unprompted, and with no interrupt about to be
// taken, is a wait: the reads to come return that value until the next event,
// a lap apart. The device then passes whole laps over (landing.hpp).
//
// What differs between the devices on purpose is given as rules and hooks:
// - how many counted repeats in a row make a wait;
// - a window: a repeat must come within so much of the device's progress
//   (the emulated core counts instructions) after the previous read;
// - whether a repeat counts (the emulated core also wants its registers as
//   they were at the previous repeat: a loop doing work changes them);
// - whether an interrupt is about to be taken.
#pragma once

#include <cstdint>
#include <limits>

#include "sim/bus.hpp"

namespace g0lab::waits {

class PollDetector {
 public:
  // What a device knows beyond the register and its value.
  class Hooks {
   public:
    // At each repeated read: whether it counts towards a wait.
    virtual bool repeat_counts() { return true; }
    // The repeats broke off (another read, a write, a fresh start): forget
    // what repeat_counts() kept of them.
    virtual void repeats_broken() {}
    // Whether an interrupt is about to be taken: time must not pass it.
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
    Wait,    // a wait of lap() cycles a lap: the device may pass laps over and
             // says passed(); the count starts again
  };

  // `bus` tells which registers change unprompted.
  PollDetector(Rules rules, Hooks& hooks, const sim::Bus& bus)
      : rules_(rules), hooks_(hooks), bus_(bus) {}

  // What the device tells of a read besides the register and its value.
  struct At {
    std::uint64_t cycle = 0;     // when it happened
    std::uint64_t progress = 0;  // the device's own count, as the window measures it
    std::uint64_t site = 0;      // where in the code the read is (0: not known)
    std::uint64_t timing = 0;    // what decides the cycles of the code to come (0: nothing)
    std::uint64_t events = 0;    // events run and interrupts taken so far
  };

  // A read of `address` returned `value`.
  Verdict read(std::uint32_t address, std::uint32_t value, const At& at) {
    if (address != address_ || value != value_ || at.site != last_.site ||
        at.progress - last_.progress > rules_.window) {
      // Most reads: no repeat.
      break_run();
      address_ = address;
      value_ = value;
      last_ = at;
      return Verdict::Fresh;
    }
    in_run_ = true;
    repeats_ = hooks_.repeat_counts() ? repeats_ + 1 : 0;
    Verdict verdict = Verdict::Repeat;
    const std::uint64_t lap = at.cycle - last_.cycle;
    const bool alike = lap == lap_ && at.timing == last_.timing && at.events == last_.events;
    lap_ = lap;
    if (repeats_ >= rules_.repeats && alike && !hooks_.interrupt_due() &&
        !bus_.changes_unprompted(address)) {
      repeats_ = 0;
      verdict = Verdict::Wait;
    }
    last_ = at;
    return verdict;
  }
  // The cycles from one read of the wait to the next.
  std::uint64_t lap() const { return lap_; }
  // `cycles` were passed over after the wait's read: the next read comes a
  // lap after that.
  void passed(std::uint64_t cycles) { last_.cycle += cycles; }

  // A register write: what was read may have changed.
  void wrote() { restart(); }
  // Forgets the reads so far (a reset, a fresh start).
  void restart() {
    break_run();
    address_ = kNoAddress;
  }

  // The interrupted code's reads, kept aside while a handler makes its own
  // (the hooks' state is the device's to keep).
  struct Suspended {
    std::uint32_t address, value;
    At last;
    std::uint64_t lap;
    int repeats;
    bool in_run;
  };
  Suspended suspend() {
    const Suspended s{address_, value_, last_, lap_, repeats_, in_run_};
    address_ = kNoAddress;
    repeats_ = 0;
    lap_ = 0;
    in_run_ = false;
    return s;
  }
  void resume(const Suspended& s) {
    address_ = s.address;
    value_ = s.value;
    last_ = s.last;
    lap_ = s.lap;
    repeats_ = s.repeats;
    in_run_ = s.in_run;
  }

 private:
  // No register is at this address (registers are words, at multiples of 4).
  static constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

  // The repeats break off; the hook hears of it only when there were any.
  void break_run() {
    repeats_ = 0;
    lap_ = 0;
    if (in_run_) {
      in_run_ = false;
      hooks_.repeats_broken();
    }
  }

  Rules rules_;
  Hooks& hooks_;
  const sim::Bus& bus_;
  std::uint32_t address_ = kNoAddress;
  std::uint32_t value_ = 0;
  At last_;
  std::uint64_t lap_ = 0;  // from the read before the last to the last
  int repeats_ = 0;
  bool in_run_ = false;  // the last read was a repeat
};

}  // namespace g0lab::waits

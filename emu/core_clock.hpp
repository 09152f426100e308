// The emulated core's time.
//
// Every instruction costs one core cycle, whatever the instruction (a 32-bit
// BL counts as one; flash wait states, taken branches and multi-cycle
// loads/stores are not modelled), converted to 64 MHz reference cycles with
// the core clock (HCLK) in 32.32 fixed point, so that no fraction of a cycle
// is lost when the core runs slower than the reference. Instructions are
// counted per translated block, at the block hook.
//
// The core keeps its own count and the scheduler follows lazily: events run
// when the core's time reaches the next one (at a block boundary), or before
// a register access, which must see the chip as it is at that instant.
// Whenever events may have run or a register was accessed, a line may have
// been raised: the clock then marks that the core must look at the interrupt
// controller at the next block boundary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sim/context.hpp"
#include "sim/poll_fast_forward.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::emu {

class CoreClock {
 public:
  CoreClock(sim::Scheduler& scheduler, const sim::ClockTree& clocks)
      : scheduler_(scheduler), clocks_(clocks) {}

  // Power-on reset: the core starts at the scheduler's time, with no
  // fraction of a cycle carried.
  void reset() {
    frac_ = 0;
    now_ = scheduler_.now();
    interrupt_check_ = true;
  }

  std::uint64_t now() const { return now_; }
  // The end of the current run.
  std::uint64_t until() const { return until_; }
  bool run_over() const { return now_ >= until_; }
  // The time up to which a core that only waits sees nothing change.
  std::uint64_t wait_end() const { return sim::wait_end(scheduler_, until_); }

  // A run up to `cycle` begins; it starts no earlier than the scheduler.
  void begin_run(std::uint64_t cycle) {
    run_start_ = now_ = std::max(now_, scheduler_.now());
    until_ = cycle;
    refresh_core_clock();
    follow_scheduler();
  }
  // The run ends: the chip catches up with the core.
  void end_run() {
    sync();
    cycles_run_ += now_ - run_start_;
  }

  // A block of `count` instructions is about to run: time moves on, and the
  // events that fall due run.
  void retire(std::uint32_t count) {
    instructions_ += count;
    frac_ += count * cycles_per_instr_;
    now_ += frac_ >> 32;
    frac_ &= kFractionMask;
    if (now_ >= next_due_) {
      scheduler_.advance_to(now_);
      follow_scheduler();
    }
  }

  // Before a register access: the chip catches up with the core. When no
  // event falls due on the way, nothing the core follows has changed (every
  // access and every event batch ends with follow_scheduler()).
  void sync() {
    if (now_ >= next_due_) {
      scheduler_.advance_to(now_);
      follow_scheduler();
    } else if (now_ > scheduler_.now()) {
      scheduler_.advance_to(now_);
    }
  }

  // After events ran or a register access: the core takes the scheduler's
  // time if that is later (an event handler may have advanced it), the next
  // event's time, and the core clock as the chip now runs it.
  void follow_scheduler() {
    if (now_ < scheduler_.now()) now_ = scheduler_.now();
    const auto next = scheduler_.next_time();
    next_due_ = next ? *next : std::numeric_limits<std::uint64_t>::max();
    interrupt_check_ = true;
    refresh_core_clock();
  }

  // Waiting skipped: time jumps to `cycle` (if that is later), running the
  // events on the way. Skipped cycles are time, never instructions.
  void jump_to(std::uint64_t cycle) {
    if (cycle <= now_) return;
    skipped_cycles_ += cycle - now_;
    now_ = cycle;
    scheduler_.advance_to(now_);
    follow_scheduler();
  }

  // Laps of a loop passed over: they retired `instructions` and jumped over
  // `jumped` of the cycles up to `cycle`, where the core now stands.
  void pass_laps(std::uint64_t cycle, std::uint64_t instructions, std::uint64_t jumped) {
    instructions_ += instructions;
    skipped_cycles_ += jumped;
    now_ = cycle;
    scheduler_.advance_to(now_);
    follow_scheduler();
  }
  // Whether every instruction costs a whole number of reference cycles and
  // no fraction is carried: then laps of the same instructions take the same
  // cycles.
  bool whole_cycles() const { return frac_ == 0 && (cycles_per_instr_ & kFractionMask) == 0; }

  // Whether the core must look at the interrupt controller before the next
  // block; it says so once it has looked and found nothing it may take.
  bool interrupt_check_due() const { return interrupt_check_; }
  void interrupts_checked() { interrupt_check_ = false; }
  void check_interrupts() { interrupt_check_ = true; }

  // ---- measurements
  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t skipped_cycles() const { return skipped_cycles_; }
  std::uint64_t cycles_run() const { return cycles_run_; }

 private:
  static constexpr std::uint64_t kFractionMask = 0xFFFFFFFFu;  // the .32 of 32.32

  void refresh_core_clock() {
    const std::uint64_t hz = clocks_.hclk_hz();
    if (hz == clock_hz_ || hz == 0) return;
    clock_hz_ = hz;
    cycles_per_instr_ = (sim::kCyclesPerSecond << 32) / hz;
  }

  sim::Scheduler& scheduler_;
  const sim::ClockTree& clocks_;
  std::uint64_t now_ = 0;
  std::uint64_t frac_ = 0;              // fraction of a reference cycle, .32
  std::uint64_t cycles_per_instr_ = 0;  // 32.32 fixed point
  std::uint64_t clock_hz_ = 0;
  std::uint64_t next_due_ = 0;
  std::uint64_t until_ = 0;
  std::uint64_t run_start_ = 0;
  bool interrupt_check_ = true;

  std::uint64_t instructions_ = 0;
  std::uint64_t skipped_cycles_ = 0;
  std::uint64_t cycles_run_ = 0;
};

}  // namespace g0lab::emu

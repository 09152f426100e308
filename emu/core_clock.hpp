// The emulated core's time.
//
// The core charges each translated block its instructions' cycles (the
// Cortex-M0+ timing table and the flash's wait states: block_timing.cpp),
// converted to 64 MHz reference cycles with the core clock (HCLK) in 32.32
// fixed point, so that no fraction of a cycle is lost when the core runs
// slower than the reference.
//
// While a block runs the clock stands at the block's start: a register
// access inside it happens at the start plus the cycles of the instructions
// before it (in_block()). The block's end is known, and charged, once it has
// run (finish_block()): a conditional branch costs one cycle more when taken,
// an access to the single-cycle I/O port one cycle less.
//
// The scheduler follows lazily: events run when the core's time passes them,
// at a block boundary or before a register access (which must see the chip
// as it is at that instant). Whenever events may have run or a register was
// accessed, a line may have been raised: the clock then marks that the core
// must look at the interrupt controller at the next block boundary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sim/context.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::emu {

class CoreClock {
 public:
  CoreClock(sim::Scheduler& scheduler, const sim::ClockTree& clocks)
      : scheduler_(scheduler), clocks_(clocks) {}

  // Power-on reset: the core starts at the scheduler's time, with no
  // fraction of a cycle carried.
  void reset() {
    frac_ = block_frac_ = 0;
    now_ = block_start_ = scheduler_.now();
    interrupt_check_ = true;
  }

  std::uint64_t now() const { return now_; }
  // The end of the current run.
  std::uint64_t until() const { return until_; }
  bool run_over() const { return now_ >= until_; }

  // A run up to `cycle` begins; it starts no earlier than the scheduler.
  void begin_run(std::uint64_t cycle) {
    run_start_ = std::max(now_, scheduler_.now());
    if (run_start_ != now_) {
      now_ = run_start_;
      frac_ = 0;
    }
    until_ = cycle;
    refresh_core_clock();
    follow_scheduler();
  }
  // The run ends: the chip catches up with the core.
  void end_run() {
    sync_to(now_);
    cycles_run_ += now_ - run_start_;
  }

  // A block of `count` instructions starts here.
  void begin_block(std::uint32_t count) {
    instructions_ += count;
    block_start_ = now_;
    block_frac_ = frac_;
  }
  // The reference cycle `core_cycles` after the current block's start.
  std::uint64_t in_block(std::uint64_t core_cycles) const {
    return block_start_ + ((block_frac_ + core_cycles * cycles_per_core_cycle_) >> 32);
  }
  // The block ran, taking `core_cycles`: the clock moves to its end.
  void finish_block(std::uint64_t core_cycles) { set_in_block(core_cycles); }
  // The clock stands `core_cycles` into the block that just ran (an
  // interrupt taken at an instruction boundary inside it).
  void rewind_in_block(std::uint64_t core_cycles) { set_in_block(core_cycles); }
  // `core_cycles` more pass (exception entry and return).
  void charge(std::uint64_t core_cycles) {
    frac_ += core_cycles * cycles_per_core_cycle_;
    now_ += frac_ >> 32;
    frac_ &= kFractionMask;
    block_start_ = now_;
    block_frac_ = frac_;
  }

  // Whether events fall due by the core's time.
  bool events_due() const { return now_ >= next_due_; }
  // Before a register access at `cycle` (no later than the core's time):
  // the chip catches up with it. When no event falls due on the way,
  // nothing the core follows has changed (every access and every event
  // batch ends with follow_scheduler()).
  void sync_to(std::uint64_t cycle) {
    if (cycle >= next_due_) {
      scheduler_.advance_to(cycle);
      follow_scheduler();
    } else if (cycle > scheduler_.now()) {
      scheduler_.advance_to(cycle);
    }
  }

  // After events ran or a register access: the core takes the next event's
  // time and the core clock as the chip now runs it.
  void follow_scheduler() {
    next_due_ = scheduler_.next_time_or(std::numeric_limits<std::uint64_t>::max());
    interrupt_check_ = true;
    refresh_core_clock();
  }

  // Waiting skipped: `cycles` pass without an instruction (the same laps
  // over and over, or a sleep). The events on the way run. Skipped cycles
  // are time, never instructions.
  void skip(std::uint64_t cycles) {
    if (cycles == 0) return;
    skipped_cycles_ += cycles;
    now_ += cycles;
    block_start_ += cycles;
    sync_to(now_);
  }
  // Whether every core cycle is a whole number of reference cycles and no
  // fraction is carried: then laps of the same cycles take the same time.
  bool whole_cycles() const {
    return frac_ == 0 && block_frac_ == 0 && (cycles_per_core_cycle_ & kFractionMask) == 0;
  }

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

  // The core's time never falls behind the chip's (an access inside the
  // block, or an event's handler, may have moved the chip on).
  void set_in_block(std::uint64_t core_cycles) {
    const std::uint64_t f = block_frac_ + core_cycles * cycles_per_core_cycle_;
    now_ = block_start_ + (f >> 32);
    frac_ = f & kFractionMask;
    if (now_ < scheduler_.now()) {
      now_ = scheduler_.now();
      frac_ = 0;
    }
  }

  void refresh_core_clock() {
    const std::uint64_t hz = clocks_.hclk_hz();
    if (hz == clock_hz_ || hz == 0) return;
    clock_hz_ = hz;
    cycles_per_core_cycle_ = (sim::kCyclesPerSecond << 32) / hz;
  }

  sim::Scheduler& scheduler_;
  const sim::ClockTree& clocks_;
  std::uint64_t now_ = 0;
  std::uint64_t frac_ = 0;  // fraction of a reference cycle, .32
  std::uint64_t block_start_ = 0, block_frac_ = 0;
  std::uint64_t cycles_per_core_cycle_ = 0;  // 32.32 fixed point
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

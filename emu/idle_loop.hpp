// Idle loops skipped, not executed.
//
// After a stretch without exceptions, the core's state (every register and
// all of RAM) is taken at a block. If the core comes back to that block in
// exactly that state twice, no event ran during either lap, the register
// accesses of both laps were the same and none of their writes changed a
// register's value, the loop can only end through an event or an interrupt:
// time may jump to the next event. A lap without register accesses depends
// on registers and RAM only, and one is proof enough.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bus.hpp"
#include "sim/scheduler.hpp"

struct uc_struct;

namespace g0lab::emu {

class IdleLoop {
 public:
  // `ram` is the chip's RAM as the core sees it; `bus` answers what a
  // register holds without side effects.
  IdleLoop(const std::vector<std::uint8_t>& ram, const sim::Scheduler& scheduler,
           const sim::Bus& bus)
      : ram_(ram), scheduler_(scheduler), bus_(bus) {}

  // At the start of the block at `address` of core `uc`, with `instructions`
  // retired so far: true when the core idles. The caller then lets time jump
  // to the next event and says so with jumped().
  bool idling_at(uc_struct* uc, std::uint32_t address, std::uint64_t instructions);
  // Time jumped over the loop by `cycles`: the next lap starts here.
  void jumped(std::uint64_t cycles);

  // A register access by the core (a write whose value changes the register
  // spoils the lap: the loop does work).
  void access(std::uint32_t address, std::uint32_t value, bool write);

  // Exception entry and return: other code runs now, look for idling soon.
  void new_context(std::uint64_t instructions) {
    restart(instructions);
    quiet_stretch_ = kQuietStretchAfterException;
    misses_ = 0;
  }
  // What ran before is no lap of a loop (a fresh start, a call, the end of a
  // run right after a jump: the loop must show a whole lap again).
  void restart(std::uint64_t instructions) {
    quiet_since_ = instructions;
    watch_ = kNoWatch;
  }

  // Cycles jumped over idle loops.
  std::uint64_t cycles() const { return cycles_; }

 private:
  struct Access {
    std::uint32_t address;
    std::uint32_t value;
    bool write;
    bool operator==(const Access&) const = default;
  };
  static constexpr int kRegs = 17;
  static constexpr std::uint32_t kNoWatch = 0xFFFFFFFF;
  // Instructions without an exception before the check looks (after it
  // failed kRetries times in a row: kBusyStretch), and the longest lap it
  // watches.
  static constexpr std::uint64_t kQuietStretch = 64, kBusyStretch = 4096;
  static constexpr std::uint64_t kQuietStretchAfterException = 64;
  static constexpr int kRetries = 4;
  static constexpr std::uint64_t kLapLimit = 4096;
  // Register accesses a lap may make.
  static constexpr std::size_t kLapAccesses = 32;

  bool check(uc_struct* uc, std::uint32_t address, std::uint64_t instructions);
  void snapshot(uc_struct* uc, std::uint32_t address, std::uint64_t instructions);

  const std::vector<std::uint8_t>& ram_;
  const sim::Scheduler& scheduler_;
  const sim::Bus& bus_;

  std::uint64_t quiet_since_ = 0;
  std::uint64_t watch_armed_at_ = 0;
  std::uint32_t watch_ = kNoWatch;  // the block whose state was taken
  std::array<std::uint32_t, kRegs> regs_{};
  std::vector<std::uint8_t> ram_at_watch_;
  std::vector<Access> lap_, previous_lap_;
  bool lap_spoilt_ = false;  // too many accesses, or a write that changed a register
  bool have_previous_lap_ = false;
  std::uint64_t lap_events_ = 0;  // events run when the lap began
  std::uint64_t quiet_stretch_ = kQuietStretch;
  int misses_ = 0;
  std::uint64_t cycles_ = 0;
};

}  // namespace g0lab::emu

// An idle loop of the emulated core: code that goes round until an
// interrupt gives it work.
//
// After a stretch without exceptions, the core's state (every register and
// all of RAM) is taken at a block. If the core comes back to that block in
// exactly that state twice, no event ran during either lap, the register
// accesses of both laps were the same, none of their writes changed a
// register's value and none of their reads was of a register that changes
// unprompted, the loop can only end through an event or an interrupt: the
// laps to come are that lap again (landing.hpp). A lap without register
// accesses depends on registers and RAM only, and one is proof enough.
//
// RAM is copied only where it may change, just before it does (all of it
// before a block with a store instruction runs, the chunk the chip writes
// into); what the chip changes is counted as it writes. An idle lap stores
// nothing, so its check copies and compares no RAM.
//
// The lap's time must repeat too: the state compared includes what decides
// the next lap's cycles (where the flash fetches stand), and no waiting may
// have been passed over inside the lap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bus.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::waits {

// The values of the core's registers that decide how its code goes on: the
// general registers, SP, LR, the program status and PRIMASK of an ARMv6-M
// core (the core says which is which).
inline constexpr std::size_t kCoreStateWords = 17;
using CoreState = std::array<std::uint32_t, kCoreStateWords>;

class IdleLoop {
 public:
  // The core, as the check needs it.
  class Core {
   public:
    virtual CoreState core_state() const = 0;
    // What decides the cycles of the code to come (where the flash's
    // fetches stand): a lap must begin under the same to take as long.
    virtual std::uint64_t timing() const = 0;

   protected:
    ~Core() = default;
  };

  // `ram` is the chip's RAM as the core sees it; `bus` answers what a
  // register holds without side effects, and whether it changes unprompted.
  IdleLoop(const Core& core, const std::vector<std::uint8_t>& ram, const sim::Scheduler& scheduler,
           const sim::Bus& bus)
      : core_(core),
        ram_(ram),
        scheduler_(scheduler),
        bus_(bus),
        ram_at_watch_storage_(ram.size() + kPage),
        ram_at_watch_(place_copy(ram_at_watch_storage_, ram.data())),
        saved_((ram.size() + kChunk - 1) / kChunk) {}

  enum class Verdict {
    Runs,   // the core does work (or it is too early to tell)
    Idles,  // the laps to come are lap() again until an event: the caller
            // may pass whole laps of them, and says jumped()
  };

  // At the start of the block at `address`, with `instructions` retired so
  // far at `cycle` and `skipped` cycles jumped over in all. Most blocks are
  // neither the watched one nor the end of a quiet stretch: they cost two
  // comparisons here, inline in the core's block hook.
  Verdict idling_at(std::uint32_t address, std::uint64_t instructions, std::uint64_t cycle,
                    std::uint64_t skipped) {
    if (watch_ == address || (watch_ == kNoWatch && instructions - quiet_since_ >= quiet_stretch_))
      return check_at(address, instructions, cycle, skipped);
    if (watch_ != kNoWatch && instructions - watch_armed_at_ > kLapLimit) {
      restart(instructions);  // the watched block did not come back soon
    }
    return Verdict::Runs;
  }
  // The lap that idled: its cycles.
  std::uint64_t lap_cycles() const { return idle_lap_cycles_; }
  // Time jumped over whole laps of the loop, `cycles` in all: the next lap
  // starts here.
  void jumped(std::uint64_t cycles);

  // A register access by the core (a write whose value changes the register
  // spoils the lap: the loop does work; so does a read of a register that
  // changes unprompted: the loop may be counting time).
  void access(std::uint32_t address, std::uint32_t value, bool write);
  // RAM may change now: a block with a store instruction is about to run
  // (it may write anywhere in RAM). Nothing but such a block and the chip's
  // writes below changes RAM.
  void before_stores() {
    if (watch_ != kNoWatch && !all_saved_) save_all();
  }
  // The chip (DMA, an exception frame, the host) writes `size` bytes at
  // `offset` into RAM: before and after the write.
  void before_chip_write(std::size_t offset, std::size_t size) {
    if (watch_ == kNoWatch || all_saved_ || size == 0) return;
    save_chunks(offset / kChunk, (offset + size - 1) / kChunk + 1);
    bytes_changed_ -= changed_bytes(offset, size);
  }
  void after_chip_write(std::size_t offset, std::size_t size) {
    if (watch_ == kNoWatch || all_saved_ || size == 0) return;
    bytes_changed_ += changed_bytes(offset, size);
  }

  // Exception entry and return: other code runs now. Where a jump lands does
  // not depend on how soon the loop is found, only the speed does: soon
  // after a return (the interrupted code was most often waiting; a few
  // instructions on, the state taken is the loop's own and not the rest of
  // the block the interrupt cut), late in a handler (handlers poll, which
  // the poll detector finds, and end; a look in each cost more than it
  // found). Measured: the emulated meter session ran 3 % fewer host
  // instructions than looking at once after a return and after 64
  // instructions in a handler, 11 % fewer than after 64 and 64.
  void entered_handler(std::uint64_t instructions) { new_context(instructions, kStretchInHandler); }
  void returned_from_handler(std::uint64_t instructions) {
    new_context(instructions, kStretchAfterReturn);
  }
  // A polling wait in the loop was passed over (poll.hpp): the loop's
  // waiting is found there; the check looks again after a stretch.
  void poll_passed(std::uint64_t instructions) {
    restart(instructions);
    quiet_stretch_ = kQuietStretch;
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
  static constexpr std::uint32_t kNoWatch = 0xFFFFFFFF;
  // Instructions without an exception before the check looks (after it
  // failed kRetries times in a row: kBusyStretch), and the longest lap it
  // watches.
  static constexpr std::uint64_t kQuietStretch = 64, kBusyStretch = 4096;
  static constexpr std::uint64_t kStretchInHandler = 4096, kStretchAfterReturn = 8;
  void new_context(std::uint64_t instructions, std::uint64_t stretch) {
    restart(instructions);
    quiet_stretch_ = stretch;
    misses_ = 0;
  }
  static constexpr int kRetries = 4;
  static constexpr std::uint64_t kLapLimit = 4096;
  // Register accesses a lap may make.
  static constexpr std::size_t kLapAccesses = 32;

  Verdict check_at(std::uint32_t address, std::uint64_t instructions, std::uint64_t cycle,
                   std::uint64_t skipped);
  Verdict check(std::uint32_t address);
  // The watch armed at `address` with the core's registers `regs`.
  void watch_from(const CoreState& regs, std::uint32_t address);
  // A lap begins now.
  void lap_begins();
  // The lap did work: the watch ends, to look again after a stretch.
  void missed(std::uint64_t instructions);

  const Core& core_;
  const std::vector<std::uint8_t>& ram_;
  const sim::Scheduler& scheduler_;
  const sim::Bus& bus_;

  std::uint64_t quiet_since_ = 0;
  std::uint64_t watch_armed_at_ = 0;
  std::uint32_t watch_ = kNoWatch;  // the block whose state was taken
  CoreState regs_{};
  std::uint64_t timing_ = 0;
  // RAM as it was when the state was taken, copied a chunk at a time just
  // before the chunk may change. While only the chip writes RAM, the bytes it
  // left different from that state are counted as it writes: an idle lap
  // (it stores nothing) costs no copy of RAM and no compare. Once a block
  // that stores has run, all of RAM is copied, and compared at the check.
  static constexpr std::size_t kChunk = 64;
  void save_all();
  void save_chunks(std::size_t first, std::size_t end);
  void copy_chunk(std::size_t chunk);
  void forget_saved();
  std::size_t changed_bytes(std::size_t offset, std::size_t size) const;
  bool ram_as_at_watch() const;
  // The copy sits half a page away from RAM, modulo the page: a copy whose
  // destination lies a few bytes past its source modulo 4 KiB (where the
  // heap happened to put the two buffers) made the whole-RAM copy, a string
  // move, many times slower on this host (2.8 us instead of 0.16 us).
  static constexpr std::size_t kPage = 4096;
  static std::uint8_t* place_copy(std::vector<std::uint8_t>& storage, const std::uint8_t* ram) {
    const auto from = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(ram) + kPage / 2;
    return storage.data() + ((target - from) % kPage);
  }
  std::vector<std::uint8_t> ram_at_watch_storage_;
  std::uint8_t* ram_at_watch_;
  bool all_saved_ = false;
  std::vector<std::uint8_t> saved_;        // per chunk: copied into ram_at_watch_
  std::vector<std::size_t> saved_chunks_;  // which, unless all_saved_
  std::size_t bytes_changed_ = 0;          // by the chip, unless all_saved_
  std::vector<Access> lap_, previous_lap_;
  // Too many accesses, a write that changed a register or a read of one that
  // changes unprompted.
  bool lap_spoilt_ = false;
  bool have_previous_lap_ = false;
  // When the lap began: the events run, the core's count and time, and the
  // cycles skipped so far.
  std::uint64_t lap_events_ = 0;
  std::uint64_t lap_instructions_ = 0, lap_cycle_ = 0, lap_skipped_ = 0;
  // Where the core stands at the check under way.
  std::uint64_t instructions_ = 0, cycle_ = 0, skipped_ = 0, timing_now_ = 0;
  std::uint64_t idle_lap_cycles_ = 0;
  std::uint64_t quiet_stretch_ = kQuietStretch;
  int misses_ = 0;
  std::uint64_t cycles_ = 0;
};

}  // namespace g0lab::waits

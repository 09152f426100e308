// Address decoding of the simulated chip: a chip address goes to the model that
// owns it, as (peripheral, offset). Shared by the native register proxy and the
// emulator's memory-mapped I/O. It does no timing; the board adds that.
//
// Two rules of the chip are the bus's to check, because they are about an
// access, not about a register: a peripheral's registers can be accessed only
// while its clock is on, and not within two core cycles of the write that
// turned the clock on (the reference manual's delay after a peripheral clock
// enable). And a range may answer every access with a bus error: the core
// takes a HardFault then, and its runner (native or emulated) does what the
// core does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/peripheral.hpp"

namespace g0lab::sim {

class Scheduler;

// A peripheral's bus clock as the RCC keeps it: whether it is on, and, for
// the delay after it was turned on, when that happened.
struct ClockGate {
  bool on = false;
  // Set when the enable bit rose; cleared by the bus at the first access
  // that finds the clock running.
  bool settling = false;
  // The clock runs from this reference cycle on ...
  std::uint64_t ready_at = 0;
  // ... or from the second core access after the enabling one, whichever
  // comes first: the core's time may be coarser than an instruction (the
  // emulated core charges a whole translated block at its start), but a
  // load or store over the bus takes at least two core cycles on this core,
  // so an access between the enabling write and the peripheral's first one
  // (the manual's read-back of the enable register) always covers the delay.
  std::uint64_t enabling_access = 0;
};

class Bus {
 public:
  using FaultReporter = std::function<void(const std::string&)>;

  explicit Bus(FaultReporter report) : report_(std::move(report)) {}

  // The time the clock-enable delay is measured in (without one, the delay
  // is not checked).
  void set_scheduler(const Scheduler& scheduler) { scheduler_ = &scheduler; }

  // `gate`, when given, is the peripheral's bus clock (kept by the RCC); an
  // access while it is off, or too soon after it came on, is a fault of the
  // firmware (the chip ignores it). A block mapped at a base already mapped
  // replaces the one there.
  void map(std::uint32_t base, std::uint32_t size, Peripheral& p, ClockGate* gate = nullptr);
  // A range that answers every access with a bus error; `name` says what it
  // is in the reports.
  void map_bus_error(std::uint32_t base, std::uint32_t size, std::string name);

  // What the core gets for a load.
  struct Answer {
    std::uint32_t value;
    bool bus_error;
  };
  // An access of the core (counted for the clock-enable delay). A bus error
  // is not a fault of the bus: the core's runner decides what it means.
  Answer core_read32(std::uint32_t address) {
    ++core_accesses_;
    const Region* r = checked(address, "read");
    if (r == nullptr) return {0, false};
    if (r->peripheral == nullptr) return {0, true};
    return {r->peripheral->read(address - r->base), false};
  }
  // False on a bus error.
  bool core_write32(std::uint32_t address, std::uint32_t value) {
    ++core_accesses_;
    const Region* r = checked(address, "write");
    if (r == nullptr) return true;
    if (r->peripheral == nullptr) return false;
    r->peripheral->write(address - r->base, value);
    return true;
  }
  // An access of another master (the DMA): a bus error is a fault.
  std::uint32_t read32(std::uint32_t address);
  void write32(std::uint32_t address, std::uint32_t value);

  std::uint32_t peek32(std::uint32_t address) const;
  bool owns(std::uint32_t address) const { return find(address) != nullptr; }
  // Whether the core's runner must be ready for bus errors.
  bool has_bus_error_ranges() const;
  // The name of the range a bus error came from.
  std::string bus_error_range(std::uint32_t address) const;

  // Core accesses so far; the RCC notes it at a clock's enabling write.
  const std::uint64_t& core_accesses() const { return core_accesses_; }
  // Peripheral::changes_unprompted for the register at `address`.
  bool changes_unprompted(std::uint32_t address) const {
    const Region* r = find(address);
    return r != nullptr && r->peripheral != nullptr &&
           r->peripheral->changes_unprompted(address - r->base);
  }

 private:
  struct Region {
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* peripheral;  // null: a range that answers with a bus error
    ClockGate* gate;
    std::string name;  // of a bus-error range
  };
  // The region found last for an address's 1 KiB block is tried first:
  // every model's registers lie in blocks of their own (one per 1 KiB on the
  // peripheral buses), and a handler's accesses go back and forth between a
  // few models (a timer, the interrupt controller, the line).
  static constexpr std::size_t kRecent = 64;
  static constexpr unsigned kBlockShift = 10;
  const Region* find(std::uint32_t address) const {
    const Region* r = recent_[(address >> kBlockShift) % kRecent];
    if (r != nullptr && address - r->base < r->size) return r;
    return search(address);
  }
  const Region* search(std::uint32_t address) const;
  void add(Region region);
  // The region of an access the chip carries out, or null after reporting
  // why it does not.
  const Region* checked(std::uint32_t address, const char* what) {
    if (!(address & 3u)) {
      const Region* r = find(address);
      if (r != nullptr && (r->gate == nullptr || (r->gate->on && !r->gate->settling))) return r;
      if (r != nullptr && r->gate->on && clock_settled(*r->gate)) return r;
    }
    return refused(address, what);
  }
  bool clock_settled(ClockGate& gate) const;
  const Region* refused(std::uint32_t address, const char* what);

  FaultReporter report_;
  const Scheduler* scheduler_ = nullptr;
  std::uint64_t core_accesses_ = 0;
  std::vector<Region> regions_;
  mutable std::array<const Region*, kRecent> recent_{};
};

}  // namespace g0lab::sim

// Address decoding of the simulated chip: a chip address goes to the model that
// owns it, as (peripheral, offset). Shared by the native register proxy and the
// emulator's memory-mapped I/O. It does no timing; the board adds that.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/peripheral.hpp"

namespace g0lab::sim {

class Bus {
 public:
  using FaultReporter = std::function<void(const std::string&)>;

  explicit Bus(FaultReporter report) : report_(std::move(report)) {}

  // `clock_on`, when given, is the flag (kept by the RCC) that says whether
  // the peripheral's bus clock is on; an access while it is off is a fault of
  // the firmware (the chip ignores it).
  void map(std::uint32_t base, std::uint32_t size, Peripheral& p, const bool* clock_on = nullptr);

  std::uint32_t read32(std::uint32_t address) {
    const Region* r = checked(address, "read");
    return r ? r->peripheral->read(address - r->base) : 0;
  }
  void write32(std::uint32_t address, std::uint32_t value) {
    if (const Region* r = checked(address, "write")) r->peripheral->write(address - r->base, value);
  }
  std::uint32_t peek32(std::uint32_t address) const;
  bool owns(std::uint32_t address) const { return find(address) != nullptr; }
  // Peripheral::changes_unprompted for the register at `address`.
  bool changes_unprompted(std::uint32_t address) const {
    const Region* r = find(address);
    return r != nullptr && r->peripheral->changes_unprompted(address - r->base);
  }

 private:
  struct Region {
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* peripheral;
    const bool* clock_on;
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
  // The region of an access the chip carries out, or null after reporting
  // why it does not.
  const Region* checked(std::uint32_t address, const char* what) {
    if (!(address & 3u)) {
      const Region* r = find(address);
      if (r != nullptr && (r->clock_on == nullptr || *r->clock_on)) return r;
    }
    return refused(address, what);
  }
  const Region* refused(std::uint32_t address, const char* what);

  FaultReporter report_;
  std::vector<Region> regions_;
  mutable std::array<const Region*, kRecent> recent_{};
};

}  // namespace g0lab::sim

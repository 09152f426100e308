// The flash interface registers: what the core sees of the flash memory's
// timing. Only ACR matters to the simulated chip (the wait states the clock
// tree is checked against); the programming registers are plain storage,
// because the firmware never programs its own flash.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class FlashInterface : public RegisterMapped<FlashInterface> {
 public:
  static constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x08, kOptkeyr = 0x0C, kSr = 0x10, kCr = 0x14;
  // ACR: the wait states, the prefetch, the instruction cache and its reset,
  // the main flash's empty flag and the debugger's enable.
  static constexpr Field<> kAcrLatency{0, 3};
  static constexpr unsigned kMaxLatency = 2;  // 3..7 are reserved
  static constexpr std::uint32_t kAcrPrften = 1u << 8, kAcrIcen = 1u << 9, kAcrIcrst = 1u << 11,
                                 kAcrEmpty = 1u << 16, kAcrDbgSwen = 1u << 18;
  // ACR bit 10 is no field on this chip, but resets to 1 and keeps it.
  static constexpr std::uint32_t kAcrBit10 = 1u << 10;
  static constexpr std::uint32_t kCrOptlock = 1u << 30, kCrLock = 1u << 31;

  FlashInterface();

  std::string_view name() const override { return "FLASH"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Wait states selected in ACR.LATENCY (the reserved values are reported by
  // the RCC's latency check).
  unsigned latency() const { return kAcrLatency.of(regs_[kAcr]); }
  // The wait states the flash is known to run with. The manual gives no time
  // for a change of LATENCY, only that the new value is in effect once it
  // reads back: a higher value counts from the first read of ACR after the
  // write (which shows it), not before; a lower one at once.
  unsigned effective_latency() const { return effective_latency_; }
  bool prefetch_enabled() const { return (regs_[kAcr] & kAcrPrften) != 0; }
  bool icache_enabled() const { return (regs_[kAcr] & kAcrIcen) != 0; }

  // Called after every ACR write (the board checks the clock tree then).
  void set_write_listener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  static RegisterFile<FlashInterface>::Table register_table();

  std::function<void()> listener_;
  unsigned effective_latency_ = 0;
};

}  // namespace g0lab::sim

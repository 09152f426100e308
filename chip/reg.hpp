// One register type for both worlds.
//
// On the chip a register is a volatile 32-bit word at its address. In the native
// build the same struct layout is kept, but each slot is a 4-byte proxy whose
// address is the chip address of the register: reads and writes (including
// compound assignments) go to the simulated bus, which owns the register's state.
// The proxy's own storage is never read or written.
#pragma once

#include <cstdint>

#if defined(G0LAB_TARGET)

using reg32_t = volatile std::uint32_t;

#else

namespace g0lab::chipbus {
// Implemented by the simulated chip (sim/). Each access costs CPU time and may
// deliver interrupts before it returns, as an access on the chip can be
// preempted right after it completes. `caller` is the return address of the
// firmware function that reads: with the place of the call itself it tells
// the bench where in the firmware a read is, so that a loop polling one
// register is not mistaken for straight code reading it a few times.
std::uint32_t read32(std::uint32_t address, const void* caller);
void write32(std::uint32_t address, std::uint32_t value);
// One no-operation instruction: costs one CPU cycle of simulated time.
void nop();
// PRIMASK: while set, no interrupt is taken (cpsid i / cpsie i on the chip).
void set_primask(bool masked);
// An access a bus error may answer (chip/bus_probe.hpp): false when one did.
bool probe_read32(std::uint32_t address, std::uint32_t& value);
bool probe_write32(std::uint32_t address, std::uint32_t value);
}  // namespace g0lab::chipbus

class reg32_t {
 public:
  reg32_t() = delete;
  reg32_t(const reg32_t&) = delete;

  // Inlined even unoptimised, so that the return address below is that of
  // the firmware function making the read.
  [[gnu::always_inline]] operator std::uint32_t() const {
    return g0lab::chipbus::read32(address(), __builtin_return_address(0));
  }

  reg32_t& operator=(std::uint32_t value) {
    g0lab::chipbus::write32(address(), value);
    return *this;
  }
  reg32_t& operator=(const reg32_t& other) { return *this = static_cast<std::uint32_t>(other); }
  reg32_t& operator|=(std::uint32_t v) { return *this = static_cast<std::uint32_t>(*this) | v; }
  reg32_t& operator&=(std::uint32_t v) { return *this = static_cast<std::uint32_t>(*this) & v; }
  reg32_t& operator^=(std::uint32_t v) { return *this = static_cast<std::uint32_t>(*this) ^ v; }
  reg32_t& operator+=(std::uint32_t v) { return *this = static_cast<std::uint32_t>(*this) + v; }
  reg32_t& operator-=(std::uint32_t v) { return *this = static_cast<std::uint32_t>(*this) - v; }

 private:
  std::uint32_t address() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
  }
  std::uint32_t unused_storage_;
};

static_assert(sizeof(reg32_t) == 4, "a register slot is one 32-bit word");

#endif

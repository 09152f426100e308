// Accesses that a bus error may answer without ending the program, for
// finding out at start-up whether a block the chip may lack is there (TIM2 on
// the G030, whose reference manual marks the range reserved without saying
// whether an access there reads zero or is a bus error).
//
// On the chip a bus error makes the core take a HardFault, with the faulting
// load or store as the stacked return address. The HardFault handler checks
// that address: when it is the probe's own access, it resumes after it and
// the probe reports no answer; any other HardFault ends in the endless loop
// (HardFault_Loop). Natively the simulated bus gives its answer directly.
#pragma once

#include <cstdint>

#include "chip/reg.hpp"

#if defined(G0LAB_TARGET)
extern "C" {
// 1 when the bus answered (and *value holds the word read), 0 after a bus
// error.
std::uint32_t g0lab_probe_read32(std::uint32_t address, std::uint32_t* value);
std::uint32_t g0lab_probe_write32(std::uint32_t address, std::uint32_t value);
}

inline bool ProbeRead32(std::uint32_t address, std::uint32_t& value) {
  return g0lab_probe_read32(address, &value) != 0;
}
inline bool ProbeWrite32(std::uint32_t address, std::uint32_t value) {
  return g0lab_probe_write32(address, value) != 0;
}
#else
inline bool ProbeRead32(std::uint32_t address, std::uint32_t& value) {
  return g0lab::chipbus::probe_read32(address, value);
}
inline bool ProbeWrite32(std::uint32_t address, std::uint32_t value) {
  return g0lab::chipbus::probe_write32(address, value);
}
#endif

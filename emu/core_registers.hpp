// Several of the emulated core's registers read or written in one call to the
// emulator (each call crosses into the emulator and looks the register up).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "emu/unicorn_library.hpp"
#include "waits/idle_loop.hpp"

namespace g0lab::emu {

// The registers of a waits::CoreState: every register an instruction of
// thread or handler code may use or change (the general registers, SP, LR,
// the program status and PRIMASK). Two points of a loop with these equal (and
// the same memory) go on alike.
inline constexpr std::array<int, waits::kCoreStateWords> kCodeStateRegIds = {
    UC_ARM_REG_R0,   UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
    UC_ARM_REG_R5,   UC_ARM_REG_R6,     UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
    UC_ARM_REG_R10,  UC_ARM_REG_R11,    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
    UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};

template <std::size_t N>
std::array<std::uint32_t, N> read_core_registers(uc_struct* uc, const std::array<int, N>& ids) {
  std::array<std::uint32_t, N> values{};
  std::array<void*, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = &values[i];
  std::array<int, N> regs = ids;  // the emulator takes the list as non-const
  unicorn().reg_read_batch(uc, regs.data(), out.data(), static_cast<int>(N));
  return values;
}

// Writes `count` of `ids` (all by default), in their order: a later write sees
// the effect of an earlier one (XPSR before APSR_NZCV, see exceptions.cpp).
template <std::size_t N>
void write_core_registers(uc_struct* uc, const std::array<int, N>& ids,
                          const std::array<std::uint32_t, N>& values, std::size_t count = N) {
  std::array<const void*, N> in{};
  for (std::size_t i = 0; i < N; ++i) in[i] = &values[i];
  std::array<int, N> regs = ids;
  unicorn().reg_write_batch(uc, regs.data(), const_cast<void* const*>(in.data()),
                            static_cast<int>(count));
}

}  // namespace g0lab::emu

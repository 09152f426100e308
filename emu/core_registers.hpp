// Several of the emulated core's registers read in one call to the emulator.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace g0lab::emu {

template <std::size_t N>
std::array<std::uint32_t, N> read_core_registers(uc_struct* uc, const std::array<int, N>& ids) {
  std::array<std::uint32_t, N> values{};
  std::array<void*, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = &values[i];
  std::array<int, N> regs = ids;  // the emulator takes the list as non-const
  uc_reg_read_batch(uc, regs.data(), out.data(), static_cast<int>(N));
  return values;
}

}  // namespace g0lab::emu

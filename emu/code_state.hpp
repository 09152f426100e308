// The values of the core's registers that decide how the code running on it
// goes on (the list of them is kCodeStateRegIds, emu/core_registers.hpp).
// Apart from the emulator's headers, for the models that keep such a state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace g0lab::emu {

inline constexpr std::size_t kCodeStateRegs = 17;
using CodeState = std::array<std::uint32_t, kCodeStateRegs>;

}  // namespace g0lab::emu

// The test block at the start of the peripheral window (0x40000000) through
// which the emulator's tests and their image (image.cpp) talk: the offsets of
// its registers, for both sides.
#pragma once

#include <cstdint>

namespace g0lab::emu_test_block {

inline constexpr std::uint32_t kBase = 0x40000000;
inline constexpr std::uint32_t kScenario = 0x00;  // read: what to do
inline constexpr std::uint32_t kLevel = 0x04;     // write: interrupt line levels, one bit a line
inline constexpr std::uint32_t kMark = 0x08;      // write: the test stamps the time
inline constexpr std::uint32_t kFlag = 0x0C;      // read: set by an event of the test
inline constexpr std::uint32_t kArg = 0x10;       // read: the scenario's argument

}  // namespace g0lab::emu_test_block

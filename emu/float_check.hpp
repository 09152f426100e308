// The C library check: the image's own snprintf, run in the emulator, against
// this machine's C library, for the formats the firmware prints floats with.
#pragma once

#include <string>
#include <vector>

namespace g0lab::emu {

// Formats many float values (every 12-bit code's voltage code / 4095 * 3.3,
// halfway and boundary cases, zeros, large and special values) with "%.4f" and
// "%.2f", each widened to double as a vararg (or passed as float bits when the
// image links the float-only printf), and returns one line per difference;
// empty means every output matched. A problem with the image itself (no
// snprintf, a fault) is returned as a difference too.
std::vector<std::string> compare_float_formatting(const std::string& elf_path);

}  // namespace g0lab::emu

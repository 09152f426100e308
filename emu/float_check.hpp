// The float formatting check: the image's own number formatter
// (g0lab_format_fixed, which the firmware prints every float with), run in
// the emulator, against this machine's C library.
#pragma once

#include <string>
#include <vector>

namespace g0lab::emu {

// Formats many float values (every 12-bit code's voltage code / 4095 * 3.3,
// halfway and boundary cases, zeros, large and special values) with 4 and 2
// decimals in the image and compares each with the host's "%.4f" / "%.2f" of
// the float widened to double; returns one line per difference (text or
// returned length); empty means every output matched. A problem with the
// image itself (no g0lab_format_fixed, a fault) is returned as a difference.
std::vector<std::string> compare_float_formatting(const std::string& elf_path);

}  // namespace g0lab::emu

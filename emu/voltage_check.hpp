// The voltage text check: the image's own voltage formatter (TextWriter::
// PutVolts, which prints every voltage the device sends), run in the
// emulator, against this machine's C library printing the voltmeter's value
// as a float.
#pragma once

#include <string>
#include <vector>

namespace g0lab::emu {

// For every 12-bit code, the image's text with 2 and 4 decimals against the
// host's "%.2f" / "%.4f" of the voltmeter's float code / 4095 x 3.3 (single
// precision quotient, double product, back to single); returns one line per
// difference; empty means every text matched. A problem with the image itself
// (no formatter, a fault) is returned as a difference.
std::vector<std::string> compare_voltage_texts(const std::string& elf_path);

}  // namespace g0lab::emu

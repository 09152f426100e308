// The native firmware's power-on state, many times in one process.
//
// On the chip a reset reloads the initialised data and zeroes the rest of
// RAM. The programs that run the native firmware once per input (the fuzzer,
// the replay of its corpus) link the firmware and the native device with
// their writable sections renamed by scripts/gather-firmware-ram into
// g0lab_fw_data and g0lab_fw_bss, which fails the build if any writable
// section escapes them. power_on() copies both as they are before the first
// run, and puts that image back before every later one: every global of the
// firmware, and the native device's own bookkeeping (at most one device at a
// time), is as in a fresh process, without a list of names that could miss
// one.
#pragma once

#include <cstddef>

namespace g0lab::fuzz {

// Call with no device alive, before each make_native_device().
void firmware_power_on();

// Bytes restored on each power-on (both sections).
std::size_t firmware_ram_bytes();

}  // namespace g0lab::fuzz

// The device a benchmark program runs: the native one, or the target image
// in the CPU emulator when the path of an image is given.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "native/native_device.hpp"
#include "sim/device.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::bench {

// Null (after saying why, as `program`) when an image is asked for and this
// build has no emulator.
inline std::unique_ptr<sim::Device> make_device(const std::string& elf,
                                                [[maybe_unused]] const char* program) {
  if (elf.empty()) return native::make_native_device();
#if defined(G0LAB_HAVE_EMULATOR)
  return emu::make_emulated_device(elf);
#else
  std::fprintf(stderr, "%s: built without the emulator\n", program);
  return nullptr;
#endif
}

}  // namespace g0lab::bench

// The native device: the firmware compiled for this machine, running on the
// simulated chip (sim/). It is a sim::Device like the emulated one, so every
// scenario runs unchanged on either.
#pragma once

#include <memory>

#include "sim/device.hpp"

namespace g0lab::native {

// There is at most one per process, because it is the firmware's own globals
// in this process: a fresh process is its power-on reset.
std::unique_ptr<sim::Device> make_native_device();

}  // namespace g0lab::native

// The simulated bench as the options ask for it: the native or the emulated
// device, what sits at TIM2's address, the signals on the scope's channels
// and the meter's input, the bring-up check's jumpers; and the warnings about
// what the converter will not measure as given.
#pragma once

#include <memory>
#include <string>

#include "host/lib/sim_options.hpp"
#include "sim/device.hpp"

namespace g0lab::simulator {

// The device the options name, or nullptr with `error` (a usage error).
std::unique_ptr<sim::Device> make_device(const host::SimOptions& options, std::string& error);

// Its chip's fitting and rules, its inputs and jumpers. Chip faults are
// reported on standard error as they happen.
void set_up_bench(sim::Device& device, const host::SimOptions& options);

// Signals the converter clips, source resistances beyond its datasheet.
void warn_about_inputs(const host::SimOptions& options);

}  // namespace g0lab::simulator

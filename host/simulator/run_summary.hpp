// The --summary file: at the run's end, the output pins and the generators'
// timers as JSON, measured over the second half of the time after the last
// byte the host sent (when the settings it sent have taken effect).
#pragma once

#include <string>

#include "sim/device.hpp"

namespace g0lab::simulator {

// False when the file cannot be written.
bool write_summary(const std::string& path, sim::Device& device);

}  // namespace g0lab::simulator

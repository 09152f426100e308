// The soak's report: how many commands of each kind the host sent, how many
// messages of each kind were checked, the answers' delays, the process's
// memory over the run, and the verdict.
#pragma once

#include "bench/soak_driver.hpp"
#include "sim/device.hpp"

namespace g0lab::soak {

// Prints the report of `driver`'s run on `device` (which took `wall_seconds`)
// to standard output.
void print_report(sim::Device& device, const SoakDriver& driver, double wall_seconds, int failures);

}  // namespace g0lab::soak

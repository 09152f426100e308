// Checks of option values as they are typed, for CLI11: each says what the
// host library's check says of the value (the Python module and g0lab-sim
// refuse the same values in the same words), and shows in --help as the
// name of what it takes. CLI11's own number ranges print the largest double
// in full.
#pragma once

#include <CLI/CLI.hpp>

namespace g0lab::cli {

// A number of seconds above 0: --timeout, --seconds.
CLI::Validator seconds_above_zero();
// A whole number of at least `low`: --readings.
CLI::Validator whole_number_from(long long low);
// The frames of one capture, 1..100000: --frames.
CLI::Validator frame_count();
// A scope channel, 1..3: --channels; a generator, 1 or 2. A text that is no
// whole number is left to the conversion, which refuses it.
CLI::Validator scope_channel();
CLI::Validator generator_number();
// auto, rising or falling: --trigger.
CLI::Validator trigger_name();

// The simulated instrument's inputs, as g0lab-sim reads them: a signal on a
// scope channel, the meter's input, a channel's source resistance, the
// noise, a target image for the emulator.
CLI::Validator simulator_signal();
CLI::Validator simulator_meter_input();
CLI::Validator simulator_impedance();
CLI::Validator simulator_noise();
CLI::Validator emulated_image();

}  // namespace g0lab::cli

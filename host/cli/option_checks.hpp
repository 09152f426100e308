// Checks of option values as they are typed, for CLI11: each says what it
// expected and what it got, in words (CLI11's own number ranges print the
// largest double in full).
#pragma once

#include <CLI/CLI.hpp>

namespace g0lab::cli {

// A number of seconds above 0: --timeout, --seconds, --for.
CLI::Validator seconds_above_zero();
// A number of volts, 0 or more: --noise.
CLI::Validator volts_at_least_zero();
// A whole number of at least `low`: --readings, --frames.
CLI::Validator whole_number_from(long long low);
// A scope channel, 1..3: --channels (a text that is no whole number is left
// to the conversion, which refuses it).
CLI::Validator scope_channel();
// auto, rising or falling: --trigger.
CLI::Validator trigger_name();

}  // namespace g0lab::cli

// g0lab-sim's command line: its options (on CLI11) read into SimOptions, and
// its --help. Parsing never exits or prints: a bad argument gives an error
// text, and the program prints it and exits with code 2.
#pragma once

#include <string>
#include <vector>

#include "host/lib/sim_options.hpp"

namespace g0lab::host {

struct ParsedOptions {
  SimOptions options;
  std::string error;  // empty when the arguments are good
  bool ok() const { return error.empty(); }
};

// `args` without the program name. Options take their value as the next
// argument or after "=" ("--for 2" and "--for=2"); given twice, the later
// one counts (--send, --impedance: each one).
ParsedOptions parse_sim_options(const std::vector<std::string>& args);
ParsedOptions parse_sim_options(int argc, char** argv);

std::string sim_usage();

}  // namespace g0lab::host

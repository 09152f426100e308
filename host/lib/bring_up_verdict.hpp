// The bring-up check's table: per item what was expected, what was measured,
// pass or fail, and for a failure the likeliest cause, read from the pattern
// of what the jumpered net showed (a missing jumper, a chip without TIM2, a
// wrong line speed).
#pragma once

#include <string>
#include <vector>

#include "host/lib/bring_up_check.hpp"

namespace g0lab::host {

struct CheckLine {
  std::string item;
  std::string expected;
  std::string measured;
  bool pass = false;
  std::string cause;  // for a failure
};

std::vector<CheckLine> bring_up_verdict(const BringUpObservations& seen);

// The table for people, columns aligned, and a last line with the count.
std::string bring_up_table(const std::vector<CheckLine>& lines);

// The jumpers, for the table's heading and the --help.
std::string bring_up_wiring();

}  // namespace g0lab::host

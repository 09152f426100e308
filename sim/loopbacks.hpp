// The bring-up check's three jumper wires on the simulated bench, as a person
// wires a board: generator 2's pin (PB9, pin 2) to the meter input (PA15,
// pin 19), PA15 to channel 1 (PA13, pin 18, beside it) and PB9 to channel 2
// (PB7, pin 1, beside it). The four pins are one net: whichever generator
// drives it, the meter (while TIM2 is the meter) and both channels see it.
#pragma once

#include "sim/board.hpp"

namespace g0lab::sim {

// The net's voltage when a generator drives it high: the supply.
inline constexpr double kLoopbackHighVolts = 3.3;

void wire_check_loopbacks(Board& board);

}  // namespace g0lab::sim

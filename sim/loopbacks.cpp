#include "sim/loopbacks.hpp"

#include "sim/bench_wiring.hpp"

namespace g0lab::sim {

void wire_check_loopbacks(Board& board) {
  Pins& pins = board.pins();
  // The meter's input follows generator 2 whenever TIM2 listens (then PA15
  // drives nothing).
  pins.set_meter_input(DigitalSource::jumper("PB9"));
  // Only one generator drives the net at a time in the check; an output that
  // is off reads low here (on the chip it lets go of the pin).
  auto net = [&pins](std::uint64_t cycle) {
    return pins.level("PA15", cycle) || pins.level("PB9", cycle);
  };
  for (int channel : {1, 2})
    board.analog().set(wiring::analog_input(channel),
                       AnalogSource::digital(net, 0.0, kLoopbackHighVolts));
}

}  // namespace g0lab::sim

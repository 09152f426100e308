// How the bench is wired to the chip's pins, on the analog side: the three
// signals the instrument measures (scope and voltmeter channels 1, 2, 3) and
// so the converter inputs that see them. The firmware selects the same
// inputs from its own table; the board, g0lab-sim and the tests take them
// from here.
#pragma once

#include "sim/gpio.hpp"

namespace g0lab::sim::wiring {

struct PinRef {
  char port;
  int pin;
};

inline constexpr int kAnalogChannels = 3;
// Channel 1 on PA13 (also the debug port's SWDIO), 2 on PB7, 3 on PA0.
inline constexpr PinRef kAnalogChannelPins[kAnalogChannels] = {{'A', 13}, {'B', 7}, {'A', 0}};

// The converter input of analog channel `channel` (1..3).
constexpr int analog_input(int channel) {
  const PinRef p = kAnalogChannelPins[channel - 1];
  return Gpio::adc_input(p.port, p.pin);
}

}  // namespace g0lab::sim::wiring

// The converter's sample-and-hold: while an input is sampled, its switch
// connects the input's pin to the sampling capacitor, and both settle towards
// the source's voltage through the source's resistance and the switch's; when
// the switch opens the capacitor keeps what it reached, for the conversion
// and as the starting point of the next sample, whichever input that is.
//
//   source --R_source--+--R_switch--+
//                      |            |
//                    C_pin        C_hold
//
// So a short sampling time on a high-impedance source reads low or high
// (the capacitor did not get there), and with several inputs each one carries
// some of the previous one's level: the cross-talk a board shows.
//
// The datasheet gives C_hold (5 pF) and, per sampling time, the largest
// source resistance the converter reads correctly at 12 bits, but neither the
// switch's resistance nor the pin's capacitance. Both are fitted to that
// table: "read correctly" taken as within half a code of the source after a
// full-scale step, the fit puts every entry from 7.5 to 79.5 cycles within
// 10 % of the datasheet's figure (and 1.5 cycles at its 50 ohms); at 3.5
// cycles the model allows 980 ohms where the datasheet gives 680. With the
// capacitor alone (no pin), no switch resistance reproduces the table: it
// grows 22 ohms per nanosecond of sampling where the datasheet's grows 15.
#pragma once

#include <array>
#include <cstdint>

namespace g0lab::sim {

class SampleAndHold {
 public:
  static constexpr double kHoldFarads = 5e-12;   // C_hold (CADC), datasheet typical
  static constexpr double kSwitchOhms = 900.0;   // R_switch (RADC), fitted
  static constexpr double kPinFarads = 3.3e-12;  // C_pin, fitted with R_switch
  static constexpr int kInputs = 19;

  // What drives an input while it is sampled.
  struct Source {
    double volts = 0.0;  // the source's (open-circuit) voltage
    double ohms = 0.0;   // its resistance
    bool pin = true;     // false: an internal channel, reached without a pin
  };

  // Samples `input` over [start, end] (64 MHz reference cycles): the switch
  // closes at `start` and opens at `end`. Returns the capacitor's voltage then.
  double sample(int input, const Source& source, std::uint64_t start, std::uint64_t end);

  // How far the pin's and the capacitor's voltages are from the source's.
  struct Deviations {
    double pin = 0.0;
    double held = 0.0;
  };
  // One sampling phase of `seconds` with the switch closed: the deviations
  // before and after.
  static Deviations settle(const Source& source, Deviations before, double seconds);

  double held() const { return held_volts_; }
  // Power-on: every node at 0 V.
  void reset();

 private:
  // A pin between its samples: how far its voltage was from its source's when
  // the switch last opened, and when. It relaxes towards the source through
  // the source's resistance.
  struct Pin {
    double deviation = 0.0;
    std::uint64_t since = 0;
  };

  double held_volts_ = 0.0;
  std::array<Pin, kInputs> pins_{};
};

}  // namespace g0lab::sim

// The analog side of the bench: the voltage sources wired to the converter's
// inputs, and the conversion of a voltage at a moment into a 12-bit code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

namespace g0lab::sim {

// One periodic (or constant) voltage source, as a function of time in seconds.
struct AnalogSource {
  enum class Kind { Dc, Sine, Square, Triangle, Staircase, Digital };

  Kind kind = Kind::Dc;
  double hz = 0.0;
  double offset = 0.0;     // Dc: the level; Sine: the centre
  double amplitude = 0.0;  // Sine: the peak deviation from the centre
  double low = 0.0;        // Square, Triangle
  double high = 0.0;       // Square, Triangle
  double duty = 0.5;       // Square: fraction of the period spent high
  double phase_rad = 0.0;  // Sine
  double phase_s = 0.0;  // Square, Triangle: time shift (the shape at t is the one at t + phase_s)
  // Staircase: code first_code + code_step x (n mod steps) during step n, each
  // step `step_cycles` reference cycles long.
  std::uint64_t step_cycles = 1;
  std::uint32_t steps = 1;
  std::uint32_t first_code = 0;
  std::uint32_t code_step = 1;
  // Digital: `high` volts while `level` is true at a reference cycle, else
  // `low`: a wire from a digital output (a generator's pin) to the input.
  std::function<bool(std::uint64_t cycle)> level;

  static AnalogSource dc(double volts);
  static AnalogSource sine(double hz, double offset, double amplitude, double phase_rad = 0.0);
  // High for the first `duty` of each period, then low.
  static AnalogSource square(double hz, double low, double high, double duty = 0.5,
                             double phase_s = 0.0);
  // Rises from low to high over the first half period, falls back over the second.
  static AnalogSource triangle(double hz, double low, double high, double phase_s = 0.0);

  // A staircase of exact codes (of a 3.3 V full scale), in steps of whole
  // reference cycles: a sampled stepping once per sample period shows every
  // sample's place in time in its code.
  static AnalogSource staircase(std::uint64_t step_cycles, std::uint32_t steps,
                                std::uint32_t first_code, std::uint32_t code_step);
  static AnalogSource digital(std::function<bool(std::uint64_t cycle)> level, double low,
                              double high);

  double at(double t) const;
  // The same at a reference cycle: exact for the staircase.
  double at_cycle(std::uint64_t cycle) const;
};

// The sources on every ADC input (0..18) with their resistances, the supply
// the converter measures against, and optional seeded noise. Inputs 12, 13
// and 14 are the chip's own (temperature sensor, internal reference, VBAT):
// no pin leads to them.
class AnalogInputs {
 public:
  static constexpr int kInputs = 19;
  static constexpr int kTemperatureInput = 12, kVrefintInput = 13, kVbatInput = 14;
  // The internal reference, at its typical voltage.
  static constexpr double kVrefint = 1.212;
  // The reference reaches the converter through a high resistance: sampled
  // for less than the datasheet's 4 us it reads low. 88 kOhm plus the
  // sampling switch's 900 ohms charge the 5 pF sampling capacitor to within
  // half a code of a full-scale step in 4.0 us.
  static constexpr double kVrefintOhms = 88'000.0;
  // The supply at which the factory measured the calibration values.
  static constexpr double kCalibrationVdda = 3.0;

  AnalogInputs();

  // Every input starts at 0 V. An input outside 0..18 throws std::out_of_range.
  void set(int adc_input, const AnalogSource& source);
  const AnalogSource& source(int adc_input) const;

  // The source resistance of an input (0 ohms until set), through which the
  // converter's sampling capacitor charges. Only inputs with a pin take one;
  // an internal input, a negative or a non-finite value throws
  // std::invalid_argument.
  void set_resistance(int adc_input, double ohms);
  double resistance(int adc_input) const;
  static bool has_pin(int adc_input) {
    return adc_input < kTemperatureInput || adc_input > kVbatInput;
  }

  // Gaussian noise of `volts_rms` added to every sample of an external input,
  // drawn from a generator seeded with `seed`: the same seed and the same
  // sequence of samples give the same codes. 0 turns it off.
  void set_noise(double volts_rms, std::uint32_t seed);

  double vdda() const { return vdda_; }
  void set_vdda(double volts) { vdda_ = volts; }

  // The noise-free voltage at `cycle` (64 MHz reference cycles). Input 13 is
  // the internal reference.
  double voltage(int adc_input, std::uint64_t cycle) const;
  // The voltage at `cycle`, noise included: each call is one sample and
  // draws the next noise value.
  double sampled_voltage(int adc_input, std::uint64_t cycle);
  // The 12-bit code an ideal converter gives for `volts` over a supply of
  // `vdda`: round(v / VDDA * 4095), clamped to 0..4095.
  static std::uint16_t code_of(double volts, double vdda);
  // The code of sampled_voltage() over this bench's supply.
  std::uint16_t code(int adc_input, std::uint64_t cycle);

 private:
  std::array<AnalogSource, kInputs> sources_{};
  std::array<double, kInputs> ohms_{};
  double vdda_ = 3.3;
  double noise_rms_ = 0.0;
  std::mt19937 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace g0lab::sim

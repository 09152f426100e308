/*
 * Turns a voltage source and a moment in time into a 12-bit converter code. The factory functions
 * fill in an AnalogSource, set() stores a copy of it for one input, and code() then goes through
 * sampled_voltage(), voltage(), at_cycle() and code_of(). Noise enters only in sampled_voltage(),
 * which advances a generator shared by the inputs, so the order of samples decides which noise
 * value each one gets.
 */
#include "sim/analog.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "sim/scheduler.hpp"

namespace g0lab::sim {

namespace {
// The fraction of the period reached at `t`, in [0, 1).
double cycle_fraction(double t, double hz) {
  const double x = t * hz;
  // For a tiny negative x the subtraction can round to exactly 1.0, which the next line folds back
  // to 0.
  const double f = x - std::floor(x);
  return f >= 1.0 ? 0.0 : f;
}

void check_input(int adc_input) {
  if (adc_input < 0 || adc_input >= AnalogInputs::kInputs) {
    throw std::out_of_range("ADC input " + std::to_string(adc_input) + " does not exist (0..18)");
  }
}
}  // namespace

AnalogSource AnalogSource::dc(double volts) {
  AnalogSource s;
  s.kind = Kind::Dc;
  s.offset = volts;
  return s;
}

AnalogSource AnalogSource::sine(double hz, double offset, double amplitude, double phase_rad) {
  AnalogSource s;
  s.kind = Kind::Sine;
  s.hz = hz;
  s.offset = offset;
  s.amplitude = amplitude;
  s.phase_rad = phase_rad;
  return s;
}

AnalogSource AnalogSource::square(double hz, double low, double high, double duty, double phase_s) {
  AnalogSource s;
  s.kind = Kind::Square;
  s.hz = hz;
  s.low = low;
  s.high = high;
  s.duty = duty;
  s.phase_s = phase_s;
  return s;
}

AnalogSource AnalogSource::triangle(double hz, double low, double high, double phase_s) {
  AnalogSource s;
  s.kind = Kind::Triangle;
  s.hz = hz;
  s.low = low;
  s.high = high;
  s.phase_s = phase_s;
  return s;
}

AnalogSource AnalogSource::staircase(std::uint64_t step_cycles, std::uint32_t steps,
                                     std::uint32_t first_code, std::uint32_t code_step) {
  AnalogSource s;
  s.kind = Kind::Staircase;
  // Zero becomes 1 here and below because at_cycle() divides by both values.
  s.step_cycles = step_cycles == 0 ? 1 : step_cycles;
  s.steps = steps == 0 ? 1 : steps;
  s.first_code = first_code;
  s.code_step = code_step;
  return s;
}

AnalogSource AnalogSource::digital(std::function<bool(std::uint64_t)> level, double low,
                                   double high) {
  AnalogSource s;
  s.kind = Kind::Digital;
  s.level = std::move(level);
  s.low = low;
  s.high = high;
  return s;
}

// Digital and Staircase are settled here on whole cycles. at() sends only those two kinds back, so
// the two methods cannot call each other endlessly.
double AnalogSource::at_cycle(std::uint64_t cycle) const {
  if (kind == Kind::Digital) return level && level(cycle) ? high : low;
  if (kind != Kind::Staircase) return at(cycles_to_seconds(cycle));
  // With step_cycles 64, steps 4, first_code 100 and code_step 10, cycle 200 falls in step 3 and
  // gives code 130, about 0.105 V.
  const std::uint64_t n = (cycle / step_cycles) % steps;
  return static_cast<double>(first_code + code_step * n) * (3.3 / 4095.0);
}

double AnalogSource::at(double t) const {
  switch (kind) {
    case Kind::Dc: return offset;
    case Kind::Sine:
      return offset + amplitude * std::sin(2.0 * std::numbers::pi * hz * t + phase_rad);
    case Kind::Square: return cycle_fraction(t + phase_s, hz) < duty ? high : low;
    case Kind::Triangle: {
      const double f = cycle_fraction(t + phase_s, hz);
      // With low 0 and high 2, f = 0.25 gives 1 V going up and f = 0.75 gives 1 V coming down.
      return f < 0.5 ? low + (high - low) * 2.0 * f : high - (high - low) * 2.0 * (f - 0.5);
    }
    case Kind::Staircase:
    case Kind::Digital: return at_cycle(static_cast<std::uint64_t>(t * kCyclesPerSecond));
  }
  return 0.0;
}

AnalogInputs::AnalogInputs() { sources_.fill(AnalogSource::dc(0.0)); }

void AnalogInputs::set(int adc_input, const AnalogSource& source) {
  check_input(adc_input);
  sources_[static_cast<std::size_t>(adc_input)] = source;
}

const AnalogSource& AnalogInputs::source(int adc_input) const {
  check_input(adc_input);
  return sources_[static_cast<std::size_t>(adc_input)];
}

void AnalogInputs::set_noise(double volts_rms, std::uint32_t seed) {
  noise_rms_ = volts_rms;
  rng_.seed(seed);
  // The distribution may keep a spare value from its last draw; dropping it makes equal seeds give
  // equal sequences.
  normal_.reset();
}

double AnalogInputs::voltage(int adc_input, std::uint64_t cycle) const {
  // Decided before source() is asked, so a source set on this input does not change its voltage.
  if (adc_input == kVrefintInput) return kVrefint;
  return source(adc_input).at_cycle(cycle);
}

void AnalogInputs::set_resistance(int adc_input, double ohms) {
  // The range check must come first: has_pin() is true for -1 and 19.
  check_input(adc_input);
  if (!has_pin(adc_input)) {
    throw std::invalid_argument("ADC input " + std::to_string(adc_input) +
                                " is internal to the chip: it has no source resistance to set");
  }
  // The negated comparison also refuses NaN.
  if (!(ohms >= 0.0) || !std::isfinite(ohms)) {
    throw std::invalid_argument("a source resistance is 0 ohms or more");
  }
  ohms_[static_cast<std::size_t>(adc_input)] = ohms;
}

double AnalogInputs::resistance(int adc_input) const {
  check_input(adc_input);
  if (adc_input == kVrefintInput) return kVrefintOhms;
  return ohms_[static_cast<std::size_t>(adc_input)];
}

double AnalogInputs::sampled_voltage(int adc_input, std::uint64_t cycle) {
  double v = voltage(adc_input, cycle);
  // The noise belongs to the bench's sources, not to the chip's own reference.
  if (noise_rms_ > 0.0 && adc_input != kVrefintInput) v += noise_rms_ * normal_(rng_);
  return v;
}

std::uint16_t AnalogInputs::code_of(double volts, double vdda) {
  if (!(vdda > 0.0)) return 0;
  const double c = std::round(volts / vdda * 4095.0);
  // Both limits are tested before the cast, because converting an out-of-range double is
  // undefined. In range, 1.212 V over 3.3 V gives 1503.98, so code 1504.
  if (!(c > 0.0)) return 0;  // also a NaN source
  if (c >= 4095.0) return 4095;
  return static_cast<std::uint16_t>(c);
}

std::uint16_t AnalogInputs::code(int adc_input, std::uint64_t cycle) {
  return code_of(sampled_voltage(adc_input, cycle), vdda_);
}

}  // namespace g0lab::sim

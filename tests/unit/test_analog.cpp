/*
 * Checks the simulated analog inputs at two levels: the voltage a source gives at a time in
 * seconds, and the 12-bit code an input gives at a reference cycle. Most tests build a new
 * AnalogInputs, attach a source to an index and compare code() with a value worked out by hand.
 * The supply voltage scales the codes, and noise comes from a seeded generator, so a run can be
 * repeated exactly. The internal reference at index 13 is tested apart, since bench sources, noise
 * and resistances don't apply to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "sim/analog.hpp"
#include "sim/scheduler.hpp"

using g0lab::sim::AnalogInputs;
using g0lab::sim::AnalogSource;
using g0lab::sim::seconds_to_cycles;

namespace {

// t is in seconds, and volts is the level expected then.
struct ShapeCase {
  const char* what;
  AnalogSource source;
  double t;
  double volts;
};

// The moments sit clear of the square's edges, where rounding could pick either level. At 10 Hz
// with a duty of 0.25 the output is high for the first 0.025 s of each 0.1 s, so 0.01 is high,
// 0.03 low and 0.11 high again. The sine's shift is in radians, while those of the square and
// triangle are in seconds.
TEST(AnalogSource, ShapesAtChosenMoments) {
  const double pi = std::numbers::pi;
  const std::vector<ShapeCase> cases = {
      {"dc", AnalogSource::dc(1.25), 123.456, 1.25},
      {"sine at 0", AnalogSource::sine(100, 1.65, 1.0), 0.0, 1.65},
      {"sine at a quarter period", AnalogSource::sine(100, 1.65, 1.0), 0.0025, 2.65},
      {"sine at three quarters", AnalogSource::sine(100, 1.65, 1.0), 0.0075, 0.65},
      {"sine shifted by pi/2", AnalogSource::sine(100, 1.0, 0.5, pi / 2), 0.0, 1.5},
      {"square starts high", AnalogSource::square(10, 0.2, 3.0, 0.25), 0.01, 3.0},
      {"square low after its duty", AnalogSource::square(10, 0.2, 3.0, 0.25), 0.03, 0.2},
      {"square high again next period", AnalogSource::square(10, 0.2, 3.0, 0.25), 0.11, 3.0},
      {"square shifted into its low part", AnalogSource::square(10, 0.2, 3.0, 0.25, 0.05), 0.0,
       0.2},
      {"triangle at its start", AnalogSource::triangle(10, 0.5, 2.5), 0.0, 0.5},
      {"triangle rising", AnalogSource::triangle(10, 0.5, 2.5), 0.025, 1.5},
      {"triangle at its peak", AnalogSource::triangle(10, 0.5, 2.5), 0.05, 2.5},
      {"triangle falling", AnalogSource::triangle(10, 0.5, 2.5), 0.075, 1.5},
      {"triangle shifted to its peak", AnalogSource::triangle(10, 0.5, 2.5, 0.05), 0.0, 2.5},
      // A wire from a digital pin: its level at the moment's reference cycle.
      {"pin high", AnalogSource::digital([](std::uint64_t c) { return c >= 640; }, 0.0, 3.3),
       0.00001, 3.3},
      {"pin low", AnalogSource::digital([](std::uint64_t c) { return c >= 640; }, 0.0, 3.3),
       0.000009, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.source.at(c.t), c.volts, 1e-9) << c.what;
}

// The staircase steps on whole cycles: every sample of a clock with its
// period lands on its own step, whatever the clock's phase.
TEST(AnalogSource, StaircaseHoldsExactCodesForWholeCycles) {
  AnalogInputs inputs;
  inputs.set(0, AnalogSource::staircase(640, 1024, 2, 4));
  EXPECT_EQ(inputs.code(0, 0), 2);
  EXPECT_EQ(inputs.code(0, 639), 2);
  EXPECT_EQ(inputs.code(0, 640), 6);
  // The top step is 4094, still inside the 12-bit range, so clamping can't hide a wrong step.
  EXPECT_EQ(inputs.code(0, 640 * 1023), 2 + 4 * 1023);
  EXPECT_EQ(inputs.code(0, 640 * 1024), 2);  // and round again
  // Phase 639 is the last cycle of a step: a period that was off by one cycle would show there
  // first.
  for (std::uint64_t phase : {0u, 1u, 639u}) {
    for (std::uint64_t n = 0; n < 3000; ++n) {
      // ASSERT stops at the first mismatch instead of printing thousands; 3000 samples wrap the
      // 1024 steps twice.
      ASSERT_EQ(inputs.code(0, phase + 640 * n), 2 + 4 * (n % 1024)) << phase << " " << n;
    }
  }
}

struct CodeCase {
  double vdda;
  double volts;
  std::uint16_t code;
};

TEST(AnalogInputs, QuantisesOverVddaAndClamps) {
  const std::vector<CodeCase> cases = {
      {3.3, 0.0, 0},    {3.3, -0.4, 0},    {3.3, 3.3, 4095}, {3.3, 4.2, 4095},
      {3.3, 1.0, 1241}, {3.3, 1.65, 2048}, {3.3, 0.0004, 0}, {3.3, 0.0005, 1},
      {3.0, 1.5, 2048}, {3.0, 3.1, 4095},  {2.5, 1.0, 1638},
  };
  for (const auto& c : cases) {
    AnalogInputs inputs;
    inputs.set_vdda(c.vdda);
    inputs.set(5, AnalogSource::dc(c.volts));
    EXPECT_EQ(inputs.code(5, 0), c.code) << c.volts << " V over " << c.vdda << " V";
  }
}

TEST(AnalogInputs, InputsStartAtZeroAndTheReferenceIsInternal) {
  AnalogInputs inputs;
  EXPECT_DOUBLE_EQ(inputs.vdda(), 3.3);
  EXPECT_EQ(inputs.code(17, 1000), 0);
  inputs.set(13, AnalogSource::dc(3.0));  // a bench source cannot reach the internal reference
  EXPECT_DOUBLE_EQ(inputs.voltage(13, 0), 1.212);  // its typical voltage
  // 1.212 / 3.3 * 4095 is 1503.98, hence 1504.
  EXPECT_EQ(inputs.code(13, 0), 1504);
  EXPECT_THROW(inputs.set(19, AnalogSource::dc(1.0)), std::out_of_range);
  EXPECT_THROW(inputs.set(-1, AnalogSource::dc(1.0)), std::out_of_range);
}

// Only inputs with a pin take a source resistance; the reference has its own.
TEST(AnalogInputs, SourceResistancePerPinInput) {
  AnalogInputs inputs;
  EXPECT_EQ(inputs.resistance(17), 0.0);
  inputs.set_resistance(17, 10'000);
  EXPECT_EQ(inputs.resistance(17), 10'000.0);
  EXPECT_EQ(inputs.resistance(11), 0.0);
  EXPECT_EQ(inputs.resistance(13), AnalogInputs::kVrefintOhms);
  // Unlike set(), which ignores a source for 13 quietly, a resistance on an internal input throws.
  for (int internal : {12, 13, 14})
    EXPECT_THROW(inputs.set_resistance(internal, 100), std::invalid_argument) << internal;
  EXPECT_THROW(inputs.set_resistance(0, -1), std::invalid_argument);
  EXPECT_THROW(inputs.set_resistance(0, INFINITY), std::invalid_argument);
  EXPECT_THROW(inputs.set_resistance(19, 100), std::out_of_range);
}

TEST(AnalogInputs, VoltageFollowsTheSourceInReferenceCycles) {
  AnalogInputs inputs;
  inputs.set(0, AnalogSource::square(1000, 0.0, 3.3));  // 1 ms period, high first
  // A reference cycle is 1/64 µs, so this is cycle 25600 of a 64000-cycle period, before the fall
  // at 32000; 0.6 ms is cycle 38400, after it.
  EXPECT_EQ(inputs.code(0, seconds_to_cycles(0.0004)), 4095);
  EXPECT_EQ(inputs.code(0, seconds_to_cycles(0.0006)), 0);
}

// Each call starts from a new AnalogInputs, so the noise sequence begins again from its seed. At
// 1.65 V the codes lie far from both clamps, which would otherwise cut the spread.
std::vector<int> noisy_codes(std::uint32_t seed, int n) {
  AnalogInputs inputs;
  inputs.set(0, AnalogSource::dc(1.65));
  inputs.set_noise(0.01, seed);
  std::vector<int> codes;
  for (int i = 0; i < n; ++i) codes.push_back(inputs.code(0, static_cast<std::uint64_t>(i)));
  return codes;
}

TEST(AnalogInputs, NoiseIsSeededAndHasTheRequestedSpread) {
  const auto a = noisy_codes(7, 20000);
  EXPECT_EQ(a, noisy_codes(7, 20000));
  EXPECT_NE(a, noisy_codes(8, 20000));

  double sum = 0, sq = 0;
  for (int c : a) sum += c;
  const double mean = sum / static_cast<double>(a.size());
  for (int c : a) sq += (c - mean) * (c - mean);
  // Turns the spread from codes back to volts: 0.01 V is about 12.4 codes, so rounding to whole
  // codes adds almost nothing.
  const double rms_volts = std::sqrt(sq / static_cast<double>(a.size())) * 3.3 / 4095.0;
  EXPECT_NEAR(mean, 2047.5, 1.0);
  EXPECT_NEAR(rms_volts, 0.01, 0.001);
}

TEST(AnalogInputs, NoiseLeavesTheInternalReferenceAlone) {
  AnalogInputs inputs;
  inputs.set_noise(0.05, 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(inputs.code(13, 0), 1504);
}

}  // namespace

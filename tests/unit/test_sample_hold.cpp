#include "sim/sample_hold.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using g0lab::sim::SampleAndHold;
using Deviations = SampleAndHold::Deviations;

namespace {

constexpr double kFullScale = 3.3;
constexpr double kCode = kFullScale / 4095.0;

// Seconds of `cycles` sampling cycles of a converter clock of `hz`.
double sampling_seconds(double cycles, double hz) { return cycles / hz; }

// The settling error of one sample of a full-scale source through `ohms`,
// after the previous conversion left the capacitor at the other end of the
// scale (the worst case the datasheet's table is given for), in codes.
double worst_error_codes(double ohms, double seconds) {
  const Deviations after =
      SampleAndHold::settle({kFullScale, ohms, true}, {0.0, -kFullScale}, seconds);
  return std::fabs(after.held) / kCode;
}

// The largest source resistance read within half a code, by bisection.
double largest_resistance(double seconds) {
  if (worst_error_codes(0.0, seconds) > 0.5) return 0.0;
  double lo = 0.0, hi = 1e6;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2.0;
    (worst_error_codes(mid, seconds) <= 0.5 ? lo : hi) = mid;
  }
  return lo;
}

// The datasheet's table of the largest source impedance per sampling time
// (12 bits, at 35 MHz), with the next larger figure of the resistor series
// its figures are rounded down to.
struct TableRow {
  double cycles;
  double ohms;
  double next;
};
const std::vector<TableRow> kDatasheet = {
    {1.5, 50, 56},         {3.5, 680, 820},        {7.5, 2'200, 2'700},    {12.5, 4'700, 5'600},
    {19.5, 8'200, 10'000}, {39.5, 15'000, 18'000}, {79.5, 33'000, 39'000},
};

// The fitted model gives, at 35 MHz, every figure of the table within 10 %
// of the range its rounding leaves, but the 3.5-cycle one: there the
// datasheet's two shortest figures and the others are not on one RC curve,
// and the model allows 44 % more than the datasheet's 680 ohms.
TEST(SampleAndHold, ReproducesTheDatasheetsLargestSourceImpedances) {
  for (const TableRow& row : kDatasheet) {
    const double limit = largest_resistance(sampling_seconds(row.cycles, 35e6));
    SCOPED_TRACE(row.cycles);
    if (row.cycles == 3.5) {
      EXPECT_GT(limit, 1.40 * row.ohms);
      EXPECT_LT(limit, 1.50 * row.ohms);
      continue;
    }
    EXPECT_GE(limit, 0.9 * row.ohms);
    EXPECT_LE(limit, 1.1 * row.next);
  }
  // 160.5 cycles: the datasheet's 50 kOhm is the converter's largest input
  // impedance of all; the capacitor itself would settle through more.
  EXPECT_GT(largest_resistance(sampling_seconds(160.5, 35e6)), 50'000);
}

// The converter runs at 32 MHz: every sampling time is 9 % longer than at
// the 35 MHz of the table, so each of the datasheet's figures is read within
// half a code (what the README's table promises, band by band).
TEST(SampleAndHold, TheDatasheetsFiguresHoldAtThirtyTwoMegahertz) {
  for (const TableRow& row : kDatasheet) {
    EXPECT_LE(worst_error_codes(row.ohms, sampling_seconds(row.cycles, 32e6)), 0.5) << row.cycles;
  }
  EXPECT_LE(worst_error_codes(50'000, sampling_seconds(160.5, 32e6)), 0.5);
}

// A stiff source is read within 0.15 of a code at the shortest sampling
// time, whatever the previous conversion left; through a high resistance the
// capacitor keeps part of the previous level (the cross-talk between
// channels), and a DC level on the same input converges over its samples.
TEST(SampleAndHold, CarriesThePreviousConversionsChargeOver) {
  const std::uint64_t ts_19_5 = 39;  // 19.5 cycles at 32 MHz, in 64 MHz cycles
  SampleAndHold sh;
  const SampleAndHold::Source other{0.0, 0.0, true};
  const SampleAndHold::Source high{kFullScale, 10'000, true};
  sh.sample(0, other, 0, 3);
  EXPECT_NEAR(sh.sample(17, {kFullScale, 0.0, true}, 100, 103), kFullScale, 0.15 * kCode);
  // Input 17 through 10 kOhm after input 0 at 0 V, again and again: about two
  // codes low each time.
  for (std::uint64_t n = 1; n <= 3; ++n) {
    sh.sample(0, other, n * 1000, n * 1000 + ts_19_5);
    const double read = sh.sample(17, high, n * 1000 + 200, n * 1000 + 200 + ts_19_5);
    EXPECT_GT((kFullScale - read) / kCode, 1.5) << n;
    EXPECT_LT((kFullScale - read) / kCode, 2.5) << n;
  }
  // Alone, the same input settles onto its level sample after sample.
  SampleAndHold alone;
  double read = 0;
  for (std::uint64_t n = 0; n < 3; ++n) read = alone.sample(17, high, n * 1000, n * 1000 + ts_19_5);
  EXPECT_NEAR(read, kFullScale, 0.01 * kCode);
}

// Between its samples a pin recovers towards its source through the
// source's resistance; the internal inputs have no pin.
TEST(SampleAndHold, PinsRecoverBetweenSamplesAndInternalInputsHaveNone) {
  const SampleAndHold::Source pin{1.0, 50'000, true};
  // Sampled back to back the pin is still disturbed; after a pause it is not.
  auto second_error = [&](std::uint64_t pause) {
    SampleAndHold sh;
    sh.sample(0, {3.3, 0.0, true}, 0, 3);
    sh.sample(5, pin, 10, 13);
    sh.sample(0, {3.3, 0.0, true}, 13, 16);
    return sh.sample(5, pin, 16 + pause, 19 + pause) - 1.0;
  };
  EXPECT_GT(second_error(0), second_error(640));
  EXPECT_GT(second_error(640), 0.0);
  // An internal input settles as one RC through its resistance and the switch.
  const double seconds = 5e-6;
  const Deviations internal = SampleAndHold::settle({1.212, 88'000, false}, {0.0, -1.212}, seconds);
  EXPECT_NEAR(internal.held,
              -1.212 * std::exp(-seconds / ((88'000 + SampleAndHold::kSwitchOhms) *
                                            SampleAndHold::kHoldFarads)),
              1e-12);
}

}  // namespace

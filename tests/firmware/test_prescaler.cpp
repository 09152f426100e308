// The prescaler search the sample clock and both generators share, and the
// rate limits derived from the conversion time.
#include <gtest/gtest.h>

#include "firmware/instrument_limits.hpp"

namespace {

TEST(PrescalerSearch, KnownRates) {
  struct Case {
    std::uint32_t rate, psc, arr;
  };
  const Case cases[] = {
      {1, 977, 65438},           {100, 9, 63999},           {977, 1, 32752},
      {978, 0, 65438},           {1000, 0, 63999},          {100000, 0, 639},
      {1000000, 0, 63},          {32000000, 0, 1},          {MaxSampleRate(1), 0, 37},
      {MaxSampleRate(2), 0, 65}, {MaxSampleRate(3), 0, 93},
  };
  for (const Case& c : cases) {
    const TimerDivision d = DivisionFor(c.rate);
    EXPECT_EQ(d.psc, c.psc) << c.rate;
    EXPECT_EQ(d.arr, c.arr) << c.rate;
  }
}

// For every rate a settings command or a generator can ask for below 1000
// (where the prescaler is not 0) and a dense sample above: the prescaler is
// the smallest whose count fits under 65,504, and the reload that count - 1.
TEST(PrescalerSearch, SmallestPrescalerWhoseCountFits) {
  for (std::uint32_t rate = 1; rate <= kMaxGeneratorFrequency;
       rate = rate < 2000 ? rate + 1 : rate + rate / 997) {
    const TimerDivision d = DivisionFor(rate);
    const std::uint32_t count = (kTimerClockHz / (d.psc + 1)) / rate;
    ASSERT_LE(count, 65504u) << rate;
    ASSERT_EQ(d.arr, count - 1) << rate;
    if (d.psc > 0) {
      ASSERT_GT((kTimerClockHz / d.psc) / rate, 65504u) << rate;
    }
  }
}

}  // namespace

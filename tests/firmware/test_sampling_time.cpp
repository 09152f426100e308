// The converter's sampling time by sample rate and channel count: the bands
// the README's table gives, and the rule behind them.
#include <gtest/gtest.h>

#include <array>

#include "firmware/instrument_limits.hpp"

namespace {

std::uint32_t period_of(std::uint32_t rate) { return TicksPerUpdate(DivisionFor(rate)); }

// The top rate of each band, for 1, 2 and 3 channels, longest sampling time
// first (160.5, 79.5, 39.5, 19.5, 12.5, 7.5, 3.5, 1.5 cycles): the rate
// where the band's sequence just fits the sample period. One more and the
// next shorter sampling time takes over.
TEST(SamplingTime, BandsOfTheReadmesTable) {
  constexpr std::array<std::array<std::uint32_t, 3>, 8> kTops = {{
      {180'790, 91'428, 61'185},
      {333'333, 170'212, 114'285},
      {571'428, 296'296, 200'000},
      {888'888, 470'588, 320'000},
      {1'103'448, 592'592, 405'063},
      {1'333'333, 727'272, 500'000},
      {1'523'809, 864'864, 603'773},
      {1'684'210, 969'696, 680'851},
  }};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    for (std::uint32_t band = 0; band < kTops.size(); ++band) {
      const std::uint32_t code = kLongestSamplingCode - band;
      const std::uint32_t top = kTops[band][n - 1];
      EXPECT_EQ(SamplingTimeCode(period_of(top), n), code) << n << " channels, " << top;
      if (code > 0) {
        EXPECT_EQ(SamplingTimeCode(period_of(top + 1), n), code - 1) << n << " channels, " << top;
      } else {
        EXPECT_EQ(top, MaxSampleRate(n));
      }
    }
  }
}

// Every rate a settings command programs leaves room for the sequence it
// samples, with the margin, and the next longer sampling time would not fit.
// Slow rates keep the longest sampling time.
TEST(SamplingTime, TheLongestThatFitsAtEveryRate) {
  for (std::uint32_t n = 1; n <= 3; ++n) {
    for (std::uint32_t rate = 1; rate <= MaxSampleRate(n); rate += rate < 1000 ? 7 : rate / 500) {
      const std::uint32_t period = period_of(rate);
      const std::uint32_t code = SamplingTimeCode(period, n);
      ASSERT_TRUE(SequenceFits(period, code, n)) << rate;
      if (code < kLongestSamplingCode) {
        ASSERT_FALSE(SequenceFits(period, code + 1, n)) << rate;
      }
      if (rate <= 61'185) {
        ASSERT_EQ(code, kLongestSamplingCode) << rate;
      }
    }
  }
}

// The margin covers the 6.5 PCLK cycles from a tick to the sampling phase;
// the first conversion's extra cycle at 1.5 and 3.5 cycles and LFTRIG's 2
// cycles of rearm come on top.
TEST(SamplingTime, SequenceTimesCountTheErratumAndTheRearm) {
  EXPECT_EQ(SequenceTicks(0, 1, false), 28u + 2u);
  EXPECT_EQ(SequenceTicks(1, 3, false), 3u * 32u + 2u);
  EXPECT_EQ(SequenceTicks(2, 3, false), 3u * 40u);
  EXPECT_EQ(SequenceTicks(7, 3, true), 3u * 346u + 4u);
  EXPECT_GE(kSequenceMarginTicks * 2u, 13u);  // 6.5 ticks of latency, in half ticks
  EXPECT_TRUE(LowFrequencyTrigger(3201));
  EXPECT_FALSE(LowFrequencyTrigger(3200));
  EXPECT_EQ(kLongestSequenceTicks, 3u * 346u + 4u + kSequenceMarginTicks);
}

}  // namespace

// The integer conversions of a ratio into the nearest IEEE value, against
// the host's floating point over the whole domain the device uses: the
// channel header's period for every prescaler and reload the settings can
// produce, and the supply estimate for every reference reading.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <utility>

#include "firmware/ieee_ratio.hpp"
#include "firmware/instrument_limits.hpp"

namespace {

// Every division the prescaler search gives for a rate of 1 to the timer's
// limit, and the start-up and voltmeter clocks.
std::set<std::pair<std::uint32_t, std::uint32_t>> divisions() {
  std::set<std::pair<std::uint32_t, std::uint32_t>> pairs{{63, 100}, {63, 10000}};
  std::uint32_t last_arr = 0, last_psc = 0xFFFFFFFF;
  for (std::uint32_t rate = 1; rate <= kMaxGeneratorFrequency; ++rate) {
    const TimerDivision d = DivisionFor(rate);
    if (d.psc == last_psc && d.arr == last_arr) continue;
    pairs.insert({d.psc, d.arr});
    last_psc = d.psc;
    last_arr = d.arr;
  }
  return pairs;
}

TEST(IeeeRatio, HeaderPeriodIsTheDoubleNearestTicksOver64MHz) {
  const auto pairs = divisions();
  ASSERT_GT(pairs.size(), 15000u);
  for (const auto& [psc, arr] : pairs) {
    const std::uint32_t ticks = TicksPerUpdate(TimerDivision{psc, arr});
    const double host = static_cast<double>(ticks) / 64e6;  // one correctly rounded division
    ASSERT_EQ(DoubleBitsOfRatio(ticks, kTimerClockHz), std::bit_cast<std::uint64_t>(host))
        << "PSC " << psc << " ARR " << arr;
  }
  EXPECT_EQ(DoubleBitsOfRatio(64000, kTimerClockHz), 0x3F50624DD2F1A9FCull);  // 0.001 s
}

TEST(IeeeRatio, SupplyEstimateAsTheFloatDivision) {
  for (std::uint32_t reading = 1; reading < 4096; ++reading) {
    const float host = 1.2f / (static_cast<float>(reading) / 4096.0f);
    ASSERT_EQ(FloatBitsOfRatio(10066330u, std::uint64_t{reading} << 11),
              std::bit_cast<std::uint32_t>(host))
        << reading;
  }
}

}  // namespace

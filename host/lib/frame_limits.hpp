// What a scope frame from this instrument can hold, from the limits the
// firmware itself applies (firmware/instrument_limits.hpp): the decoder takes
// a channel header only when the device could have sent it, and the exports
// write only frames that pass the same checks.
//
// The sample period is (PSC + 1)(ARR + 1) ticks of the timer clock, a whole
// number of ticks, and the sample clock runs no faster than the fastest rate
// the chain samples intact and no slower than a rate of 1 per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"

namespace g0lab::host {

namespace frame_limits_detail {
constexpr std::uint32_t FewestTicks() {
  std::uint32_t fewest = TicksPerUpdate(DivisionFor(MaxSampleRate(1)));
  for (std::uint32_t k = 2; k <= kMaxScopeChannels; ++k) {
    const std::uint32_t t = TicksPerUpdate(DivisionFor(MaxSampleRate(k)));
    if (t < fewest) fewest = t;
  }
  return fewest;
}
}  // namespace frame_limits_detail

// Timer-clock ticks between two sample instants, at the fastest and the
// slowest rate the device takes. A header with no channel enabled lists all
// three but runs at the one-channel limit: the fewest ticks of any count.
inline constexpr std::uint32_t kFewestTicksPerSample = frame_limits_detail::FewestTicks();
inline constexpr std::uint32_t kMostTicksPerSample = TicksPerUpdate(DivisionFor(1));
static_assert(kFewestTicksPerSample >= 1 && kFewestTicksPerSample < kMostTicksPerSample);

// The longest message the device sends: a scope capture with the
// three-channel header ("$$C1+2+3,f8" 8 bytes ",3072,12,0,3.3;u2"), its
// block and its end marker. The rest of a message under way when the host
// starts listening is never longer.
inline constexpr std::size_t kLongestMessageBytes =
    (sizeof "$$C1+2+3,f8" - 1) + 8 + (sizeof ",3072,12,0,3.3;u2" - 1) + 2 * kRingSamples + 5;
static_assert(kLongestMessageBytes == 6185);

// Why `period_s` is no period the sample clock runs at, or nullopt.
std::optional<std::string> period_fault(double period_s);

// Why a channel header with these fields is none the device sends, or nullopt:
// channels 1..3 ascending, a period the clock runs at, a full ring of
// samples, 12 bits, the range 0..3.3 V.
std::optional<std::string> header_fault(const std::vector<int>& channels, double period_s,
                                        std::uint64_t sample_count, int bits, double range_low,
                                        double range_high);

}  // namespace g0lab::host

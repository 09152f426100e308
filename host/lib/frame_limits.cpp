/*
 * Checks the fields of a channel header against what the instrument can produce and answers with
 * the reason for a refusal, or nullopt when there is none. header_fault() goes through the fields
 * in a fixed order and reports the first fault it meets, handing the period to period_fault().
 * Neither keeps any state, so the order of calls does not matter.
 */
#include "host/lib/frame_limits.hpp"

#include <cmath>

#include "host/lib/number_text.hpp"

namespace g0lab::host {
namespace {

// A period read back from the header's double is within rounding of its
// whole number of ticks; anything further off was not made by the timer.
constexpr double kTickTolerance = 1e-6;

}  // namespace

std::optional<std::string> period_fault(double period_s) {
  // NaN has to be caught here: it compares false in the tests below and would come out as a good
  // period.
  if (!std::isfinite(period_s) || period_s <= 0)
    return format_text("period %g s is not a positive number", period_s);
  const double ticks = period_s * kTimerClockHz;
  const double lowest = kFewestTicksPerSample * (1 - kTickTolerance);
  const double highest = kMostTicksPerSample * (1 + kTickTolerance);
  if (ticks < lowest || ticks > highest)
    return format_text("period %.9g s is outside the sample clock's %.9g..%.9g s", period_s,
                       static_cast<double>(kFewestTicksPerSample) / kTimerClockHz,
                       static_cast<double>(kMostTicksPerSample) / kTimerClockHz);
  // The slack is relative: at 1000 ticks it is 0.001 tick, so 1000.0005 passes and 1000.5 does
  // not.
  if (std::fabs(ticks - std::round(ticks)) > kTickTolerance * ticks)
    return format_text("period %.9g s is no whole number of %u Hz timer ticks", period_s,
                       kTimerClockHz);
  return std::nullopt;
}

std::optional<std::string> header_fault(const std::vector<int>& channels, double period_s,
                                        std::uint64_t sample_count, int bits, double range_low,
                                        double range_high) {
  if (channels.empty() || channels.size() > kMaxScopeChannels)
    return std::string("no channel list of 1 to 3 channels");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Strictly ascending also rules out duplicates: {1, 3} passes, {1, 1} and {3, 1} do not.
    if (channels[i] < 1 || channels[i] > static_cast<int>(kMaxScopeChannels) ||
        (i > 0 && channels[i] <= channels[i - 1]))
      return std::string("channels not among 1, 2, 3 in ascending order");
  }
  if (auto why = period_fault(period_s)) return why;
  if (sample_count != kRingSamples)
    return format_text("%llu samples instead of %u", static_cast<unsigned long long>(sample_count),
                       kRingSamples);
  if (bits != static_cast<int>(kSampleBits))
    return format_text("%d bits per sample instead of %u", bits, kSampleBits);
  if (range_low != 0 || range_high != kFullScaleVolts)
    return format_text("range %g..%g V instead of 0..%g V", range_low, range_high, kFullScaleVolts);
  return std::nullopt;
}

}  // namespace g0lab::host

#include "trigger_search.hpp"

#include "instrument_limits.hpp"

std::int32_t FindTriggerSequence(const TriggerSearch& s) {
  const std::uint32_t per_ring = kRingSamples / s.channels;
  // Walking back in time: `candidate` is the oldest near-side sample seen
  // since the last far-side one, with only samples equal to the level between.
  std::int32_t candidate = kNoTriggerFound;
  std::uint32_t sequence = s.newest;
  for (std::uint32_t back = 0; back <= s.span; ++back) {
    const std::uint32_t v = s.ring[(sequence % per_ring) * s.channels + s.slot];
    const bool near = s.rising ? v > s.level : v < s.level;
    const bool far = s.rising ? v < s.level : v > s.level;
    if (near) {
      candidate = static_cast<std::int32_t>(sequence);
    } else if (far) {
      if (candidate != kNoTriggerFound) return candidate;
    }
    sequence = sequence == 0 ? s.modulus - 1u : sequence - 1u;
  }
  return kNoTriggerFound;
}

// The search for the trigger sample in the ring: the newest edge through the
// level among the watched channel's samples, as the detector defines one.
#include <gtest/gtest.h>

#include <vector>

#include "firmware/instrument_limits.hpp"
#include "firmware/trigger_search.hpp"

namespace {

constexpr std::uint32_t kModulus = 64512;

// A ring of `channels`-sample sequences in which the watched slot holds
// `watched[j]` in sequence j (the others 0).
struct Ring {
  std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(kRingSamples, 0);
  std::uint32_t channels;
  std::uint32_t slot;
  void set(std::uint32_t sequence, std::uint16_t value) {
    samples[(sequence % (kRingSamples / channels)) * channels + slot] = value;
  }
  std::int32_t find(bool rising, std::uint32_t level, std::uint32_t newest,
                    std::uint32_t span) const {
    return FindTriggerSequence(
        TriggerSearch{samples.data(), channels, slot, level, rising, kModulus, newest, span});
  }
};

TEST(TriggerSearch, NewestEdgeAsTheDetectorDefinesIt) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> watched;  // sequences 100, 101, ...
    bool rising;
    std::int32_t found;  // sequence number, or kNoTriggerFound
  };
  const Case cases[] = {
      {"rising", {100, 3000, 3000}, true, 101},
      {"falling", {3000, 100, 100}, false, 101},
      {"equal samples between far and near", {100, 2048, 2048, 2049}, true, 103},
      {"the newest of two edges", {100, 3000, 100, 3000, 3000}, true, 103},
      {"near without far before it", {2048, 3000, 3000}, true, kNoTriggerFound},
      {"no edge", {3000, 3000, 3000}, true, kNoTriggerFound},
      {"a sample equal to the level is not beyond it", {100, 2048, 2048}, true, kNoTriggerFound},
  };
  for (const std::uint32_t channels : {1u, 3u}) {
    for (const Case& c : cases) {
      Ring ring{.channels = channels, .slot = channels - 1};
      for (std::uint32_t j = 0; j < c.watched.size(); ++j) ring.set(100 + j, c.watched[j]);
      const std::uint32_t newest = 100 + static_cast<std::uint32_t>(c.watched.size()) - 1;
      EXPECT_EQ(ring.find(c.rising, 2048, newest, newest - 100), c.found)
          << c.what << ", " << channels << " channels";
    }
  }
}

// The search reaches back `span` sequences and no further, and counts
// sequence numbers modulo the counter's modulus across its wrap.
TEST(TriggerSearch, SpanAndWrapOfTheSequenceCount) {
  Ring ring{.channels = 2, .slot = 1};
  ring.set(kModulus - 1, 100);  // the far sample before the wrap
  ring.set(0, 3000);
  ring.set(1, 3000);
  EXPECT_EQ(ring.find(true, 2048, 1, 2), 0);
  EXPECT_EQ(ring.find(true, 2048, 1, 1), kNoTriggerFound);  // the far sample lies beyond the span
}

}  // namespace

// Edge-triggered captures on real signals: where the trigger lands in the
// frame, the channels' order, and how the ring is unrolled into the frame.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

// Where the trigger sample (the first watched sample beyond the level) lands
// in the frame. The detector reports it at the end of its conversion; the
// handler acknowledges the flags and waits for the end of a sequence: the one
// in progress, or, when the watched channel is the last one of its sequence
// (that end was just acknowledged), the next one. It then takes the index the
// next result goes to and adds two sequences; the frame starts P samples
// before that index. So with k channels and the watched channel at position q
// of the sequence the trigger sample is frame sample P + q - 3k, or P + q - 4k
// when q is the last position (one channel: P - 4).
int trigger_frame_index(std::uint32_t pretrigger, int k, int q) {
  const int p = static_cast<int>(pretrigger);
  return q < k - 1 ? p + q - 3 * k : p + q - 4 * k;
}

class ScopeEdge : public ScopeTest {
 protected:
  static double dc_level(int channel) { return channel == 1 ? 0.5 : channel == 2 ? 1.5 : 2.5; }

  // What the frame must show, and the ring it must have been sent from.
  struct Expect {
    std::vector<int> channels;
    int watched;
    bool rising;
    std::uint16_t level;
    std::uint32_t pretrigger;
  };

  // Waits for the next frame; meanwhile reads the ring and the trigger index
  // while the frame is sent (the chain is stopped then).
  Frame capture(std::vector<std::uint16_t>& ring_then, std::uint32_t& end_then, double timeout) {
    const std::size_t n = headers();
    EXPECT_TRUE(wait_header(n, timeout));
    ring_then = ring();
    end_then = end_index();
    EXPECT_TRUE(wait_frames(n + 1, 0.7));
    return frames().size() > n ? frames()[n] : Frame{};
  }

  // The frame is the ring rotated to start P samples before the trigger index.
  void expect_unrolled(const Frame& f, const std::vector<std::uint16_t>& r, std::uint32_t e,
                       std::uint32_t p) {
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    ASSERT_LT(e, kRingSamples);
    const std::uint32_t start = (e + kRingSamples - p) % kRingSamples;
    for (std::uint32_t i = 0; i < kRingSamples; ++i) {
      ASSERT_EQ(f.block.samples[i], r[(start + i) % kRingSamples]) << "frame sample " << i;
    }
  }

  // Channels in conversion order (the watched one carries the signal, the
  // others distinct DC levels) and the watched channel's crossing of the level
  // at the fixed place.
  void expect_edge_frame(const Frame& f, const Expect& x) {
    ASSERT_EQ(f.header.channels, x.channels);
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    const int k = static_cast<int>(x.channels.size());
    // The block starts on a sequence boundary only if P is a multiple of k.
    const int start = (k - static_cast<int>(x.pretrigger % k)) % k;
    const int q = static_cast<int>(
        std::find(x.channels.begin(), x.channels.end(), x.watched) - x.channels.begin());
    std::vector<int> crossings;
    int previous = -1;
    for (int i = 0; i < static_cast<int>(kRingSamples); ++i) {
      const int position = (start + i) % k;
      const int value = f.block.samples[i];
      if (x.channels[position] != x.watched) {
        ASSERT_NEAR(value, code_of(dc_level(x.channels[position])), 2) << "frame sample " << i;
        continue;
      }
      if (previous >= 0) {
        const bool crossed = x.rising ? previous <= x.level && value > x.level
                                      : previous >= x.level && value < x.level;
        if (crossed && std::abs(i - static_cast<int>(x.pretrigger)) < 12 * k) crossings.push_back(i);
      }
      previous = value;
    }
    ASSERT_EQ(crossings.size(), 1u);
    EXPECT_EQ(crossings[0], trigger_frame_index(x.pretrigger, k, q));
  }
};

// Rising and falling, one to three channels, each pretrigger length, each
// channel watched once: 100 Hz sine on the watched channel at 20,000 samples
// per second (about 58 codes per sample at the crossing).
TEST_P(ScopeEdge, TriggerLandsAtThePretriggerPositionInConversionOrder) {
  struct Case {
    const char* text;
    Expect x;
  };
  const Case cases[] = {
      {"a,s,r,2048*20000,10000a;", {{1}, 1, true, 2048, 468}},
      {"a,s,f,1500*20000,10000b;", {{1}, 1, false, 1500, 1500}},
      {"a,s,r,2500*20000,11000c;", {{1, 2}, 1, true, 2500, 2703}},
      {"a,s,f,2048*20000,01101a;", {{2, 3}, 2, false, 2048, 468}},
      {"a,s,r,2048*20000,11101b;", {{1, 2, 3}, 2, true, 2048, 1500}},
      {"a,s,f,2048*20000,11102c;", {{1, 2, 3}, 3, false, 2048, 2703}},
      {"a,s,r,2048*20000,10102a;", {{1, 3}, 3, true, 2048, 468}},
  };
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int ch = 1; ch <= 3; ++ch) {
      set_channel(ch, ch == c.x.watched ? sim::AnalogSource::sine(100, 1.65, 1.5)
                                        : sim::AnalogSource::dc(dc_level(ch)));
    }
    command(c.text, 0.0);
    std::vector<std::uint16_t> r;
    std::uint32_t e = 0;
    // A frame under way may still be the previous settings' one: skip it.
    Frame f = capture(r, e, 1.5);
    if (!host::same_content(f.header, stored_header())) f = capture(r, e, 1.5);
    expect_edge_frame(f, c.x);
    expect_unrolled(f, r, e, c.x.pretrigger);
  }
  expect_clean_stream();
}

// A signal that crosses the level many times during the post-trigger part
// (1 kHz at 100,000 samples per second) still gives a frame every capture
// cycle: a later edge does not restart the post-trigger count.
TEST_P(ScopeEdge, FastSignalGivesAFrameEveryCaptureCycle) {
  set_channel(1, sim::AnalogSource::sine(1000, 1.65, 1.5));
  boot(0.01);
  command("a,s,r,2048*100000,10000a;", 0.0);
  ASSERT_TRUE(wait_frames(3, 2.2));
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    expect_edge_frame(frames()[n], {{1}, 1, true, 2048, 468});
    // The trigger handler restarts the clock at ring index E - 2: frame
    // sample 466.
    expect_edge_time_order(frames()[n].block.samples, 1, 640, 466, 0, first_byte_of(frames()[n]), 2);
  }
  expect_clean_stream();
}

// The first capture after a settings command already uses every new setting:
// channel count, pretrigger, rate (from its first sample), edge and level.
// From three channels with 468 samples before the trigger to one channel with
// 2703: a fill still counted with the old ones would leave most of the
// pretrigger part of the frame older than the command.
TEST_P(ScopeEdge, FirstCaptureAfterAChangeUsesTheNewSettings) {
  set_channel(1, sim::AnalogSource::sine(500, 1.65, 1.5));
  set_channel(2, sim::AnalogSource::dc(dc_level(2)));
  set_channel(3, sim::AnalogSource::dc(dc_level(3)));
  boot(0.01);
  command("a,s,r,2048*10000,11100a;", 0.0);
  ASSERT_TRUE(wait_frames(1, 1.5));
  command("a,s,f,1000*99999,10000c;", 0.0);
  std::vector<std::uint16_t> r;
  std::uint32_t e = 0;
  const Frame f = capture(r, e, 1.0);
  expect_edge_frame(f, {{1}, 1, false, 1000, 2703});
  expect_unrolled(f, r, e, 2703);
  // At 99,999 per second (640 cycles a sample) over the whole frame, the
  // pretrigger part included; the clock restarts at sample 2703 - 2.
  expect_edge_time_order(f.block.samples, 1, 640, 2701, 0, first_byte_of(f), 2);
}

G0LAB_DEVICE_SCENARIOS(ScopeEdge);

}  // namespace
}  // namespace g0lab::testing

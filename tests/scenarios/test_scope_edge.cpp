// Edge-triggered captures on real signals: where the trigger lands in the
// frame, the channels' order, and how the ring is unrolled into the frame.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

// Where the trigger sample (the first watched sample beyond the level) lands
// in the frame: the pretrigger length P moved back to the watched channel's
// place q in a sequence of k channels, so that the frame starts on a sequence
// boundary: P - ((P - q) mod k). With one channel exactly P.
int trigger_frame_index(std::uint32_t pretrigger, int k, int q) {
  const int p = static_cast<int>(pretrigger);
  return p - ((p - q) % k + k) % k;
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

  // The watched channel's sample at the trigger frame index is the first one
  // beyond the level after one on the far side (staircase inputs).
  void expect_trigger_at_its_place(const Frame& f, const Expect& x) {
    const int k = static_cast<int>(x.channels.size());
    const int q = static_cast<int>(std::find(x.channels.begin(), x.channels.end(), x.watched) -
                                   x.channels.begin());
    const int at = trigger_frame_index(x.pretrigger, k, q);
    ASSERT_GE(at, k);
    const int trig = f.block.samples[static_cast<std::size_t>(at)];
    const int prev = f.block.samples[static_cast<std::size_t>(at - k)];
    ASSERT_EQ(stair_channel(f.block.samples[static_cast<std::size_t>(at)]), x.watched);
    if (x.rising) {
      EXPECT_TRUE(prev <= x.level && trig > x.level)
          << "frame sample " << at << ": " << prev << ", " << trig;
    } else {
      EXPECT_TRUE(prev >= x.level && trig < x.level)
          << "frame sample " << at << ": " << prev << ", " << trig;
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
    const int q = static_cast<int>(std::find(x.channels.begin(), x.channels.end(), x.watched) -
                                   x.channels.begin());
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
        if (crossed && std::abs(i - static_cast<int>(x.pretrigger)) < 12 * k)
          crossings.push_back(i);
      }
      previous = value;
    }
    ASSERT_EQ(crossings.size(), 1u);
    EXPECT_EQ(crossings[0], trigger_frame_index(x.pretrigger, k, q));
  }
};

// Rising and falling, one to three channels, each pretrigger length, each
// channel watched, at the top of sampling-time bands up to each channel
// count's highest rate (asked for more, the command gets the limit): every frame is whole sequences
// in conversion order, every channel's samples one period apart in time order, and the trigger
// sample at its one fixed frame position in every frame. The inputs are staircases that step once
// per sample period, so every sample shows its place in time.
TEST_P(ScopeEdge, TriggerLandsAtItsFixedFramePositionAtEveryRate) {
  struct Case {
    const char* text;
    Expect x;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"a,s,r,2048*1000,10000a;", {{1}, 1, true, 2048, 468}, 1000},
      {"a,s,f,1500*180790,10000b;", {{1}, 1, false, 1500, 1500}, 180790},
      {"a,s,r,2500*296296,11000c;", {{1, 2}, 1, true, 2500, 2703}, 296296},
      {"a,s,f,2048*470588,01101a;", {{2, 3}, 2, false, 2048, 468}, 470588},
      {"a,s,r,100*320000,11100b;", {{1, 2, 3}, 1, true, 100, 1500}, 320000},
      {"a,s,r,2048*603773,11101b;", {{1, 2, 3}, 2, true, 2048, 1500}, 603773},
      {"a,s,f,2048*1391304,11102c;", {{1, 2, 3}, 3, false, 2048, 2703}, MaxSampleRate(3)},
      {"a,s,r,2048*2000000,10102a;", {{1, 3}, 3, true, 2048, 468}, MaxSampleRate(2)},
      {"a,s,f,3000*2000000,11001c;", {{1, 2}, 2, false, 3000, 2703}, MaxSampleRate(2)},
      {"a,s,r,1000*9000000,10000c;", {{1}, 1, true, 1000, 2703}, MaxSampleRate(1)},
  };
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t period =
        sample_period_for(c.rate, static_cast<std::uint32_t>(c.x.channels.size()));
    staircase_inputs(period);
    command(c.text, 0.002);
    ASSERT_EQ(sample_period_cycles(), period);
    // A frame under way may still be the previous settings' one: skip it.
    // Two frames at the faster rates, where frames come quickly.
    std::size_t first = frames().size();
    ASSERT_TRUE(wait_frames(first + 1, 6.0));
    if (frames()[first].header.period_s != static_cast<double>(period) / 64e6 ||
        frames()[first].header.channels != c.x.channels) {
      ++first;
    }
    const std::size_t count = c.rate >= 100000 ? 2 : 1;
    ASSERT_TRUE(wait_frames(first + count, 6.0));
    for (std::size_t n = first; n < first + count; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n - first));
      const Frame& f = frames()[n];
      ASSERT_EQ(f.header.channels, c.x.channels);
      EXPECT_EQ(f.header.period_s, static_cast<double>(period) / 64e6);
      if (!expect_staircase_block(f.block.samples, c.x.channels)) break;
      expect_trigger_at_its_place(f, c.x);
    }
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
    const auto [lo, hi] = capture_window(first_byte_of(frames()[n]), kRingSamples, 640);
    const Fit fitted = fit(frames()[n].block.samples, 1, 640, lo, hi);
    EXPECT_LE(fitted.max_error, 2) << "sample " << fitted.worst;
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
  // pretrigger part included.
  const auto [lo, hi] = capture_window(first_byte_of(f), kRingSamples, 640);
  const Fit fitted = fit(f.block.samples, 1, 640, lo, hi);
  EXPECT_LE(fitted.max_error, 2) << "sample " << fitted.worst;
}

G0LAB_DEVICE_SCENARIOS(ScopeEdge);

}  // namespace
}  // namespace g0lab::testing

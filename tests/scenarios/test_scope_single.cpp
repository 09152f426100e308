// Single-shot operation: one frame per arming, and the unrolling of the ring
// for trigger points placed on purpose.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class ScopeSingle : public ScopeTest {
 protected:
  // Runs until no further frame has come for `quiet` seconds of the run.
  void expect_no_frame_for(double seconds) {
    const std::size_t n = headers();
    dev().run_for(seconds);
    EXPECT_EQ(headers(), n);
  }
  bool detector_armed() { return peek(reg::kAdcIer) & reg::kAwd1ie; }
  bool run_until_armed(double timeout) {
    for (double t = 0; t < timeout; t += 0.0002) {
      if (detector_armed()) return true;
      dev().run_for(0.0002);
    }
    return detector_armed();
  }
};

// Single edge: exactly one frame per arming, however often the signal crosses
// the level afterwards; "a,t;" arms the next one.
TEST_P(ScopeSingle, EdgeGivesOneFramePerArming) {
  set_channel(1, sim::AnalogSource::sine(200, 1.65, 1.5));
  boot(0.01);
  command("a,s,r,2048*10000,10010a;", 0.0);
  ASSERT_TRUE(wait_frames(1, 1.2));
  expect_no_frame_for(0.8);
  for (int arming = 0; arming < 2; ++arming) {
    command("a,t;", 0.0);
    ASSERT_TRUE(wait_frames(2 + arming, 1.2));
    expect_no_frame_for(0.8);
  }
  for (const Frame& f : frames()) {
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    // The trigger sample sits at the pretrigger position (one channel).
    EXPECT_LE(f.block.samples[467], 2048);
    EXPECT_GT(f.block.samples[468], 2048);
  }
  expect_clean_stream();
}

// Single automatic: the command starts nothing; each "a,t;" takes one capture
// at once, without a trigger.
TEST_P(ScopeSingle, AutomaticGivesOneFramePerRearm) {
  set_channel(1, sim::AnalogSource::triangle(2.0, 0.0, 3.3));
  boot(0.01);
  command("a,s,a,2048*10000,10010a;", 0.0);
  expect_no_frame_for(0.9);
  for (std::size_t arming = 1; arming <= 2; ++arming) {
    command("a,t;", 0.0);
    ASSERT_TRUE(wait_frames(arming, 1.0));
    expect_no_frame_for(0.6);
    const Frame& f = frames()[arming - 1];
    const auto [lo, hi] = capture_window(first_byte_of(f), kRingSamples, 6400);
    const Fit fitted = fit(f.block.samples, 1, 6400, lo, hi);
    EXPECT_LE(fitted.max_error, 1) << "sample " << fitted.worst;
  }
  expect_clean_stream();
}

// A re-arm while the previous arming still waits for its trigger restarts
// the ring while conversions run; the sample clock must be stopped and the
// sequence in progress let finish first, or its rest lands at index 0 and
// the channels of the whole frame are swapped. At 99,999 per second with the
// longest sampling time a sequence of three takes most of the period.
TEST_P(ScopeSingle, RearmWhileWaitingKeepsTheChannelOrder) {
  set_channel(1, sim::AnalogSource::dc(0.5));  // below the level: no edge yet
  set_channel(2, sim::AnalogSource::dc(1.5));
  set_channel(3, sim::AnalogSource::dc(2.5));
  boot(0.01);
  command("a,s,r,2048*99999,11110a;", 0.02);
  for (std::size_t arming = 1; arming <= 4; ++arming) {
    SCOPED_TRACE("arming " + std::to_string(arming));
    command("a,t;", 0.01);  // converting, waiting for the edge
    set_channel(1, sim::AnalogSource::sine(1000, 1.65, 1.5));
    ASSERT_TRUE(wait_header(arming - 1, 1.0));
    // The ring itself holds whole sequences from index 0 (the capture has
    // gone round it once since the re-arm).
    const std::vector<std::uint16_t> r = ring();
    for (std::size_t i = 0; i < kRingSamples; i += 3) {
      ASSERT_NEAR(r[i + 1], code_of(1.5), 2) << "ring " << i + 1;
      ASSERT_NEAR(r[i + 2], code_of(2.5), 2) << "ring " << i + 2;
    }
    ASSERT_TRUE(wait_frames(arming, 1.0));
    set_channel(1, sim::AnalogSource::dc(0.5));
    command("a,t;", 0.01);  // after the frame: the chain was stopped
  }
  for (std::size_t n = 0; n < frames().size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const Frame& f = frames()[n];
    ASSERT_EQ(f.header.channels, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(f.block.per_channel.size(), 3u);
    for (std::uint16_t s : f.block.per_channel[1]) ASSERT_NEAR(s, code_of(1.5), 2);
    for (std::uint16_t s : f.block.per_channel[2]) ASSERT_NEAR(s, code_of(2.5), 2);
  }
  expect_clean_stream();
}

// The single mode holds from the settings command on, even when the command
// comes during a frame (only the restart of the chain waits for the frame's
// end): a re-arm that follows during the same frame takes its capture.
TEST_P(ScopeSingle, RearmAfterASingleSettingsCommandDuringAFrame) {
  staircase_inputs(sample_period_for(100000, 1));
  boot(0.01);
  command("a;");
  ASSERT_TRUE(wait_header(0, 0.6));  // the start-up frame is being sent
  command("a,s,a,0*100000,10010a;");
  command("a,t;");
  ASSERT_TRUE(wait_frames(2, 1.5));
  EXPECT_EQ(frames()[1].header.period_s, 1e-5);
  expect_staircase_block(frames()[1].block.samples, {1});
  expect_no_frame_for(0.8);
  expect_clean_stream();
}

// The first single-edge frame after a settings command is all fresh: the
// pretrigger part fills with new samples before the detector is armed, so no
// sample of what ran before (here two other channels) is in the frame.
TEST_P(ScopeSingle, FirstEdgeFrameAfterTheSettingsCommandIsAllFresh) {
  staircase_inputs(sample_period_for(100000, 2));
  boot(0.01);
  command("a,s,a,0*100000,01100a;");
  ASSERT_TRUE(wait_frames(2, 1.5));
  for (const char* text : {"a,s,r,2048*100000,10010c;", "a,s,f,3000*100000,10010a;"}) {
    SCOPED_TRACE(text);
    std::size_t first = frames().size();
    command(text);
    ASSERT_TRUE(wait_frames(first + 1, 1.5));
    if (frames()[first].header.channels != std::vector<int>{1}) ++first;  // the old settings' frame
    ASSERT_TRUE(wait_frames(first + 1, 1.5));
    const Frame& f = frames()[first];
    ASSERT_EQ(f.header.channels, std::vector<int>{1});
    expect_staircase_block(f.block.samples, {1});
  }
  expect_clean_stream();
}

// The unrolling of the ring, for trigger points placed on purpose: P samples
// ending just before the trigger index E, then the rest from E on, also when
// that part wraps around the end of the ring or starts exactly at index 0.
// One channel, 20,000 per second, a step from 0.3 V to 3.0 V placed so that
// the trigger index comes out as E.
TEST_P(ScopeSingle, UnrollingRows) {
  struct Case {
    char pretrigger_letter;
    std::uint32_t pretrigger;
    std::uint32_t end_index;
  };
  const Case cases[] = {
      {'a', 468, 1000}, {'a', 468, 200}, {'a', 468, 468}, {'a', 468, 0}, {'c', 2703, 3000},
  };
  constexpr std::uint32_t kPeriod = 3200;     // 20,000 per second
  constexpr std::uint32_t kTriggerToEnd = 0;  // with one channel the trigger sample is at E
  set_channel(1, sim::AnalogSource::dc(0.3));
  boot(0.01);
  char last_letter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("P " + std::to_string(c.pretrigger) + " E " + std::to_string(c.end_index));
    set_channel(1, sim::AnalogSource::dc(0.3));
    if (c.pretrigger_letter != last_letter) {
      command(std::string("a,s,r,2048*20000,10010") + c.pretrigger_letter + ";", 0.001);
      last_letter = c.pretrigger_letter;
    }
    // The re-arm disarms the detector while it fills the pretrigger part.
    dev().send("a,t;");
    for (int i = 0; i < 100 && detector_armed(); ++i) dev().run_for(0.0001);
    ASSERT_FALSE(detector_armed());
    ASSERT_TRUE(run_until_armed(0.3));
    // Away from a conversion in progress, so that the next result's index and
    // instant are known.
    while (tim(reg::kTim1, reg::kCnt) < 400 || tim(reg::kTim1, reg::kCnt) > 3000)
      dev().run_for(2e-6);
    const std::uint64_t now = dev().now_cycles();
    const std::uint32_t next_index = kRingSamples - peek(reg::kDma1Cndtr1);
    const std::uint64_t next_update = now + (kPeriod - tim(reg::kTim1, reg::kCnt));
    const std::uint32_t trigger_index = (c.end_index + kRingSamples - kTriggerToEnd) % kRingSamples;
    std::uint64_t n = (trigger_index + kRingSamples - next_index) % kRingSamples;
    if (n < 8) n += kRingSamples;
    // The step half a period before sample n's instant.
    const double step_at = sim::cycles_to_seconds(next_update + n * kPeriod - kPeriod / 2 + 160);
    set_channel(1, sim::AnalogSource::square(0.25, 0.3, 3.0, 0.5, 4.0 - std::fmod(step_at, 4.0)));

    const std::size_t before = headers();
    ASSERT_TRUE(wait_header(before, 1.0));
    const std::vector<std::uint16_t> r = ring();
    const std::uint32_t e = end_index();
    ASSERT_TRUE(wait_frames(before + 1, 0.7));
    EXPECT_EQ(e, c.end_index);
    const Frame& f = frames()[before];
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    const std::uint32_t start = (e + kRingSamples - c.pretrigger) % kRingSamples;
    for (std::uint32_t i = 0; i < kRingSamples; ++i) {
      ASSERT_EQ(f.block.samples[i], r[(start + i) % kRingSamples]) << "frame sample " << i;
    }
    // Low up to the trigger sample, high from it on to the last sample: the
    // post-trigger part reaches the end of the frame, so no sample is left
    // over from the ring's previous lap.
    const std::uint32_t step = c.pretrigger - kTriggerToEnd;
    for (std::uint32_t i = 0; i < kRingSamples; ++i) {
      const bool high = i >= step;
      ASSERT_NEAR(f.block.samples[i], code_of(high ? 3.0 : 0.3), 2) << "frame sample " << i;
    }
  }
}

G0LAB_DEVICE_SCENARIOS(ScopeSingle);

}  // namespace
}  // namespace g0lab::testing

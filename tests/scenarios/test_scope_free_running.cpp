// The oscilloscope free-running with its start-up settings, and the messages
// around its frames.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class ScopeFreeRunning : public ScopeTest {};

// Start-up sample clock: PSC 63, ARR 100.
constexpr std::uint64_t kStartupPeriod = 64 * 101;

// The value report that precedes every frame with channels 2 and 3 off.
void expect_start_up_report(const std::vector<host::Message>& before) {
  struct Expected {
    Kind kind;
    int channel;
    const char* name;
    const char* text;
  };
  const Expected expected[] = {
      {Kind::ClearChannel, 2, "", ""},
      {Kind::ClearChannel, 3, "", ""},
      {Kind::NamedValue, 0, "measured_frequency", "0"},
      {Kind::NamedValue, 0, "va", "0.0000"},
      {Kind::NamedValue, 0, "vb", "0.0000"},
      {Kind::NamedValue, 0, "vc", "0.0000"},
      {Kind::NamedValue, 0, "pulse_width", "0"},
  };
  ASSERT_EQ(before.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(host::to_text(before[i]));
    EXPECT_EQ(before[i].kind, expected[i].kind);
    EXPECT_EQ(before[i].channel, expected[i].channel);
    EXPECT_EQ(before[i].name, expected[i].name);
    EXPECT_EQ(before[i].text, expected[i].text);
  }
}

// The first character from the host, whatever it is, starts the sample clock;
// from then on every 3072 samples of channel 1 go out as one frame, the ring in
// time order, behind the value report.
TEST_P(ScopeFreeRunning, FirstHostCharacterStartsFramesOfTheInputInTimeOrder) {
  // A slow triangle: rising over 1.25 s, so that both frames lie on one slope
  // and every sample instant shows in the code.
  set_channel(1, sim::AnalogSource::triangle(0.4, 0.0, 3.3));
  set_channel(2, sim::AnalogSource::dc(1.0));  // off: must not show up
  boot(0.01);
  ASSERT_TRUE(dev().received().empty());
  dev().send("a;");
  ASSERT_TRUE(wait_frames(2, 2.5));

  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const Frame& f = frames()[n];
    expect_start_up_report(f.before);
    EXPECT_EQ(std::string(f.header.raw.begin(), f.header.raw.end()),
              "$$C1,0.000101,3072,12,0,3.3;u2");
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    const auto [lo, hi] = capture_window(first_byte_of(f), kRingSamples, kStartupPeriod);
    const Fit fitted = fit(f.block.samples, 1, kStartupPeriod, lo, hi);
    EXPECT_LE(fitted.max_error, 1) << "sample " << fitted.worst;
    if (n == 0) {
      // Sampling began with the host's first character, one period after it.
      const double start = sim::cycles_to_seconds(fitted.first_cycle);
      EXPECT_GT(start, 0.01);
      EXPECT_LT(start, 0.01 + 2 * kCharTime + 0.001);
    }
  }
  expect_clean_stream();
}

// The same with a character that is no command: it is only collected, and
// still starts the sample clock. (Runs as its own test: one start-up each.)
TEST_P(ScopeFreeRunning, AnyCharacterStartsTheSampleClock) {
  set_channel(1, sim::AnalogSource::dc(2.0));
  boot(0.01);
  dev().send("7");
  ASSERT_TRUE(wait_frames(1, 1.2));
  const Frame& f = frames()[0];
  expect_start_up_report(f.before);
  ASSERT_EQ(f.block.samples.size(), kRingSamples);
  for (std::uint16_t s : f.block.samples) ASSERT_NEAR(s, code_of(2.0), 1);
}

// A free-running frame after edge captures: the detector was armed by the
// edge mode; the free-running captures must still be whole runs of the ring
// from index 0, in time order, however often the signal crosses the old level.
TEST_P(ScopeFreeRunning, FreeRunningAfterEdgeModeStaysInTimeOrder) {
  // 5 Hz triangle: 4 codes a sample, crossing 2048 upwards once per 200 ms.
  set_channel(1, sim::AnalogSource::triangle(5.0, 0.0, 3.3));
  boot(0.01);
  command("a,s,r,2048*10000,10000a;");
  ASSERT_TRUE(wait_frames(1, 1.5));
  command("a,s,a,2048*10000,10000a;");
  const std::size_t first = frames().size();
  ASSERT_TRUE(wait_frames(first + 2, 2.5));
  const std::uint64_t period = 6400;  // 10,000 per second
  for (std::size_t n = first; n < first + 2; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const Frame& f = frames()[n];
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    const auto [lo, hi] = capture_window(first_byte_of(f), kRingSamples, period);
    const Fit fitted = fit(f.block.samples, 1, period, lo, hi);
    EXPECT_LE(fitted.max_error, 1) << "sample " << fitted.worst;
  }
  expect_clean_stream();
}

// Free-running frames at the top of every sampling-time band with three
// channels (the rate where the band's sequence just fits the period), and up
// to each channel count's highest rate (asked for more, the command gets the
// limit): whole sequences in conversion order, every channel's samples one
// period apart, from the first sample to the last (staircase inputs show
// each sample's place in time).
TEST_P(ScopeFreeRunning, FramesInTimeOrderAtEveryRate) {
  struct Case {
    const char* text;
    std::vector<int> channels;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"a,s,a,0*1000,11100a;", {1, 2, 3}, 1000},
      {"a,s,a,0*61185,11100a;", {1, 2, 3}, 61185},    // 160.5 cycles
      {"a,s,a,0*114285,11100a;", {1, 2, 3}, 114285},  // 79.5
      {"a,s,a,0*200000,11100a;", {1, 2, 3}, 200000},  // 39.5
      {"a,s,a,0*320000,11100a;", {1, 2, 3}, 320000},  // 19.5
      {"a,s,a,0*405063,11100a;", {1, 2, 3}, 405063},  // 12.5
      {"a,s,a,0*500000,11100a;", {1, 2, 3}, 500000},  // 7.5
      {"a,s,a,0*603773,11100a;", {1, 2, 3}, 603773},  // 3.5, the first one sampled for 4.5
      {"a,s,a,0*1391304,11100a;", {1, 2, 3}, MaxSampleRate(3)},
      {"a,s,a,0*296296,10100a;", {1, 3}, 296296},
      {"a,s,a,0*2000000,11000a;", {1, 2}, MaxSampleRate(2)},
      {"a,s,a,0*1103448,01000a;", {2}, 1103448},
      {"a,s,a,0*3555555,00100a;", {3}, MaxSampleRate(1)},
  };
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t period =
        sample_period_for(c.rate, static_cast<std::uint32_t>(c.channels.size()));
    staircase_inputs(period);
    command(c.text, 0.002);
    // The frame under way when the command came may be the old settings' one.
    std::size_t first = frames().size();
    ASSERT_TRUE(wait_frames(first + 1, 5.0));
    if (frames()[first].header.channels != c.channels ||
        frames()[first].header.period_s != static_cast<double>(period) / 64e6) {
      ++first;
    }
    ASSERT_TRUE(wait_frames(first + 1, 5.0));
    const Frame& f = frames()[first];
    EXPECT_EQ(f.header.period_s, static_cast<double>(period) / 64e6);
    expect_staircase_block(f.block.samples, c.channels);
  }
  expect_clean_stream();
}

// The first free-running frame after a settings command comes after one ring
// of fresh samples, 3072 / k sequences, like every later one.
TEST_P(ScopeFreeRunning, FirstFrameAfterASettingsCommandComesAfterOneRing) {
  boot(0.01);
  struct Case {
    const char* text;
    std::uint32_t channels;
  };
  for (const Case& c : {Case{"a,s,a,0*10000,11100a;", 3}, Case{"a,s,a,0*10000,01100a;", 2},
                        Case{"a,s,a,0*10000,10000a;", 1}}) {
    SCOPED_TRACE(c.text);
    // Between frames, so that the command starts the capture at once.
    if (headers() > frames().size()) {
      ASSERT_TRUE(wait_frames(headers(), 1.0));
    }
    const std::size_t before = frames().size();
    command(c.text, 0.0);
    const double start = dev().now();
    ASSERT_TRUE(wait_header(before, 4.0));
    const double capture = 3072.0 / c.channels / 10000.0;
    const auto& all = messages();
    const auto header = std::find_if(all.rbegin(), all.rend(), [](const host::Message& m) {
      return m.kind == Kind::ChannelHeader;
    });
    const double header_at = sim::cycles_to_seconds(header->first_cycle);
    // The header follows the capture and the value report (about 10 ms).
    EXPECT_GT(header_at - start, capture);
    EXPECT_LT(header_at - start, capture + 0.03);
    ASSERT_TRUE(wait_frames(before + 1, 1.0));
  }
}

// A command that sends (the UI description) arriving in the middle of a frame
// does not cut it: the frame decodes whole and the description follows whole.
TEST_P(ScopeFreeRunning, UiDescriptionRequestedMidFrameFollowsTheFrame) {
  set_channel(1, sim::AnalogSource::dc(1.0));
  boot(0.01);
  command("a;");
  ASSERT_TRUE(wait_header(0, 0.6));
  dev().run_for(0.1);  // well inside the sample block
  dev().send(".;");
  ASSERT_TRUE(dev().run_until(
      [&] {
        for (const host::Message& m : messages()) {
          if (m.kind == Kind::UiDescription) return true;
        }
        return false;
      },
      1.5));
  std::vector<Kind> kinds;
  for (const host::Message& m : messages()) kinds.push_back(m.kind);
  // value report, header, block, end marker, then the description
  ASSERT_GE(kinds.size(), 11u);
  EXPECT_EQ(kinds[7], Kind::ChannelHeader);
  EXPECT_EQ(kinds[8], Kind::SampleBlock);
  EXPECT_EQ(kinds[9], Kind::EndMarker);
  EXPECT_EQ(kinds[10], Kind::UiDescription);
  EXPECT_EQ(messages()[10].size(), 3278u);
  ASSERT_EQ(frames().size(), 1u);
  for (std::uint16_t s : frames()[0].block.samples) ASSERT_NEAR(s, code_of(1.0), 1);
  expect_clean_stream();
}

G0LAB_DEVICE_SCENARIOS(ScopeFreeRunning);

}  // namespace
}  // namespace g0lab::testing

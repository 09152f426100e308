// The acquisition settings command: what it programs into the chain, what it
// stores, and the header of the frames that follow.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class ScopeSettings : public ScopeTest {
 protected:
  std::uint32_t smp1() { return sim::Adc::kSmp1.of(peek(reg::kAdcSmpr)); }
  // Distinct levels per channel make the conversion order visible.
  void distinct_levels() {
    set_channel(1, sim::AnalogSource::dc(0.5));
    set_channel(2, sim::AnalogSource::dc(1.5));
    set_channel(3, sim::AnalogSource::dc(2.5));
  }
  static double level_of(int channel) { return channel == 1 ? 0.5 : channel == 2 ? 1.5 : 2.5; }

  // The stored header announces `channels` and the period the timer runs at.
  void expect_header(const host::Message& h, const std::vector<int>& channels) {
    ASSERT_EQ(h.kind, Kind::ChannelHeader);
    EXPECT_EQ(h.channels, channels);
    EXPECT_EQ(h.raw.size(), 30u + 2u * channels.size());
    ASSERT_TRUE(h.period_binary);
    // The period: the double nearest (PSC + 1)(ARR + 1) / 64 MHz.
    EXPECT_EQ(h.period_bytes, double_bytes(static_cast<double>(sample_period_cycles()) / 64e6));
    EXPECT_EQ(h.sample_count, kRingSamples);
    EXPECT_EQ(h.bits, 12);
    EXPECT_EQ(h.range_low, 0.0);
    EXPECT_EQ(h.range_high, 3.3);
    EXPECT_EQ(h.encoding, "u2");
  }
  bool header_matches(const host::Message& h, const std::vector<int>& channels) {
    return h.kind == Kind::ChannelHeader && h.channels == channels && h.period_binary &&
           h.period_bytes == double_bytes(static_cast<double>(sample_period_cycles()) / 64e6);
  }
  // The block holds whole sequences of the channels in conversion order.
  void expect_order(const Frame& f, const std::vector<int>& channels) {
    ASSERT_EQ(f.block.samples.size(), kRingSamples);
    for (std::size_t i = 0; i < kRingSamples; ++i) {
      ASSERT_NEAR(f.block.samples[i], code_of(level_of(channels[i % channels.size()])), 2)
          << "sample " << i;
    }
  }
};

// One device, one command after the other: every row is a fresh settings
// command on top of whatever the previous one left.
TEST_P(ScopeSettings, CommandProgramsTimerConverterAndStoredSettings) {
  struct Case {
    const char* text;
    std::uint32_t psc, arr, smp1;
    std::vector<int> channels;
    std::uint32_t pretrigger;
    std::uint8_t selection, edge;
    std::uint16_t level;
  };
  const Case cases[] = {
      // The sampling time is the longest whose sequence still ends before the
      // next tick: 3 x (160.5 + 12.5) cycles of 32 MHz need 1046 ticks with
      // the margin, 61,185 samples a second.
      {"a,s,a,2048*100000,11100a;", 0, 639, 6, {1, 2, 3}, 468, 2, 2, 2048},
      {"a,s,a,100*1000,10000a;", 0, 63999, 7, {1}, 468, 2, 2, 100},
      {"a,s,a,0*1,10000c;", 977, 65438, 7, {1}, 2703, 2, 2, 0},
      {"a,s,a,1*100,01000b;", 9, 63999, 7, {2}, 1500, 2, 2, 1},
      {"a,s,a,4095*99999,10100a;", 0, 639, 6, {1, 3}, 468, 2, 2, 4095},
      {"a,s,a,7*399999,01100c;", 0, 159, 4, {2, 3}, 2703, 2, 2, 7},
      {"a,s,a,7*400000,11000b;", 0, 159, 4, {1, 2}, 1500, 2, 2, 7},
      {"a,s,a,7*61185,11100b;", 0, 1045, 7, {1, 2, 3}, 1500, 2, 2, 7},
      {"a,s,a,7*61186,11100b;", 0, 1044, 6, {1, 2, 3}, 1500, 2, 2, 7},
      {"a,s,a,7*680851,11100b;", 0, 93, 0, {1, 2, 3}, 1500, 2, 2, 7},
      // One channel: 3.5 cycles (with the first conversion's extra cycle) up
      // to 42 ticks, 1.5 cycles at the top.
      {"a,s,a,7*1523809,10000b;", 0, 41, 1, {1}, 1500, 2, 2, 7},
      {"a,s,a,7*1684210,10000b;", 0, 37, 0, {1}, 1500, 2, 2, 7},
      {"a,s,a,3000*10000,00000a;", 0, 6399, 7, {1}, 468, 2, 2, 3000},  // channel 1 kept
      {"a,s,f,3000*10000,10000a;", 0, 6399, 7, {1}, 468, 0, 1, 3000},
      {"a,s,x,2222*10000,10000b;", 0, 6399, 7, {1}, 1500, 0, 1, 2222},  // letter kept
      {"a,s,r,2222*10000,10010a;", 0, 6399, 7, {1}, 468, 1, 0, 2222},
      {"a,s,x,2222*10000,10000a;", 0, 6399, 7, {1}, 468, 1, 0, 2222},  // single kept
      {"a,s,a,70000*10000,10000a;", 0, 6399, 7, {1}, 468, 2, 2, 70000 & 0xFFFF},
  };
  set_channel(1, sim::AnalogSource::sine(50, 1.65, 1.5));
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Long enough for an edge re-arm to fill its pretrigger part before the
    // next command comes (characters that arrive meanwhile are lost).
    command(c.text, 0.2);
    EXPECT_EQ(tim(reg::kTim1, reg::kPsc), c.psc);
    EXPECT_EQ(tim(reg::kTim1, reg::kArr), c.arr);
    EXPECT_EQ(smp1(), c.smp1);
    std::uint32_t chselr = 0;
    for (int ch : c.channels) chselr |= chselr_bit(ch);
    EXPECT_EQ(peek(reg::kAdcChselr), chselr);
    for (int ch = 1; ch <= 3; ++ch) {
      const bool on = std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end();
      EXPECT_EQ(settings_u8(field::kCh1Enabled + static_cast<std::uint32_t>(ch) - 1), on ? 1 : 0)
          << "channel " << ch;
    }
    EXPECT_EQ(channel_count(), c.channels.size());
    // The pretrigger length and the header are stored when a frame that was
    // being sent when the command came is out: that frame is sent with the
    // ones it was captured with.
    dev().run_until(
        [&] { return pretrigger() == c.pretrigger && header_matches(stored_header(), c.channels); },
        1.0);
    EXPECT_EQ(pretrigger(), c.pretrigger);
    EXPECT_EQ(settings_u8(field::kTriggerSelection), c.selection);
    EXPECT_EQ(settings_u8(field::kTriggerEdge), c.edge);
    EXPECT_EQ(level(), c.level);
    expect_header(stored_header(), c.channels);
    EXPECT_EQ(dev().read<std::int32_t>("sync_cnt"), static_cast<int>(30 + 2 * c.channels.size()));
  }
}

TEST_P(ScopeSettings, PeriodBytesOfOneMillisecond) {
  boot(0.01);
  command("a,s,a,0*1000,10000a;");
  const std::string h = sync_field();
  const std::string expected_period("\xFC\xA9\xF1\xD2\x4D\x62\x50\x3F", 8);
  EXPECT_EQ(h, "$$C1,f8" + expected_period + ",3072,12,0,3.3;u2");
}

// The frames after a command carry its header and its channels, in
// conversion order; disabled channels are cleared before every frame.
TEST_P(ScopeSettings, FramesFollowTheChannelSelection) {
  struct Case {
    const char* text;
    std::vector<int> channels;
  };
  const Case cases[] = {
      {"a,s,a,0*20000,01000a;", {2}},
      {"a,s,a,0*20000,10100a;", {1, 3}},
      {"a,s,a,0*30000,11100a;", {1, 2, 3}},
      {"a,s,a,0*20000,00000a;", {1}},  // no channel: channel 1 kept
  };
  distinct_levels();
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Sent right as the previous frame ended: the next frame is the first
    // captured with the new settings.
    command(c.text, 0.0);
    const std::size_t first = frames().size();
    ASSERT_TRUE(wait_frames(first + 1, 1.0));
    const Frame& f = frames()[first];
    const host::Message stored = stored_header();
    EXPECT_TRUE(host::same_content(f.header, stored)) << host::to_text(f.header);
    expect_header(f.header, c.channels);
    expect_order(f, c.channels);
    std::vector<int> cleared;
    for (const host::Message& m : f.before) {
      if (m.kind == Kind::ClearChannel) cleared.push_back(m.channel);
    }
    std::vector<int> disabled;
    for (int ch = 1; ch <= 3; ++ch) {
      if (std::find(c.channels.begin(), c.channels.end(), ch) == c.channels.end())
        disabled.push_back(ch);
    }
    EXPECT_EQ(cleared, disabled);
  }
  expect_clean_stream();
}

// Rates the chain cannot sample: rate 0 (also an absent field) keeps the
// clock as it runs (no division by zero); a rate above what the chain samples
// intact with the enabled channels is limited to that highest rate (no reload
// of 0, none that wraps to 0xFFFF). Every frame's header announces the period
// the timer really runs at.
TEST_P(ScopeSettings, RatesOutsideTheChainsRangeAreKeptOrLimited) {
  boot(0.01);
  struct Case {
    const char* text;
    std::uint32_t ticks;  // sample clock period in timer ticks
  };
  const Case cases[] = {
      {"a,s,a,0*0,10000a;", 64 * 101},  // the start-up clock stays
      {"a,s,a,0,10000a;", 64 * 101},
      {"a,s,a,0*64000001,10000a;", kTimerClockHz / MaxSampleRate(1)},
      {"a,s,a,0*0,11100a;", kTimerClockHz / MaxSampleRate(3)},  // kept, but too fast for three
      {"a,s,a,0*4294967295,11000a;", kTimerClockHz / MaxSampleRate(2)},
      {"a,s,a,0*1000,10000a;", 64000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = frames().size();
    command(c.text, 0.002);
    EXPECT_EQ(sample_period_cycles(), c.ticks);
    // A frame being sent when the command came keeps its header; the next
    // one carries the new period.
    ASSERT_TRUE(wait_frames(before + 2, 8.0));
    EXPECT_EQ(frames().back().header.period_s, static_cast<double>(c.ticks) / 64e6);
  }
  expect_clean_stream();
}

// A level above the 12-bit scale never reaches the other threshold field.
TEST_P(ScopeSettings, LevelAboveFullScaleStaysInItsThresholdField) {
  set_channel(1, sim::AnalogSource::sine(200, 1.65, 1.6));
  boot(0.01);
  struct Case {
    const char* text;
    bool rising;
  };
  for (const Case c :
       {Case{"a,s,r,5000*10000,10000a;", true}, Case{"a,s,f,65535*10000,10000a;", false},
        Case{"a,s,r,4096*10000,10000a;", true}}) {
    SCOPED_TRACE(c.text);
    command(c.text, 0.0);
    for (int i = 0; i < 20; ++i) {
      dev().run_for(0.001);
      const std::uint32_t tr1 = peek(reg::kAdcTr1);
      const std::uint32_t lt1 = sim::Adc::kLt.of(tr1), ht1 = sim::Adc::kHt.of(tr1);
      // The fixed field of either stage's set is exact: full scale above, or 0 below.
      EXPECT_TRUE(ht1 == kMaxSampleCode || lt1 == 0u) << std::hex << tr1;
      EXPECT_EQ(tr1 & ~(sim::Adc::kLt.mask() | sim::Adc::kHt.mask()), 0u);
    }
  }
}

// Commands too short for the six-character tail read nothing before the
// buffer; the stored state stays consistent and the next command works.
TEST_P(ScopeSettings, ShortCommandsKeepTheStateConsistent) {
  distinct_levels();
  boot(0.01);
  for (const char* text : {"a,s;", "a,s,r;", "a,s,a;", "a,s,a,1;"}) {
    SCOPED_TRACE(text);
    command(text, 0.35);  // an edge re-arm fills its pretrigger part (2703) meanwhile
    const std::uint32_t chselr = peek(reg::kAdcChselr);
    std::vector<int> on;
    for (int ch = 1; ch <= 3; ++ch) {
      EXPECT_EQ(settings_u8(field::kCh1Enabled + static_cast<std::uint32_t>(ch) - 1),
                (chselr & chselr_bit(ch)) ? 1 : 0)
          << "channel " << ch;
      if (chselr & chselr_bit(ch)) on.push_back(ch);
    }
    EXPECT_FALSE(on.empty());
    EXPECT_EQ(channel_count(), on.size());
    expect_header(stored_header(), on);
  }
  ASSERT_TRUE(wait_frames(frames().size() + 1, 1.5));  // between two frames now
  command("a,s,a,0*20000,01100a;", 0.0);
  const std::size_t first = frames().size();
  ASSERT_TRUE(wait_frames(first + 1, 1.0));
  expect_order(frames()[first], {2, 3});
}

// A settings command arriving while a frame is being sent: that frame is
// finished whole, and the next one is captured with the new settings.
TEST_P(ScopeSettings, CommandInTheMiddleOfAFrame) {
  distinct_levels();
  boot(0.01);
  command("a;");
  ASSERT_TRUE(wait_header(0, 0.6));
  dev().run_for(0.2);
  command("a,s,a,0*20000,01100a;", 0.0);
  ASSERT_TRUE(wait_frames(2, 1.5));
  // The frame that was being sent is the capture as it was taken: channel 1
  // alone, none of the new channels' samples in its ring.
  const Frame& cut = frames()[0];
  EXPECT_EQ(cut.header.raw.size(), 30u);  // the start-up header
  expect_order(cut, {1});
  const Frame& next = frames()[1];
  expect_header(next.header, {2, 3});
  expect_order(next, {2, 3});
  expect_clean_stream();
}

G0LAB_DEVICE_SCENARIOS(ScopeSettings);

}  // namespace
}  // namespace g0lab::testing

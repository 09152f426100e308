// The oscilloscope after the voltmeter: whatever the voltmeter left behind
// (the converter stopped, the sample clock restarted by every character
// after the stop command, the transfer off), every
// settings command, in every mode, starts the sampling chain clean, and so
// does the voltmeter's own start. The scope's commands sent while the
// voltmeter runs leave its chain alone: the settings wait for the stop
// command, a single-shot re-arm is ignored.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class ScopeAfterVoltmeter : public ScopeTest {
 protected:
  bool wait_reading(double timeout) {
    const std::size_t n = count(Kind::VoltmeterReading);
    return wait_for(Kind::VoltmeterReading, n + 1, timeout);
  }

  // The voltmeter on DC inputs of 1, 2 and 3 V, averaging two scans per
  // reading, its first reading out.
  static constexpr const char* kReading = "$$P-auto,1.00,2.00,3.00;";
  static constexpr std::uint64_t kScans = 2;
  static constexpr std::uint64_t kScanCycles = 64 * 10001;
  static constexpr std::uint64_t kBlockCycles = kScans * kScanCycles;
  void run_voltmeter() {
    set_channel(1, sim::AnalogSource::dc(1.0));
    set_channel(2, sim::AnalogSource::dc(2.0));
    set_channel(3, sim::AnalogSource::dc(3.0));
    command("v,a," + std::to_string(kScans) + ";");
    command("v,r;");
    ASSERT_TRUE(wait_reading(1.0));  // after a frame in progress, if any
  }

  // The next `n` readings are the three inputs' voltages, one per block of
  // scans every 10.001 ms plus its evaluation (the clock stopped while the
  // reading and the value report go out, about 9 ms: less than a scan), and
  // the chain stays the voltmeter's: three inputs, its clock, its block, the
  // sample counter and the trigger detector idle.
  void expect_voltmeter_undisturbed(std::size_t n) {
    const std::size_t before = count(Kind::VoltmeterReading);
    ASSERT_TRUE(wait_for(Kind::VoltmeterReading, before + n, 0.05 * static_cast<double>(n)));
    std::vector<std::uint64_t> starts;
    for (const host::Message& m : messages()) {
      if (m.kind != Kind::VoltmeterReading) continue;
      EXPECT_EQ(std::string(m.raw.begin(), m.raw.end()), kReading);
      starts.push_back(m.first_cycle);
    }
    for (std::size_t i = before; i < starts.size(); ++i) {
      const std::uint64_t gap = starts[i] - starts[i - 1];
      EXPECT_GE(gap, kBlockCycles) << "reading " << i << " came too early";
      EXPECT_LT(gap, kBlockCycles + kScanCycles) << "reading " << i << " came too late";
    }
    EXPECT_EQ(peek(reg::kAdcChselr), chselr_bit(1) | chselr_bit(2) | chselr_bit(3));
    EXPECT_EQ(tim(reg::kTim1, reg::kPsc), 63u);
    EXPECT_EQ(tim(reg::kTim1, reg::kArr), 10000u);
    EXPECT_LE(peek(reg::kDma1Cndtr1), 3 * kScans);
    EXPECT_FALSE(tim(reg::kTim3, reg::kCr1) & sim::Timer::kCen);
    EXPECT_EQ(peek(reg::kAdcIer) & reg::kAwd1ie, 0u);
  }
};

TEST_P(ScopeAfterVoltmeter, EveryModeStartsCleanAfterTheStopCommand) {
  struct Case {
    const char* text;
    bool rearm;  // single automatic: "a,t;" takes the capture
    bool edge;
  };
  const Case cases[] = {
      {"a,s,a,0*100000,10000a;", false, false},
      {"a,s,a,0*100000,10010a;", true, false},
      {"a,s,r,2048*100000,10010a;", false, true},
      {"a,s,r,2048*100000,10000a;", false, true},
  };
  const std::uint64_t period = sample_period_for(100000, 1);
  staircase_inputs(period);
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    command("v,r;");
    ASSERT_TRUE(wait_reading(0.5));
    command("o;", 0.05);  // chain stopped, the sample clock restarted by every character
    const std::size_t before = frames().size();
    command(c.text);
    if (c.rearm) command("a,t;");
    ASSERT_TRUE(wait_frames(before + 1, 1.5));
    const Frame& f = frames()[before];
    expect_staircase_block(f.block.samples, {1});
    if (c.edge) {
      EXPECT_LE(f.block.samples[467], 2048);
      EXPECT_GT(f.block.samples[468], 2048);
    }
  }
  expect_clean_stream();
}

TEST_P(ScopeAfterVoltmeter, VoltmeterStartsAfterTheStopCommand) {
  set_channel(1, sim::AnalogSource::dc(1.0));
  boot(0.01);
  command("a,s,a,0*100000,10000a;");
  command("o;", 0.05);
  command("v,a,1;");
  command("v,r;");
  ASSERT_TRUE(wait_reading(0.5));
  EXPECT_EQ(messages().back().kind, Kind::VoltmeterReading);
  expect_clean_stream();
}

// A settings command while the voltmeter runs, fast and slow, one and three
// channels, edge and free-running: the readings stay the three inputs at the
// voltmeter's pace; the stop command then starts the scope with those
// settings, its first frame at their rate, channels and trigger.
TEST_P(ScopeAfterVoltmeter, SettingsDuringTheVoltmeterWaitForItsStop) {
  struct Case {
    const char* text;
    std::uint32_t rate;
    std::vector<int> channels;
    char edge;  // 'r' rising, 'f' falling on channel 1, 'a' free-running
    std::uint32_t pretrigger;
  };
  const Case cases[] = {
      {"a,s,r,2048*1000000,10000a;", 1000000, {1}, 'r', 468},
      {"a,s,a,0*10000,11100a;", 10000, {1, 2, 3}, 'a', 0},
      {"a,s,f,2048*500000,11100b;", 500000, {1, 2, 3}, 'f', 1500},
  };
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    run_voltmeter();
    command(c.text);
    expect_voltmeter_undisturbed(4);

    const std::uint32_t k = static_cast<std::uint32_t>(c.channels.size());
    const std::uint64_t period = sample_period_for(c.rate, k);
    staircase_inputs(period);
    const std::size_t before = frames().size();
    command("o;");
    ASSERT_TRUE(wait_frames(before + 1, 1.5));
    const Frame& f = frames()[before];
    EXPECT_EQ(f.header.channels, c.channels);
    EXPECT_EQ(f.header.period_s, static_cast<double>(period) / 64e6);
    expect_staircase_block(f.block.samples, c.channels);
    if (c.edge == 'a') continue;
    // Channel 1's first sample beyond the level: the pretrigger length
    // rounded down to whole sequences.
    const std::size_t at = c.pretrigger - c.pretrigger % k;
    const int prev = f.block.samples[at - k], trig = f.block.samples[at];
    if (c.edge == 'r') {
      EXPECT_TRUE(prev <= 2048 && trig > 2048) << prev << ", " << trig;
    } else {
      EXPECT_TRUE(prev >= 2048 && trig < 2048) << prev << ", " << trig;
    }
  }
  expect_clean_stream();
}

// A single-shot re-arm while the voltmeter runs takes no capture and leaves
// the voltmeter's chain alone; after the stop command the scope stays
// stopped, as it does without a settings command sent meanwhile.
TEST_P(ScopeAfterVoltmeter, SingleShotRearmDuringTheVoltmeterIsIgnored) {
  boot(0.01);
  for (const char* single : {"a,s,r,2048*100000,10010a;", "a,s,a,0*100000,10010a;"}) {
    SCOPED_TRACE(single);
    command(single);
    run_voltmeter();
    // After the value report, past the block's first scan: a restarted
    // chain would drop that scan and delay the reading.
    dev().run_for(0.02);
    command("a,t;", 0.0005);
    expect_voltmeter_undisturbed(4);
    const std::size_t before = headers();
    command("o;", 0.05);
    EXPECT_EQ(headers(), before);
  }
  expect_clean_stream();
}

G0LAB_DEVICE_SCENARIOS(ScopeAfterVoltmeter);

}  // namespace
}  // namespace g0lab::testing

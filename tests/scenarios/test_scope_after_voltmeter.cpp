// The oscilloscope after the voltmeter: whatever the voltmeter left behind
// (the converter stopped, the sample clock restarted by every character
// after the stop command, the transfer off), every
// settings command, in every mode, starts the sampling chain clean, and so
// does the voltmeter's own start.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class ScopeAfterVoltmeter : public ScopeTest {
 protected:
  bool wait_reading(double timeout) {
    const std::size_t n = count(Kind::VoltmeterReading);
    return wait_for(Kind::VoltmeterReading, n + 1, timeout);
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

G0LAB_DEVICE_SCENARIOS(ScopeAfterVoltmeter);

}  // namespace
}  // namespace g0lab::testing

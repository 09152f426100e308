// The frequency and pulse-width meter: a digital signal on the capture input
// (TIM2 channel 1), its values in the value reports that come with every
// voltmeter reading.
#include <string>
#include <vector>

#include "tests/scenarios/instrument_helpers.hpp"

namespace g0lab::testing {
namespace {

class Meter : public InstrumentTest {
 protected:
  // Value reports come with every voltmeter reading; one scan per reading
  // keeps them about 20 ms apart.
  void start_reports() { start_voltmeter(1); }
  Report report() {
    const auto r = next_report(0.1);
    EXPECT_TRUE(r) << "no value report";
    return r.value_or(Report{});
  }
};

TEST_P(Meter, KilohertzQuarterDuty) {
  boot();
  meter_square(1000, 0.25, 0.001);
  start_reports();
  Report r = report();  // the meter was never started
  EXPECT_EQ(r.freq, "0");
  EXPECT_EQ(r.pulse, "0");

  command("m,1;", 0.01);
  EXPECT_TRUE(nvic_enabled(15));
  EXPECT_EQ(board().nvic().priority_byte(15), 0x00);
  r = report();
  EXPECT_EQ(r.freq, "1000");   // 64000 counts per period
  EXPECT_EQ(r.pulse, "16000");  // high for a quarter of it
  expect_clean_stream();
}

// The frequency is 64000000 divided by the period in counts, truncated. Each
// case follows a different value, so every reading is a fresh computation.
TEST_P(Meter, FrequencyTruncates) {
  boot();
  meter_square(1000, 0.25, 0.001);
  start_voltmeter(5);
  command("m,1;", 0.01);
  ASSERT_EQ(meter_freq(), 1000u);
  struct Case {
    double hz;
    const char* reads;
  };
  const Case cases[] = {
      {64e6 / 64001, "999"},     // 999.98 Hz
      {4.0, "4"},                // 16000000 counts
      {64e6 / 16000001, "3"},    // 3.99999975 Hz
      {0.5, "0"},                // slower than 1 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads);
    meter_square(c.hz, 0.25, 0.002);
    // The meter runs on: two rising edges of the new signal give its period.
    dev().run_for(0.002 + 1.0 / c.hz + 0.001);
    const auto r = next_report(0.2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->freq, c.reads);
  }
}

// Leaving meter mode keeps both values; coming back clears the frequency and
// keeps the pulse width until a real rising edge and its falling edge have
// been measured. No value is ever computed from a time stamp the restart left:
// the first edges after the restart only take time stamps.
TEST_P(Meter, ModeSwitchesAndRestart) {
  boot();
  meter_square(1000, 0.25, 0.001);
  start_reports();
  command("m,1;", 0.01);
  Report r = report();
  ASSERT_EQ(r.freq, "1000");
  ASSERT_EQ(r.pulse, "16000");

  command("m,0;", 0.01);
  EXPECT_FALSE(nvic_enabled(15));
  r = report();
  EXPECT_EQ(r.freq, "1000");
  EXPECT_EQ(r.pulse, "16000");

  // 20 Hz, high for 12.5 ms; its first rising edge comes 60 ms after the
  // restart, well after the first report.
  meter_square(20, 0.25, 0.06);
  const std::uint64_t restart = dev().now_cycles();
  command("m,1;", 0.001);
  r = report();
  EXPECT_EQ(r.freq, "0");
  EXPECT_EQ(r.pulse, "16000");

  dev().run_for(0.06 + 3 * 0.05);  // four rising edges, about ten reports
  const auto rs = reports(restart);
  ASSERT_GE(rs.size(), 8u);
  bool pulse_measured = false, freq_measured = false;
  for (const Report& each : rs) {
    SCOPED_TRACE(each.first_cycle);
    // Only the kept value or the true one: never a count against a stale stamp.
    if (pulse_measured) EXPECT_EQ(each.pulse, "800000");
    else EXPECT_TRUE(each.pulse == "16000" || each.pulse == "800000") << each.pulse;
    if (freq_measured) EXPECT_EQ(each.freq, "20");
    else EXPECT_TRUE(each.freq == "0" || each.freq == "20") << each.freq;
    pulse_measured = pulse_measured || each.pulse == "800000";
    freq_measured = freq_measured || each.freq == "20";
  }
  EXPECT_EQ(rs.back().freq, "20");
  EXPECT_EQ(rs.back().pulse, "800000");
  expect_clean_stream();
}

// Period and pulse width across the wrap of the free-running 32-bit counter
// are the plain differences modulo 2^32. The counter only wraps 67 s after
// the meter starts; the test writes TIM2's counter from the bench to put the
// wrap inside one pulse (no probe on a real board could do this).
TEST_P(Meter, ValuesAcrossTheCounterWrap) {
  boot();
  // 10 kHz, high for 1600 of 6400 counts: one count less would read 10001 Hz
  // and 1599.
  const std::uint64_t first = dev().now_cycles() + 64'000;
  board().pins().set_meter_input(
      sim::DigitalSource::square(10'000, 0.25, static_cast<double>(first) / sim::kCyclesPerSecond));
  command("m,1;", 0.002);
  ASSERT_EQ(meter_freq(), 10'000u);
  ASSERT_EQ(meter_pulse(), 1600u);

  // A rising edge R comfortably ahead; the counter is written in the low
  // part before it so that it wraps 800 counts after R.
  const std::uint64_t rise = first + ((dev().now_cycles() - first) / 6400 + 3) * 6400;
  dev().run_until_cycle(rise - 3200);
  board().tim2().write(reg::kCnt, 0xFFFFFFFFu - 4000u + 1u);
  // Pulse R .. R + 1600 straddles the wrap.
  dev().run_until_cycle(rise + 4000);
  EXPECT_LT(tim(reg::kTim2, reg::kCcr1), 4000u);  // the falling edge was captured after the wrap
  EXPECT_EQ(meter_pulse(), 1600u);
  // Period R .. R + 6400 straddles it too.
  dev().run_until_cycle(rise + 6400 + 1200);
  EXPECT_EQ(meter_freq(), 10'000u);
}

// Generator 2 looped back into the meter input: the meter reads the
// generator's own timer values.
TEST_P(Meter, MeasuresGenerator2) {
  boot();
  // The prescaler is preloaded: it takes effect at the next update. A short
  // reload first makes that update come at once.
  command("p,q,1000000*50;");
  command("p,q,5000*30;");
  command("p,2;");
  ASSERT_EQ(tim(reg::kTim17, reg::kPsc), 0u);
  ASSERT_EQ(tim(reg::kTim17, reg::kArr), 12799u);  // 12800 counts per period: 5000 Hz
  ASSERT_EQ(tim(reg::kTim17, reg::kCcr1), 3839u);  // high while the counter is below 3839
  board().pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
  command("m,1;", 0.002);
  start_reports();
  const Report r = report();
  EXPECT_EQ(r.freq, "5000");
  EXPECT_EQ(r.pulse, "3839");
}

G0LAB_DEVICE_SCENARIOS(Meter);

}  // namespace
}  // namespace g0lab::testing

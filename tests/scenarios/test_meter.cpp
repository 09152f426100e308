// The frequency and pulse-width meter: a digital signal on the capture input
// (TIM2 channel 1), its values in the value reports that come with every
// voltmeter reading.
#include <algorithm>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"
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
  EXPECT_TRUE(nvic_enabled(irq::kTim2));
  EXPECT_EQ(board().nvic().priority(irq::kTim2), 0u);
  r = report();
  EXPECT_EQ(r.freq, "1000");    // 64000 counts per period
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
      {64e6 / 64001, "999"},   // 999.98 Hz
      {4.0, "4"},              // 16000000 counts
      {64e6 / 16000001, "3"},  // 3.99999975 Hz
      {0.5, "0"},              // slower than 1 Hz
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
  EXPECT_FALSE(nvic_enabled(irq::kTim2));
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
    if (pulse_measured)
      EXPECT_EQ(each.pulse, "800000");
    else
      EXPECT_TRUE(each.pulse == "16000" || each.pulse == "800000") << each.pulse;
    if (freq_measured)
      EXPECT_EQ(each.freq, "20");
    else
      EXPECT_TRUE(each.freq == "0" || each.freq == "20") << each.freq;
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
  ASSERT_EQ(tim(reg::kTim17, reg::kCcr1), 3840u);  // high while the counter is below 3840
  board().pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
  command("m,1;", 0.002);
  start_reports();
  const Report r = report();
  EXPECT_EQ(r.freq, "5000");
  EXPECT_EQ(r.pulse, "3840");
}

// The meter from well inside its range to beyond it, each signal measured
// from a restart. Periods of whole counts, so that each value is exact: the
// pulse width is measured up to 125 kHz, the frequency up to 1 MHz; faster
// signals give no value (0), and levels shorter than the input filter's
// eight samples do not reach the meter at all. (The record is looked at
// directly: a value report every 10 ms would cost millions of simulated
// edges at these rates.)
TEST_P(Meter, ValuesAcrossTheRangeAndBeyond) {
  boot();
  struct Case {
    double hz, duty;
    std::uint32_t freq, pulse;
  };
  const Case cases[] = {
      {1, 0.5, 1, 32'000'000},  // the slowest measured
      {1000, 0.25, 1000, 16000},
      {100'000, 0.25, 100'000, 160},
      {125'000, 0.5, 125'000, 256},  // the fastest with a pulse width
      {160'000, 0.5, 160'000, 0},    // the frequency only
      {320'000, 0.5, 320'000, 0},
      {500'000, 0.25, 500'000, 0},
      {1'000'000, 0.5, 1'000'000, 0},  // the fastest measured
      {64e6 / 63, 0.5, 0, 0},          // one count faster
      {2'000'000, 0.5, 0, 0},
      {4'000'000, 0.5, 0, 0},  // levels of eight counts, the filter's shortest
      {1000, 0.25, 1000, 16000},
      {64e6 / 63, 0.5, 0, 0},
      {8'000'000, 0.5, 0, 0},  // filtered out: no edge at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    meter_square(c.hz, c.duty, 0.0002);
    command("m,1;", 0.0002);
    // Two periods measure the signal; eight more at rates the meter takes
    // at every eighth rising edge.
    dev().run_for(std::max(0.001, (c.hz <= 125'000 ? 2.5 : 12.0) / c.hz));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(meter_freq(), c.freq);
      EXPECT_EQ(meter_pulse(), c.pulse);
      dev().run_for(std::min(0.0003, 1.0 / c.hz));
    }
  }
}

// The pulse width and the frequency come from the value captured at each
// edge, read once: in every reading, not most of them, down to the
// narrowest pulse the meter reads, 48 counts high: the handler must read the
// capture before the falling edge overwrites it, and the rising edge's
// interrupt may wait for the main loop's masked stop of the sample counter
// (the readings are on). On the emulated device, 44 counts at 1 kHz are lost
// in some readings; with the whole look at the voltmeter masked on every
// pass, 56 counts were, and 62 once the loop fell differently in the
// flash's lines.
TEST_P(Meter, PulseWidthInEveryReading) {
  boot();
  start_reports();
  struct Case {
    double hz, duty;
    const char* freq;
    const char* pulse;
  };
  const Case cases[] = {
      {100'000, 0.25, "100000", "160"},
      {125'000, 0.5, "125000", "256"},
      {10'000, 48.0 / 6400, "10000", "48"},
      {1'000, 48.0 / 64000, "1000", "48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    meter_square(c.hz, c.duty, 0.0002);
    command("m,1;", 0.0002);
    report();
    const std::uint64_t from = dev().now_cycles();
    dev().run_for(0.12);
    const auto rs = reports(from);
    ASSERT_GE(rs.size(), 5u);
    for (const Report& r : rs) {
      EXPECT_EQ(r.freq, c.freq);
      EXPECT_EQ(r.pulse, c.pulse);
    }
  }
}

// A signal that changes while the meter runs: every edge, then every eighth
// rising edge when the signal gets too fast for an interrupt at each edge,
// and back. Only the value of the signal in force, or none; the host sees
// the same in the value reports.
TEST_P(Meter, FollowsTheSignalAcrossTheRange) {
  boot();
  meter_square(1000, 0.25, 0.0002);
  command("m,1;", 0.004);
  ASSERT_EQ(meter_pulse(), 16000u);
  struct Case {
    double hz, duty;
    std::uint32_t freq, pulse;
  };
  const Case cases[] = {
      {2'000'000, 0.5, 0, 0},        {1000, 0.25, 1000, 16000}, {500'000, 0.5, 500'000, 0},
      {100'000, 0.25, 100'000, 160}, {2'000'000, 0.5, 0, 0},    {125'000, 0.5, 125'000, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    meter_square(c.hz, c.duty, 0);
    // Eight periods of the new signal (at 1 kHz) bring the meter back to
    // taking every edge, two more measure it.
    dev().run_for(0.011);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(meter_freq(), c.freq);
      EXPECT_EQ(meter_pulse(), c.pulse);
      dev().run_for(0.0003);
    }
  }
  start_reports();
  const Report r = report();
  EXPECT_EQ(r.freq, "125000");
  EXPECT_EQ(r.pulse, "256");
  meter_square(2'000'000, 0.5, 0);
  report();
  const Report beyond = report();
  EXPECT_EQ(beyond.freq, "0");
  EXPECT_EQ(beyond.pulse, "0");
  expect_clean_stream();
}

// Whatever the signal on the meter input, commands are executed within a few
// milliseconds: the UI description request, the acquisition settings command
// and the switch back to generator 1. The meter's handler shares priority 0
// with the receive handler and wins ties, so its captures must leave room.
// (While the 3278 bytes of the UI description go out the input is quiet:
// the simulation of fast edges costs time, not the test's point.)
TEST_P(Meter, CommandsAreExecutedWhateverTheInput) {
  boot();
  constexpr std::uint64_t kWithin = sim::seconds_to_cycles(0.003);
  struct Case {
    double hz, duty;
  };
  const Case cases[] = {{250'000, 0.5},   {400'000, 0.5},   {1'200'000, 0.5},
                        {2'000'000, 0.5}, {2'000'000, 0.2}, {4'000'000, 0.5}};
  std::uint32_t rate = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    meter_square(c.hz, c.duty, 0);
    command("m,1;", 0.002);
    ASSERT_TRUE(nvic_enabled(irq::kTim2));

    std::uint64_t done = send_now(".;");
    dev().run_until_cycle(done + kWithin);
    const auto first = first_byte_after(done);
    ASSERT_TRUE(first.has_value()) << "no answer to \".;\"";
    EXPECT_LE(*first - done, kWithin);
    board().pins().set_meter_input(sim::DigitalSource::low());
    ASSERT_TRUE(wait_for(host::Message::Kind::UiDescription,
                         count(host::Message::Kind::UiDescription) + 1, 0.4));
    dev().run_for(0.001);
    meter_square(c.hz, c.duty, 0);
    dev().run_for(0.001);

    // Free-running at a low rate, the next case at another.
    rate = rate == 1000 ? 2000 : 1000;
    done = send_now("a,s,a,2048*" + std::to_string(rate) + ",10000a;");
    dev().run_until_cycle(done + kWithin);
    EXPECT_EQ(tim(reg::kTim1, reg::kArr), DivisionFor(rate).arr);

    done = send_now("m,0;");
    dev().run_until_cycle(done + kWithin);
    EXPECT_FALSE(nvic_enabled(irq::kTim2));
    EXPECT_EQ(tim(reg::kTim2, reg::kPsc), 639u);  // generator 1 again
  }
  expect_clean_stream();
}

// The generator 1 commands act on TIM2 in meter mode too: switching it off
// and on again stops and restarts the captures, and a set-up command moves
// the counter. The meter starts its pairing of edges again; no value spans
// the interruption, and rising and falling edges are never swapped.
TEST_P(Meter, GeneratorOneCommandsInMeterMode) {
  boot();
  meter_square(1000, 0.25, 0.0005);
  start_reports();
  command("m,1;", 0.002);
  ASSERT_EQ(report().pulse, "16000");
  struct Case {
    const char* text;
    double pause;  // before "p,1;" when the text stops the captures
  };
  const Case cases[] = {{"p,0;", 0.0103}, {"p,0;", 0.0207}, {"p,s,0*50;", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t from = dev().now_cycles();
    command(c.text, c.pause);
    if (c.pause > 0) command("p,1;", 0);
    dev().run_for(0.05);
    for (const Report& r : reports(from)) {
      EXPECT_EQ(r.freq, "1000");
      EXPECT_EQ(r.pulse, "16000");
    }
  }
}

G0LAB_DEVICE_SCENARIOS(Meter);

}  // namespace
}  // namespace g0lab::testing

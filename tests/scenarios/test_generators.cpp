// The two PWM generators: the timer values their commands program, and the
// waveforms on their pins (generator 1 on PA15 from TIM2, generator 2 on PB9
// from TIM17).
#include <string>
#include <vector>

#include "tests/scenarios/instrument_helpers.hpp"

namespace g0lab::testing {
namespace {

class Generators : public InstrumentTest {
 protected:
  void expect_pwm_record_untouched() {
    EXPECT_EQ(dev().read<std::uint32_t>("pwm", field::kPwmFrequency), 1000u);
    EXPECT_EQ(dev().read<std::uint32_t>("pwm", field::kPwmDutyCycle), 50u);
  }
  void expect_timing(std::uint32_t base, Timing want) {
    const Timing got = timing(base);
    EXPECT_EQ(got.psc, want.psc);
    EXPECT_EQ(got.arr, want.arr);
    EXPECT_EQ(got.ccr1, want.ccr1);
  }
};

// Prescaler search, reload and compare value of the set-up command. The
// counter is stopped first so that the counter reset can be seen.
TEST_P(Generators, SetupCommandProgramsTheTimer) {
  boot();
  struct Case {
    const char* text;
    std::uint32_t base;
    Timing want;
  };
  const Case cases[] = {
      {"p,s,1000*50;", reg::kTim2, {0, 63999, 32000}},
      {"p,q,50*25;", reg::kTim17, {19, 63999, 16000}},
      {"p,s,1000000*50;", reg::kTim2, {0, 63, 32}},
      {"p,q,16000000*50;", reg::kTim17, {0, 3, 2}},
      {"p,s,32000000*50;", reg::kTim2, {0, 1, 1}},
      {"p,s,32000000*99;", reg::kTim2, {0, 1, 1}},       // never above the reload up to 100 %
      {"p,s,32000000*1;", reg::kTim2, {0, 1, 0}},        // 0.02 ticks: the nearest count is 0
      {"p,s,1000*100;", reg::kTim2, {0, 63999, 63999}},  // compare equal to the reload
      {"p,s,1000*0;", reg::kTim2, {0, 63999, 0}},
      {"p,s,1000;", reg::kTim2, {0, 63999, 0}},  // no "*": the duty is read at ",", i.e. 0
      {"p,q,5000*30;", reg::kTim17, {0, 12799, 3840}},
      {"p,s,50*25;", reg::kTim2, {19, 63999, 16000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    command(c.base == reg::kTim2 ? "p,0;" : "p,3;");
    command(c.text);
    expect_timing(c.base, c.want);
    EXPECT_EQ(tim(c.base, reg::kCnt), 0u);
    expect_pwm_record_untouched();
  }
  EXPECT_EQ(received(), "");
}

// A frequency of 0, or none at all, keeps prescaler and reload; the duty is
// applied to the reload in force.
TEST_P(Generators, FrequencyZeroKeepsPrescalerAndReload) {
  boot();
  command("p,s,1000*25;");
  command("p,q,50*25;");
  struct Case {
    const char* text;
    std::uint32_t base;
    Timing want;
  };
  const Case cases[] = {
      {"p,s,0*50;", reg::kTim2, {0, 63999, 32000}},
      {"p,s;", reg::kTim2, {0, 63999, 0}},
      {"p,q,0*75;", reg::kTim17, {19, 63999, 48000}},
      {"p,q;", reg::kTim17, {19, 63999, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    command(c.text);
    expect_timing(c.base, c.want);
    expect_pwm_record_untouched();
  }
}

// Both outputs are silent after power-up; switched on without a set-up
// command they give the default waveforms (counts of 10 us).
TEST_P(Generators, DefaultWaveforms) {
  boot();
  EXPECT_FALSE(measure_pin("PA15", 0.03).toggles);
  EXPECT_FALSE(measure_pin("PB9", 0.03).toggles);
  struct Case {
    const char* on;
    const char* pin;
    const char* other;
    std::uint64_t period_cycles, high_cycles;
    double hz;
    bool other_toggles;
  };
  const Case cases[] = {
      {"p,1;", "PA15", "PB9", 1001 * 640, 500 * 640, 99.90, false},
      {"p,2;", "PB9", "PA15", 501 * 640, 250 * 640, 199.60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    command(c.on);
    const std::uint64_t from = dev().now_cycles();
    dev().run_for(0.045);
    const auto w = board().pins().measure(c.pin, from, dev().now_cycles());
    ASSERT_TRUE(w.toggles);
    EXPECT_EQ(w.period_cycles, c.period_cycles);
    EXPECT_EQ(w.high_cycles, c.high_cycles);
    EXPECT_NEAR(w.frequency_hz, c.hz, 0.005);
    EXPECT_EQ(board().pins().measure(c.other, from, dev().now_cycles()).toggles, c.other_toggles);
  }
  command("p,0;");
  command("p,3;");
  EXPECT_FALSE(measure_pin("PA15", 0.03).toggles);
  EXPECT_FALSE(measure_pin("PB9", 0.03).toggles);
  expect_pwm_record_untouched();
}

// "m,0;" puts TIM2 back to generator 1's defaults with the output off,
// whatever was set up; "m,2;" does nothing; TIM17 never notices any of it.
TEST_P(Generators, MeterModeCommandsAndGenerator2) {
  boot();
  // The prescaler is preloaded: it takes effect at the next update. A short
  // reload first makes that update come at once.
  command("p,q,1000000*50;");
  command("p,q,5000*30;");
  command("p,2;");
  command("p,s,1000000*50;");
  command("p,s,1000*20;");
  command("p,1;");
  const Timing tim17_before = timing(reg::kTim17);
  const std::uint32_t tim17_ccer = tim(reg::kTim17, reg::kCcer);

  command("m,2;");
  expect_timing(reg::kTim2, {0, 63999, 12800});
  EXPECT_EQ(measure_pin("PA15", 0.005).period_cycles, 64000u);

  struct Case {
    std::vector<const char*> texts;
  };
  const Case cases[] = {{{"m,0;"}}, {{"p,s,1000000*50;", "p,1;", "m,1;", "m,0;"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.back());
    for (const char* t : c.texts) command(t);
    expect_timing(reg::kTim2, {639, 1000, 500});
    EXPECT_FALSE(tim(reg::kTim2, reg::kCcer) & sim::Timer::kCc1e);  // output off
    EXPECT_TRUE(tim(reg::kTim2, reg::kCr1) & sim::Timer::kCen);     // counter running
    EXPECT_FALSE(nvic_enabled(irq::kTim2));
    EXPECT_FALSE(measure_pin("PA15", 0.03).toggles);
    expect_pwm_record_untouched();

    const Timing t17 = timing(reg::kTim17);
    EXPECT_EQ(t17.psc, tim17_before.psc);
    EXPECT_EQ(t17.arr, tim17_before.arr);
    EXPECT_EQ(t17.ccr1, tim17_before.ccr1);
    EXPECT_EQ(tim(reg::kTim17, reg::kCcer), tim17_ccer);
    const auto w = measure_pin("PB9", 0.002);
    EXPECT_EQ(w.period_cycles, 12800u);
    EXPECT_EQ(w.high_cycles, 3840u);
  }

  // Generator 1 comes back with its defaults when switched on.
  command("p,1;");
  const auto w = measure_pin("PA15", 0.045);
  EXPECT_EQ(w.period_cycles, 1001u * 640);
  EXPECT_EQ(w.high_cycles, 500u * 640);
}

struct Generator {
  const char* setup;  // the set-up command up to its frequency
  std::uint32_t base;
  const char* pin;
};
constexpr Generator kBothGenerators[] = {{"p,s,", reg::kTim2, "PA15"},
                                         {"p,q,", reg::kTim17, "PB9"}};

// Duty 0, 100 and above on both generators at 1 kHz (64000 counts a
// period). 0 keeps the output low; 100 gives a compare value equal to the
// reload, low for one count a period; above 100 the output stays high, on
// TIM17's 16-bit compare register as on TIM2's.
TEST_P(Generators, DutyAtAndBeyondItsEnds) {
  boot();
  command("p,1;");
  command("p,2;");
  struct Case {
    std::uint32_t duty;
    std::uint32_t ccr1;
    bool toggles, high;
    std::uint64_t high_cycles;
  };
  const Case cases[] = {
      {0, 0, false, false, 0},
      {100, 63999, true, true, 63999},
      {101, 64000, false, true, 0},
      {150, 64000, false, true, 0},  // 95998 would wrap to 30462 on TIM17
      {1000, 64000, false, true, 0},
      {4294967295u, 64000, false, true, 0},
      {50, 32000, true, true, 32000},
      {25, 16000, true, true, 16000},
  };
  for (const Generator& g : kBothGenerators) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g.pin) + " duty " + std::to_string(c.duty));
      command(g.setup + std::string("1000*") + std::to_string(c.duty) + ";");
      expect_timing(g.base, {0, 63999, c.ccr1});
      const auto w = measure_pin(g.pin, 0.004);
      EXPECT_EQ(w.toggles, c.toggles);
      if (c.toggles) {
        EXPECT_EQ(w.period_cycles, 64000u);
        EXPECT_EQ(w.high_cycles, c.high_cycles);
      } else {
        EXPECT_EQ(board().pins().level(g.pin, dev().now_cycles()), c.high);
      }
    }
  }
  expect_pwm_record_untouched();
}

// Frequencies at and beyond what the timers make. 32 MHz is a period of two
// timer ticks; anything faster, up to the largest number the field holds,
// is refused, and the generator keeps every value it had (no reload of 0,
// which would stop the counter, no wrap to a slow period).
TEST_P(Generators, FrequenciesAtAndBeyondTheLimits) {
  boot();
  command("p,1;");
  command("p,2;");
  for (const Generator& g : kBothGenerators) {
    SCOPED_TRACE(g.pin);
    // The fastest: 32 MHz, high for one of the two ticks.
    command(g.setup + std::string("32000000*100;"), 0.0001);
    expect_timing(g.base, {0, 1, 1});
    auto w = measure_pin(g.pin, 0.00002);
    ASSERT_TRUE(w.toggles);
    EXPECT_EQ(w.period_cycles, 2u);
    EXPECT_EQ(w.high_cycles, 1u);

    command(g.setup + std::string("1000*25;"));
    const Timing kept = timing(g.base);
    ASSERT_EQ(kept.arr, 63999u);
    for (const char* f :
         {"32000001", "48000000", "64000000", "64000001", "100000000", "4294967295"}) {
      SCOPED_TRACE(f);
      command(g.setup + std::string(f) + "*50;");
      expect_timing(g.base, kept);
      w = measure_pin(g.pin, 0.003);
      ASSERT_TRUE(w.toggles);
      EXPECT_EQ(w.period_cycles, 64000u);
      EXPECT_EQ(w.high_cycles, 16000u);
    }
  }
  expect_pwm_record_untouched();
}

G0LAB_DEVICE_SCENARIOS(Generators);

}  // namespace
}  // namespace g0lab::testing

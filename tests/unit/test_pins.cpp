#include "sim/pins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/model_bench.hpp"

namespace g0lab::sim {
namespace {

// CCMR1 for channel 1: OC1M = 110 (PWM mode 1); CC1S = 01 with IC1F = 0011
// (capture TI1 through the filter), at the model's field positions.
constexpr std::uint32_t kPwmMode1 = Timer::kOc1m.bits(Timer::OutputCompareMode::Pwm1);
constexpr std::uint32_t kCaptureTi1Filtered =
    Timer::kCc1s.bits(Timer::Channel1Mode::InputTi1) | Timer::kIc1f.bits(3);

std::uint64_t at_s(double s) { return seconds_to_cycles(s); }

struct PinsTest : ::testing::Test, ModelBench {
  Timer tim2{ctx, TimerKind::Tim2};
  Timer tim17{ctx, TimerKind::Tim17};
  // The fake GPIO decode: what each pin of port A / B is connected to.
  std::string conn_a[16], conn_b[16];
  std::vector<std::pair<std::uint64_t, bool>> pa15_input;  // GPIO input level changes
  Pins pins{ctx,
            PinPort{[this](int p) { return conn_a[p]; },
                    [this](int p, bool h) {
                      if (p == 15) pa15_input.emplace_back(scheduler.now(), h);
                    }},
            PinPort{[this](int p) { return conn_b[p]; }, {}}, tim2, tim17};

  void connect(std::string& slot, std::string what) {
    slot = std::move(what);
    pins.gpio_config_changed();
  }
  // A generator as the firmware sets it up: PSC and ARR written without an
  // update, PWM mode 1, compare value, counter on; output enable last.
  void generator(Timer& t, std::uint32_t psc, std::uint32_t arr, std::uint32_t ccr, bool moe) {
    t.write(Timer::kPsc, psc);
    t.write(Timer::kArr, arr);
    if (moe) t.write(Timer::kBdtr, Timer::kMoe);
    t.write(Timer::kCcmr1, kPwmMode1);
    t.write(Timer::kCcr1, ccr);
    t.write(Timer::kCr1, Timer::kCen);
    t.write(Timer::kCcer, Timer::kCc1e);
  }
  // TIM2 as the meter: capture on TI1, filter 0011, both edges.
  void meter() {
    tim2.write(Timer::kCcmr1, kCaptureTi1Filtered);
    tim2.write(Timer::kCcer, Timer::kCc1e | Timer::kCc1p | Timer::kCc1np);
    tim2.write(Timer::kCr1, Timer::kCen);
  }
  std::vector<std::uint32_t> captures_until(std::uint64_t end) {
    std::vector<std::uint32_t> got;
    while (scheduler.next_time() && *scheduler.next_time() <= end) {
      scheduler.run_next();
      if (tim2.read(Timer::kSr) & Timer::kCc1if) got.push_back(tim2.read(Timer::kCcr1));
    }
    scheduler.advance_to(end);
    return got;
  }
};

TEST_F(PinsTest, GeneratorDefaultsOnTheirPins) {
  struct Case {
    bool tim17;
    std::uint32_t psc, arr, ccr;
    const char* pin;
    double hz;
    std::uint64_t period, high;
  };
  const Case cases[] = {
      {false, 639, 1000, 500, "PA15", 99.90, 1001 * 640, 500 * 640},
      {true, 639, 500, 250, "PB9", 199.60, 501 * 640, 250 * 640},
  };
  connect(conn_a[15], "TIM2_CH1");
  connect(conn_b[9], "TIM17_CH1");
  for (const Case& c : cases) generator(c.tim17 ? tim17 : tim2, c.psc, c.arr, c.ccr, c.tim17);
  scheduler.advance_to(at_s(0.3));
  for (const Case& c : cases) {
    const WaveMeasure m = pins.measure(c.pin, at_s(0.05), at_s(0.3));
    EXPECT_TRUE(m.toggles) << c.pin;
    EXPECT_NEAR(m.frequency_hz, c.hz, 0.005) << c.pin;
    EXPECT_EQ(m.period_cycles, c.period) << c.pin;
    EXPECT_EQ(m.high_cycles, c.high) << c.pin;
  }
  // Edges alternate, and each lies where the counter crosses CCR1 or wraps.
  const auto e = pins.edges("PB9", at_s(0.1), at_s(0.12));
  ASSERT_GE(e.size(), 4u);
  for (std::size_t i = 1; i < e.size(); ++i) {
    EXPECT_NE(e[i].high, e[i - 1].high);
    EXPECT_EQ(e[i].cycle - e[i - 1].cycle, e[i].high ? 251u * 640 : 250u * 640);
  }
  EXPECT_TRUE(faults.empty());
}

// A steady generator is measured in closed form (millions of edges a second
// at 16 MHz); what it reports must be what the edges themselves give, to the
// last bit, for any phase of the window.
TEST_F(PinsTest, SteadyGeneratorMeasuresAsItsEdgesDo) {
  struct Case {
    const char* what;
    std::uint32_t psc, arr, ccr, ccmr1, ccer;
  };
  const Case cases[] = {
      {"16 MHz, a quarter high", 0, 3, 1, kPwmMode1, Timer::kCc1e},
      {"prescaled, odd reload", 2, 9, 7, kPwmMode1, Timer::kCc1e},
      {"PWM mode 2", 0, 4, 2, Timer::kOc1m.bits(Timer::OutputCompareMode::Pwm2), Timer::kCc1e},
      {"inverted", 1, 6, 3, kPwmMode1, Timer::kCc1e | Timer::kCc1p},
  };
  for (const Case& c : cases) {
    ModelBench m;
    Timer t2(m.ctx, TimerKind::Tim2), t17(m.ctx, TimerKind::Tim17);
    Pins p(m.ctx, PinPort{},
           PinPort{[](int pin) { return pin == 9 ? std::string("TIM17_CH1") : std::string(); }, {}},
           t2, t17);
    t17.write(Timer::kPsc, c.psc);
    t17.write(Timer::kEgr, Timer::kUg);  // the prescaler from the first period on
    t17.write(Timer::kArr, c.arr);
    t17.write(Timer::kBdtr, Timer::kMoe);
    t17.write(Timer::kCcmr1, c.ccmr1);
    t17.write(Timer::kCcr1, c.ccr);
    t17.write(Timer::kCcer, c.ccer);
    t17.write(Timer::kCr1, Timer::kCen);
    m.scheduler.advance_to(20'000);
    for (std::uint64_t from = 0; from < 40; from += 3) {
      const std::uint64_t to = from + 1000 + 7 * from;
      const auto e = p.edges("PB9", from, to);
      std::vector<std::size_t> rises;
      for (std::size_t i = 0; i < e.size(); ++i)
        if (e[i].high) rises.push_back(i);
      ASSERT_GE(rises.size(), 2u) << c.what;
      std::uint64_t high = 0;
      for (std::size_t r = 0; r + 1 < rises.size(); ++r)
        high += e[rises[r] + 1].cycle - e[rises[r]].cycle;
      const std::uint64_t periods = rises.size() - 1;
      const std::uint64_t span = e[rises.back()].cycle - e[rises.front()].cycle;
      const WaveMeasure w = p.measure("PB9", from, to);
      EXPECT_TRUE(w.toggles) << c.what << " from " << from;
      EXPECT_EQ(w.frequency_hz, static_cast<double>(periods) * 64e6 / static_cast<double>(span))
          << c.what << " from " << from;
      EXPECT_EQ(w.duty, static_cast<double>(high) / static_cast<double>(span))
          << c.what << " from " << from;
      EXPECT_EQ(w.period_cycles, (span + periods / 2) / periods) << c.what << " from " << from;
      EXPECT_EQ(w.high_cycles, (high + periods / 2) / periods) << c.what << " from " << from;
    }
    EXPECT_TRUE(m.faults.empty()) << c.what;
  }
}

TEST_F(PinsTest, SilentOutputs) {
  struct Case {
    const char* what;
    bool moe;
    bool cc1e;
    bool routed;
  };
  const Case cases[] = {
      {"TIM17 without MOE", false, true, true},
      {"CC1E off", true, false, true},
      {"PB9 not on AF2", true, true, false},
  };
  for (const Case& c : cases) {
    ModelBench m;
    Timer t2(m.ctx, TimerKind::Tim2), t17(m.ctx, TimerKind::Tim17);
    const std::string b9 = c.routed ? "TIM17_CH1" : "";
    Pins p(m.ctx, PinPort{}, PinPort{[&](int pin) { return pin == 9 ? b9 : std::string(); }, {}},
           t2, t17);
    t17.write(Timer::kPsc, 639);
    t17.write(Timer::kArr, 500);
    t17.write(Timer::kBdtr, c.moe ? Timer::kMoe : 0);
    t17.write(Timer::kCcmr1, kPwmMode1);
    t17.write(Timer::kCcr1, 250);
    t17.write(Timer::kCcer, c.cc1e ? 1 : 0);
    t17.write(Timer::kCr1, Timer::kCen);
    m.scheduler.advance_to(at_s(0.05));
    EXPECT_TRUE(p.edges("PB9", 0, at_s(0.05)).empty()) << c.what;
    EXPECT_FALSE(p.level("PB9", at_s(0.04))) << c.what;
    EXPECT_FALSE(p.measure("PB9", 0, at_s(0.05)).toggles) << c.what;
  }
}

TEST_F(PinsTest, PastWaveformIsReconstructedAcrossChanges) {
  connect(conn_a[15], "TIM2_CH1");
  generator(tim2, 639, 1000, 500, false);
  scheduler.advance_to(at_s(0.1));
  tim2.write(Timer::kCcr1, 250);
  scheduler.advance_to(at_s(0.2));
  tim2.write(Timer::kArr, 500);
  tim2.write(Timer::kCnt, 0);  // else the count, above the new ARR, runs to 2^32 first
  scheduler.advance_to(at_s(0.3));
  connect(conn_a[15], "");  // PA15 back to another function: the pin goes quiet
  scheduler.advance_to(at_s(0.4));
  struct Window {
    double from, to;
    std::uint64_t period, high;
  };
  const Window windows[] = {
      {0.02, 0.099, 1001 * 640, 500 * 640},
      {0.101, 0.199, 1001 * 640, 250 * 640},
      {0.201, 0.299, 501 * 640, 250 * 640},
  };
  for (const Window& w : windows) {
    const WaveMeasure m = pins.measure("PA15", at_s(w.from), at_s(w.to));
    EXPECT_EQ(m.period_cycles, w.period) << w.from;
    EXPECT_EQ(m.high_cycles, w.high) << w.from;
  }
  EXPECT_TRUE(pins.edges("PA15", at_s(0.301), at_s(0.4)).empty());
  EXPECT_FALSE(pins.level("PA15", at_s(0.35)));
}

TEST_F(PinsTest, JumperFromPb9DrivesTheMeterCapture) {
  connect(conn_a[15], "TIM2_CH1");
  connect(conn_b[9], "TIM17_CH1");
  generator(tim17, 639, 500, 250, true);
  meter();
  pins.set_meter_input(DigitalSource::jumper("PB9"));
  scheduler.advance_to(at_s(0.02));
  tim2.read(Timer::kCcr1);  // drop the capture latched before the window
  auto c = captures_until(at_s(0.04));
  ASSERT_GE(c.size(), 4u);
  for (std::size_t i = 1; i < c.size(); ++i) {
    const std::uint32_t d = c[i] - c[i - 1];
    EXPECT_TRUE(d == 250u * 640 || d == 251u * 640) << i << ": " << d;
  }
  // Each capture is 8 cycles (the input filter) after an output edge.
  const auto edges = pins.edges("PB9", at_s(0.02), at_s(0.04));
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(c.front(), edges.front().cycle + 8);  // TIM2 counts from cycle 0
  // The GPIO input register follows the pin as well.
  ASSERT_FALSE(pa15_input.empty());
  EXPECT_EQ(pa15_input.back().second, pins.level("PB9", scheduler.now()));

  // Re-planned when the generator changes: now 100 counts high.
  tim17.write(Timer::kCcr1, 100);
  scheduler.advance_to(at_s(0.05));
  c = captures_until(at_s(0.07));
  ASSERT_GE(c.size(), 4u);
  for (std::size_t i = 1; i < c.size(); ++i) {
    const std::uint32_t d = c[i] - c[i - 1];
    EXPECT_TRUE(d == 100u * 640 || d == 401u * 640) << i << ": " << d;
  }
  EXPECT_TRUE(faults.empty());
}

TEST_F(PinsTest, SquareSourceReachesTheTimerOnlyThroughAf2) {
  meter();
  pins.set_meter_input(DigitalSource::square(1000, 0.25));
  scheduler.advance_to(at_s(0.0055));
  EXPECT_TRUE(captures_until(at_s(0.01)).empty());  // PA15 not on AF2 yet
  const std::vector<std::pair<std::uint64_t, bool>> want{
      {at_s(0.006), true}, {at_s(0.00625), false}, {at_s(0.007), true}};
  for (const auto& w : want)
    EXPECT_NE(std::find(pa15_input.begin(), pa15_input.end(), w), pa15_input.end()) << w.first;

  connect(conn_a[15], "TIM2_CH1");
  const auto c = captures_until(at_s(0.015));
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[0], at_s(0.010) + 8);  // rising edge at 10 ms, through the filter
  for (std::size_t i = 1; i < c.size(); ++i)
    EXPECT_EQ(c[i] - c[i - 1], i % 2 ? 16000u : 48000u) << i;
}

}  // namespace
}  // namespace g0lab::sim

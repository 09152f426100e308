#include "sim/timer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board_map.hpp"
#include "tests/unit/model_bench.hpp"

namespace g0lab::sim {
namespace {

// The register fields these tests set, as the model declares them.
using MasterMode = Timer::MasterMode;
using OutputCompareMode = Timer::OutputCompareMode;
constexpr std::uint32_t mms(MasterMode mode) { return Timer::kMms.bits(mode); }
constexpr std::uint32_t mms2(MasterMode mode) { return Timer::kMms2.bits(mode); }
constexpr std::uint32_t oc1m(OutputCompareMode mode) { return Timer::kOc1m.bits(mode); }
constexpr std::uint32_t ic1f(std::uint32_t filter) { return Timer::kIc1f.bits(filter); }
// A capture every 2^log2_every edges.
constexpr std::uint32_t ic1psc(std::uint32_t log2_every) { return Timer::kIc1psc.bits(log2_every); }
constexpr std::uint32_t ts(std::uint32_t itr) { return Timer::kTs.bits(itr); }
constexpr std::uint32_t kCc1sTi1 = Timer::kCc1s.bits(Timer::Channel1Mode::InputTi1);
constexpr std::uint32_t kSmsGated = Timer::kSms.bits(Timer::SlaveMode::Gated);
constexpr std::uint32_t kSmsExternalClock = Timer::kSms.bits(Timer::SlaveMode::ExternalClock1);
// Every flag of SR: a write that clears one (rc_w0) writes 1 to the others
// and 0 to the reserved bits.
constexpr std::uint32_t kTim1Flags = 0x33FFF, kTim2Flags = 0x1E5F;

struct TimerTest : ::testing::Test, ModelBench {
  // Times (cycles) of the pulses on a listener.
  static auto recorder(Scheduler& s, std::vector<std::uint64_t>& out) {
    return [&s, &out] { out.push_back(s.now()); };
  }
};

TEST_F(TimerTest, Tim1UpdatePulsesTrgoAndTrgo2WithPrescalerFromTheSecondPeriod) {
  Timer tim1(ctx, TimerKind::Tim1);
  std::vector<std::uint64_t> trgo, trgo2;
  tim1.set_trgo_listener(recorder(scheduler, trgo));
  tim1.set_trgo2_listener(recorder(scheduler, trgo2));
  // As the sampling chain sets it up: ARR, PSC (preloaded), both trigger outputs on update.
  tim1.write(Timer::kArr, 100);
  tim1.write(Timer::kPsc, 63);
  tim1.write(Timer::kCr2, mms(MasterMode::Update) | mms2(MasterMode::Update));
  scheduler.advance_to(1000);
  tim1.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(1000 + 101 + 3 * 6464);
  // The first period still runs with the reset prescaler (PSC takes effect at
  // the first update); then 64 x 101 cycles a period.
  const std::vector<std::uint64_t> want{1101, 1101 + 6464, 1101 + 2 * 6464, 1101 + 3 * 6464};
  EXPECT_EQ(trgo, want);
  EXPECT_EQ(trgo2, want);
  EXPECT_EQ(tim1.read(Timer::kSr) & Timer::kUif, Timer::kUif);
  EXPECT_FALSE(nvic.level(board_map::irq::kTim1BrkUpTrgCom));  // UIE is off
  tim1.write(Timer::kDier, Timer::kUie);
  EXPECT_TRUE(nvic.level(board_map::irq::kTim1BrkUpTrgCom));
  tim1.write(Timer::kSr, kTim1Flags & ~Timer::kUif);
  EXPECT_FALSE(nvic.level(board_map::irq::kTim1BrkUpTrgCom));
  EXPECT_TRUE(faults.empty());
}

TEST_F(TimerTest, UgLoadsPrescalerAtOnceAndUrsSuppressesItsFlag) {
  for (const bool urs : {false, true}) {
    Timer tim(ctx, TimerKind::Tim3);
    std::vector<std::uint64_t> trgo;
    tim.set_trgo_listener(recorder(scheduler, trgo));
    tim.write(Timer::kCr2, mms(MasterMode::Update));
    tim.write(Timer::kCr1, urs ? Timer::kUrs : 0u);
    tim.write(Timer::kArr, 9);
    tim.write(Timer::kPsc, 3);
    tim.write(Timer::kEgr, Timer::kUg);
    EXPECT_EQ(tim.read(Timer::kSr) & Timer::kUif, urs ? 0u : Timer::kUif) << urs;
    const std::uint64_t t0 = scheduler.now();
    tim.write(Timer::kCr1, Timer::kCen | (urs ? Timer::kUrs : 0u));
    scheduler.advance_to(t0 + 80);
    EXPECT_EQ(trgo, (std::vector<std::uint64_t>{t0, t0 + 40, t0 + 80})) << urs;
    tim.write(Timer::kCr1, 0);
  }
}

TEST_F(TimerTest, AutoReloadPreload) {
  struct Case {
    std::uint32_t cr1;
    std::uint32_t new_arr;
    std::vector<std::uint64_t> updates;
  };
  const Case cases[] = {
      {0, 199, {200, 400}},               // immediate: this period already ends at 199
      {Timer::kArpe, 199, {100, 300}},    // preloaded: from the next period
      {0, 20, {65536 + 21, 65536 + 42}},  // below the count: rolls over at 0xFFFF first
      {Timer::kUdis, 199, {}},            // no update events at all
  };
  for (const Case& c : cases) {
    ModelBench m;
    Timer tim(m.ctx, TimerKind::Tim1);
    std::vector<std::uint64_t> trgo;
    tim.set_trgo_listener(recorder(m.scheduler, trgo));
    tim.write(Timer::kCr2, mms(MasterMode::Update));
    tim.write(Timer::kArr, 99);
    tim.write(Timer::kCr1, Timer::kCen | c.cr1);
    m.scheduler.advance_to(50);
    tim.write(Timer::kArr, c.new_arr);
    m.scheduler.advance_to(c.updates.empty() ? 1000 : c.updates.back());
    EXPECT_EQ(trgo, c.updates) << c.cr1 << " " << c.new_arr;
  }
}

TEST(TimerClock, SixteenMegahertzTimerClockScalesPeriodsAndCounts) {
  ModelBench m(16'000'000);  // the clock after reset, before the PLL
  Timer tim(m.ctx, TimerKind::Tim1);
  std::vector<std::uint64_t> trgo;
  tim.set_trgo_listener([&] { trgo.push_back(m.scheduler.now()); });
  tim.write(Timer::kCr2, mms(MasterMode::Update));
  tim.write(Timer::kArr, 99);
  tim.write(Timer::kCr1, Timer::kCen);
  m.scheduler.advance_to(1000);
  EXPECT_EQ(trgo, (std::vector<std::uint64_t>{400, 800}));  // 100 ticks of 4 cycles
  EXPECT_EQ(tim.read(Timer::kCnt), 50u);
}

TEST_F(TimerTest, CounterReadWriteAndStop) {
  Timer tim(ctx, TimerKind::Tim17);
  tim.write(Timer::kArr, 999);
  tim.write(Timer::kPsc, 1);
  tim.write(Timer::kEgr, Timer::kUg);  // PSC 1 now: one count per 2 cycles
  tim.write(Timer::kSr, 0);
  tim.write(Timer::kDier, Timer::kUie);
  tim.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(201);
  EXPECT_EQ(tim.read(Timer::kCnt), 100u);
  tim.write(Timer::kCnt, 990);
  scheduler.advance_to(211);
  EXPECT_EQ(tim.read(Timer::kCnt), 995u);
  // 10 counts after the write is the update; the prescaler kept its phase, so
  // the counts fall on even cycles (202, 204, ... 220).
  while (!nvic.level(board_map::irq::kTim17)) ASSERT_TRUE(scheduler.run_next());
  EXPECT_EQ(scheduler.now(), 220u);
  EXPECT_EQ(tim.read(Timer::kCnt), 0u);
  scheduler.advance_to(300);
  tim.write(Timer::kCr1, 0);
  const std::uint32_t held = tim.read(Timer::kCnt);
  scheduler.advance_to(5000);
  EXPECT_EQ(tim.read(Timer::kCnt), held);
  EXPECT_FALSE(scheduler.next_time().has_value());  // nothing scheduled while stopped
}

TEST_F(TimerTest, Tim3CountsItrPulsesComparesAndWraps) {
  Timer tim3(ctx, TimerKind::Tim3);
  tim3.write(Timer::kSmcr, kSmsExternalClock);  // external clock mode 1, ITR0
  tim3.write(Timer::kDier, Timer::kCc1ie);
  tim3.write(Timer::kCcer, Timer::kCc1e);
  tim3.write(Timer::kCcr1, 5);
  tim3.itr_pulse(0);  // counter not enabled: ignored
  tim3.write(Timer::kCr1, Timer::kCen);
  tim3.itr_pulse(1);             // not the selected trigger
  scheduler.advance_to(100000);  // the timer clock does not count in this mode
  EXPECT_EQ(tim3.read(Timer::kCnt), 0u);
  for (int i = 0; i < 4; ++i) tim3.itr_pulse(0);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kCc1if, 0u);
  EXPECT_FALSE(nvic.level(board_map::irq::kTim3));
  tim3.itr_pulse(0);
  EXPECT_EQ(tim3.read(Timer::kCnt), 5u);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kCc1if, Timer::kCc1if);
  EXPECT_TRUE(nvic.level(board_map::irq::kTim3));
  // rc_w0: writing 1 keeps every flag, writing 0 clears.
  tim3.write(Timer::kSr, kTim2Flags);
  EXPECT_TRUE(nvic.level(board_map::irq::kTim3));
  tim3.write(Timer::kSr, kTim2Flags & ~Timer::kCc1if);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kCc1if, 0u);
  EXPECT_FALSE(nvic.level(board_map::irq::kTim3));
  // 16 bits, ARR 0xFFFF after reset: 0xFFFF -> 0 is an update event.
  tim3.write(Timer::kCnt, 0xFFFF);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kUif, 0u);
  tim3.itr_pulse(0);
  EXPECT_EQ(tim3.read(Timer::kCnt), 0u);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kUif, Timer::kUif);
  EXPECT_TRUE(faults.empty());
}

// OC1REF of a counter clocked from ITR0, as the sample counter uses it: the
// match modes change it only when the count reaches CCR1, the forced modes at
// once, PWM mode 1 follows the count; TRGO (MMS = 100) carries it as a level.
TEST_F(TimerTest, Oc1refOnTrgoByOutputCompareMode) {
  struct Case {
    const char* mode;
    OutputCompareMode oc1m;
    bool before, after;  // OC1REF below and at the match (from a forced-active start)
  };
  const Case cases[] = {{"frozen", OutputCompareMode::Frozen, true, true},
                        {"active on match", OutputCompareMode::ActiveOnMatch, true, true},
                        {"inactive on match", OutputCompareMode::InactiveOnMatch, true, false},
                        {"toggle", OutputCompareMode::Toggle, true, false},
                        {"forced inactive", OutputCompareMode::ForcedInactive, false, false},
                        {"PWM mode 1", OutputCompareMode::Pwm1, true, false}};
  for (const Case& c : cases) {
    Timer tim3(ctx, TimerKind::Tim3);
    std::vector<bool> levels;
    tim3.set_trgo_level_listener([&](bool high) { levels.push_back(high); });
    tim3.write(Timer::kSmcr, kSmsExternalClock);
    tim3.write(Timer::kCr2, mms(MasterMode::Oc1ref));  // TRGO = OC1REF
    tim3.write(Timer::kCcmr1, oc1m(OutputCompareMode::ForcedActive));
    EXPECT_EQ(levels, std::vector<bool>{true}) << c.mode;
    tim3.write(Timer::kCcr1, 3);
    tim3.write(Timer::kCcmr1, oc1m(c.oc1m));
    tim3.write(Timer::kCr1, Timer::kCen);
    tim3.itr_pulse(0);
    tim3.itr_pulse(0);
    EXPECT_EQ(tim3.oc1ref(), c.before) << c.mode;
    tim3.itr_pulse(0);
    EXPECT_EQ(tim3.oc1ref(), c.after) << c.mode;
    EXPECT_EQ(levels.back(), c.after) << c.mode;
  }
  EXPECT_TRUE(faults.empty());
}

// A counter in gated mode counts only while its trigger input is high, and
// keeps its value while it is low; both edges set TIF.
TEST_F(TimerTest, GatedModeHoldsTheCounterWhileTheTriggerInputIsLow) {
  Timer tim1(ctx, TimerKind::Tim1);
  std::vector<std::uint64_t> trgo;
  tim1.set_trgo_listener(recorder(scheduler, trgo));
  tim1.write(Timer::kCr2, mms(MasterMode::Update));
  tim1.write(Timer::kArr, 99);                  // an update every 100 cycles
  tim1.write(Timer::kSmcr, ts(2) | kSmsGated);  // gated by ITR2
  tim1.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(1000);
  EXPECT_EQ(tim1.read(Timer::kCnt), 0u);  // ITR2 low: no counting
  EXPECT_TRUE(trgo.empty());
  EXPECT_FALSE(scheduler.next_time().has_value());
  tim1.set_itr_level(2, true);
  scheduler.advance_to(1250);
  EXPECT_EQ(trgo, (std::vector<std::uint64_t>{1100, 1200}));
  tim1.set_itr_level(2, false);
  EXPECT_EQ(tim1.read(Timer::kCnt), 50u);
  EXPECT_EQ(tim1.read(Timer::kSr) & Timer::kTif, Timer::kTif);
  scheduler.advance_to(5000);
  EXPECT_EQ(tim1.read(Timer::kCnt), 50u);
  tim1.set_itr_level(2, true);
  scheduler.advance_to(5100);
  EXPECT_EQ(trgo.back(), 5050u);  // the rest of the period, then on
  tim1.set_itr_level(0, false);   // not the selected input
  scheduler.advance_to(5200);
  EXPECT_EQ(trgo.back(), 5150u);
  EXPECT_TRUE(faults.empty());
}

// The sample counter ends a capture in hardware: it counts the sample
// clock's updates and, at the target, its OC1REF closes the clock's gate
// right after the update that started the last sequence.
TEST_F(TimerTest, CounterGatesTheClockThatDrivesItAfterExactlyTheTarget) {
  Timer tim1(ctx, TimerKind::Tim1);
  Timer tim3(ctx, TimerKind::Tim3);
  std::vector<std::uint64_t> trgo2;
  tim1.set_trgo_listener([&] { tim3.itr_pulse(0); });
  tim1.set_trgo2_listener(recorder(scheduler, trgo2));
  tim3.set_trgo_level_listener([&](bool high) { tim1.set_itr_level(2, high); });
  tim3.write(Timer::kSmcr, kSmsExternalClock);
  tim3.write(Timer::kCr2, mms(MasterMode::Oc1ref));
  tim3.write(Timer::kCcmr1, oc1m(OutputCompareMode::ForcedActive));  // the gate is open
  tim3.write(Timer::kCcr1, 7);
  tim3.write(Timer::kCcmr1, oc1m(OutputCompareMode::InactiveOnMatch));  // inactive on match
  tim3.write(Timer::kCr1, Timer::kCen);
  tim1.write(Timer::kCr2, mms(MasterMode::Update) | mms2(MasterMode::Update));
  tim1.write(Timer::kArr, 1);  // the fastest clock: an update every two cycles
  tim1.write(Timer::kSmcr, ts(2) | kSmsGated);
  tim1.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(1000);
  EXPECT_EQ(trgo2.size(), 7u);
  EXPECT_EQ(tim3.read(Timer::kCnt), 7u);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kCc1if, Timer::kCc1if);
  EXPECT_FALSE(scheduler.next_time().has_value());
  // Reopening the gate (forced active) runs the clock again.
  tim3.write(Timer::kCnt, 0);
  tim3.write(Timer::kCcmr1, oc1m(OutputCompareMode::ForcedActive));
  scheduler.advance_to(1010);
  EXPECT_EQ(trgo2.size(), 12u);
  EXPECT_TRUE(faults.empty());
}

TEST_F(TimerTest, CompareFlagOnTheTimerClockWithAndWithoutInterrupt) {
  for (const bool irq : {false, true}) {
    Timer tim(ctx, TimerKind::Tim2);
    tim.write(Timer::kCcr1, 1000);
    tim.write(Timer::kDier, irq ? Timer::kCc1ie : 0u);
    const std::uint64_t t0 = scheduler.now();
    tim.write(Timer::kCr1, Timer::kCen);
    scheduler.advance_to(t0 + 999);
    EXPECT_EQ(tim.read(Timer::kSr) & Timer::kCc1if, 0u);
    scheduler.advance_to(t0 + 1000);
    EXPECT_EQ(tim.read(Timer::kSr) & Timer::kCc1if, Timer::kCc1if);
    EXPECT_EQ(nvic.level(board_map::irq::kTim2), irq);
    tim.reset();
    EXPECT_FALSE(nvic.level(board_map::irq::kTim2));
  }
}

// TIM2 as the meter sets it up: capture on TI1 with IC1F = 0011, started at cycle 0.
struct CaptureBench : ModelBench {
  Timer tim2{ctx, TimerKind::Tim2};
  explicit CaptureBench(std::uint32_t polarity) {
    tim2.write(Timer::kCcmr1, kCc1sTi1 | ic1f(3));
    tim2.write(Timer::kCcer, Timer::kCc1e | polarity);
    tim2.write(Timer::kDier, Timer::kCc1ie);
    tim2.write(Timer::kCr1, Timer::kCen);
  }
  // Drives TI1 through the given (cycle, level) changes and collects every capture.
  std::vector<std::uint32_t> drive(const std::vector<std::pair<std::uint64_t, bool>>& changes) {
    std::vector<std::uint32_t> got;
    for (const auto& [t, level] : changes) {
      scheduler.advance_to(t);
      if (tim2.read(Timer::kSr) & Timer::kCc1if) got.push_back(tim2.read(Timer::kCcr1));
      tim2.set_ti1_level(level);
    }
    scheduler.advance_to(scheduler.now() + 1000);
    if (tim2.read(Timer::kSr) & Timer::kCc1if) got.push_back(tim2.read(Timer::kCcr1));
    return got;
  }
};

TEST(TimerCapture, EdgeSelectionWithFilterDelay) {
  struct Case {
    std::uint32_t ccer_polarity;
    std::vector<std::uint32_t> captures;
  };
  // Edges at 1000 (rise), 3000 (fall), 7000 (rise); the filter accepts each 8 cycles later.
  const Case cases[] = {
      {0, {1008, 7008}},                                   // CC1P = 0, CC1NP = 0: rising
      {Timer::kCc1p, {3008}},                              // falling
      {Timer::kCc1p | Timer::kCc1np, {1008, 3008, 7008}},  // both
  };
  for (const Case& c : cases) {
    CaptureBench b(c.ccer_polarity);
    EXPECT_EQ(b.drive({{1000, true}, {3000, false}, {7000, true}}), c.captures) << c.ccer_polarity;
    EXPECT_TRUE(b.faults.empty());
  }
}

TEST(TimerCapture, FilterSuppressesPulsesShorterThanEightSamples) {
  CaptureBench b(0);
  EXPECT_EQ(b.drive({{1000, true}, {1007, false}, {2000, true}, {2008, false}}),
            (std::vector<std::uint32_t>{2008}));
}

TEST(TimerCapture, FilterTableSetsSamplingRateAndCount) {
  struct Case {
    std::uint32_t ic1f;
    std::uint32_t cr1_ckd;
    std::uint32_t capture;  // of a rising edge at cycle 1000
  };
  const Case cases[] = {
      {0x0, 0, 1000},                            // no filter
      {0x1, 0, 1002},                            // f_CK_INT, N = 2
      {0x4, 0, 1002 + 5 * 2},                    // f_DTS / 2, N = 6
      {0xA, 0, 1008 + 4 * 16},                   // f_DTS / 16, N = 5
      {0xF, 0, 1024 + 7 * 32},                   // f_DTS / 32, N = 8
      {0x5, Timer::kCkd.bits(1), 1004 + 7 * 4},  // CKD = 01: f_DTS = f_CK_INT / 2; / 2, N = 8
  };
  for (const Case& c : cases) {
    CaptureBench b(0);
    b.tim2.write(Timer::kCcmr1, kCc1sTi1 | ic1f(c.ic1f));
    b.tim2.write(Timer::kCr1, Timer::kCen | c.cr1_ckd);
    EXPECT_EQ(b.drive({{1000, true}}), (std::vector<std::uint32_t>{c.capture})) << c.ic1f;
  }
}

TEST(TimerCapture, NoCaptureWithoutCc1e) {
  CaptureBench b(0);
  b.tim2.write(Timer::kCcer, 0);
  EXPECT_TRUE(b.drive({{1000, true}, {2000, false}}).empty());
}

TEST(TimerCapture, OvercaptureFlagAndReadingClearsTheCaptureFlag) {
  CaptureBench b(0);
  for (std::uint64_t t : {1000u, 2000u}) {
    b.scheduler.advance_to(t);
    b.tim2.set_ti1_level(true);
    b.scheduler.advance_to(t + 500);
    b.tim2.set_ti1_level(false);
  }
  b.scheduler.advance_to(3000);
  EXPECT_EQ(b.tim2.peek(Timer::kSr) & (Timer::kCc1if | Timer::kCc1of),
            Timer::kCc1if | Timer::kCc1of);
  EXPECT_EQ(b.tim2.peek(Timer::kCcr1), 2008u);  // the later capture; peek keeps the flag
  EXPECT_TRUE(b.nvic.level(board_map::irq::kTim2));
  EXPECT_EQ(b.tim2.read(Timer::kCcr1), 2008u);
  EXPECT_EQ(b.tim2.read(Timer::kSr) & (Timer::kCc1if | Timer::kCc1of), Timer::kCc1of);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kTim2));
  b.tim2.write(Timer::kSr, kTim2Flags & ~Timer::kCc1of);
  EXPECT_EQ(b.tim2.read(Timer::kSr), 0u);
}

// Rising edges every 1000 cycles from `from` to `to`, each falling 500 later.
std::vector<std::pair<std::uint64_t, bool>> pulse_train(std::uint64_t from, std::uint64_t to) {
  std::vector<std::pair<std::uint64_t, bool>> changes;
  for (std::uint64_t t = from; t <= to; t += 1000) {
    changes.push_back({t, true});
    changes.push_back({t + 500, false});
  }
  return changes;
}

// The input prescaler (CCMR1 IC1PSC) lets every 1st, 2nd, 4th or 8th edge of
// the selected polarity through to the capture.
TEST(TimerCapture, InputPrescalerCapturesEveryNthEvent) {
  struct Case {
    std::uint32_t ic1psc;
    std::uint32_t polarity;
    std::vector<std::uint32_t> captures;
  };
  // Edges accepted 8 cycles after they come (IC1F = 0011).
  const Case cases[] = {
      {0, 0, {1008, 2008, 3008, 4008, 5008, 6008, 7008, 8008}},
      {1, 0, {2008, 4008, 6008, 8008}},
      {2, 0, {4008, 8008}},
      {3, 0, {8008}},
      {3, Timer::kCc1p | Timer::kCc1np, {4508, 8508}},  // both edges: every eighth edge
  };
  for (const Case& c : cases) {
    CaptureBench b(c.polarity);
    b.tim2.write(Timer::kCcmr1, kCc1sTi1 | ic1f(3) | ic1psc(c.ic1psc));
    EXPECT_EQ(b.drive(pulse_train(1000, 8000)), c.captures) << c.ic1psc << " " << c.polarity;
    EXPECT_TRUE(b.faults.empty());
  }
}

// The prescaler count is reset as soon as CC1E is 0, and held there: after
// re-enabling, the full number of events comes before the next capture.
TEST(TimerCapture, InputPrescalerIsResetWhileCaptureIsDisabled) {
  CaptureBench b(0);
  b.tim2.write(Timer::kCcmr1, kCc1sTi1 | ic1f(3) | ic1psc(2));  // every fourth rising edge
  EXPECT_TRUE(b.drive(pulse_train(1000, 3000)).empty());        // three of four counted
  b.tim2.write(Timer::kCcer, 0);
  EXPECT_TRUE(b.drive(pulse_train(4000, 4000)).empty());  // not counted: capture disabled
  b.tim2.write(Timer::kCcer, Timer::kCc1e);
  EXPECT_EQ(b.drive(pulse_train(6000, 9000)),
            (std::vector<std::uint32_t>{9008}));  // the fourth after
}

// The filter at edge rates near its limit: a train of levels one count
// shorter than its eight samples never reaches the capture; at eight samples
// every edge does.
TEST(TimerCapture, FilterAtHighEdgeRates) {
  struct Case {
    std::uint64_t level_cycles;
    std::size_t captures;
  };
  const Case cases[] = {{7, 0}, {8, 50}, {9, 50}};
  for (const Case& c : cases) {
    CaptureBench b(0);
    std::vector<std::pair<std::uint64_t, bool>> changes;
    for (int i = 0; i < 100; ++i) changes.push_back({1000 + i * c.level_cycles, i % 2 == 0});
    // drive() reads a capture at each change: with every capture read, none
    // is lost to an overcapture.
    EXPECT_EQ(b.drive(changes).size(), c.captures) << c.level_cycles;
  }
}

// A generator's wraps that nothing observes pass without an event each, yet
// the counter, the flags and the interrupt are as if every wrap had run; the
// counter and the flags say they change unprompted (code waiting on them is
// not passed over), the other registers do not, and a stopped timer's none.
TEST_F(TimerTest, UnobservedWrapsStayExactWithoutAnEvent) {
  Timer tim(ctx, TimerKind::Tim17);
  tim.write(Timer::kArr, 3);  // 16 MHz: a wrap every 4 cycles
  tim.write(Timer::kCcmr1, oc1m(OutputCompareMode::Pwm1));
  tim.write(Timer::kCcr1, 1);
  const std::uint64_t start = scheduler.now();
  tim.write(Timer::kCr1, Timer::kCen);
  EXPECT_FALSE(scheduler.next_time().has_value());
  EXPECT_TRUE(tim.changes_unprompted(Timer::kCnt));
  EXPECT_TRUE(tim.changes_unprompted(Timer::kSr));
  EXPECT_FALSE(tim.changes_unprompted(Timer::kCcr1));
  EXPECT_FALSE(tim.changes_unprompted(Timer::kCr1));

  const std::uint64_t events_before = scheduler.events_run();
  const std::uint64_t long_run = 250'000'003;  // 62,500,000 wraps and 3 counts
  scheduler.advance_to(start + long_run);
  EXPECT_EQ(scheduler.events_run(), events_before);
  EXPECT_EQ(tim.read(Timer::kCnt), 3u);
  EXPECT_EQ(tim.read(Timer::kSr) & (Timer::kUif | Timer::kCc1if), Timer::kUif | Timer::kCc1if);

  // An update interrupt to raise is observed: it rises at the next wrap.
  tim.write(Timer::kSr, 0);
  tim.write(Timer::kDier, Timer::kUie);
  EXPECT_FALSE(nvic.level(board_map::irq::kTim17));
  run_for(1);
  EXPECT_TRUE(nvic.level(board_map::irq::kTim17));
  tim.write(Timer::kSr, 0);
  EXPECT_EQ(scheduler.next_time(), scheduler.now() + 4 - (scheduler.now() - start) % 4);
  tim.write(Timer::kCr1, 0);
  EXPECT_FALSE(scheduler.next_time().has_value());
  EXPECT_FALSE(tim.changes_unprompted(Timer::kCnt));
  EXPECT_FALSE(tim.changes_unprompted(Timer::kSr));
  EXPECT_TRUE(faults.empty());
}

// "The counter is blocked while the auto-reload value is null": with ARR 0 it
// holds its value, makes no update and schedules nothing (no event each
// tick), in internal and in external clock mode; a reload written later
// starts it from where it stood.
TEST_F(TimerTest, ReloadZeroBlocksTheCounter) {
  for (const TimerKind kind : {TimerKind::Tim1, TimerKind::Tim2, TimerKind::Tim17}) {
    Timer tim(ctx, kind);
    tim.write(Timer::kArr, 0);
    tim.write(Timer::kCcr1, 0);
    tim.write(Timer::kCcmr1, oc1m(OutputCompareMode::Pwm1));
    tim.write(Timer::kCcer, Timer::kCc1e);
    if (kind != TimerKind::Tim2) tim.write(Timer::kBdtr, Timer::kMoe);
    tim.write(Timer::kDier, Timer::kUie | Timer::kCc1ie);
    tim.write(Timer::kCr1, Timer::kCen);
    const std::uint64_t t0 = scheduler.now();
    EXPECT_FALSE(scheduler.next_time().has_value()) << tim.name();
    EXPECT_FALSE(tim.next_output_edge(t0).has_value()) << tim.name();
    scheduler.advance_to(t0 + 100000);
    EXPECT_EQ(tim.read(Timer::kCnt), 0u) << tim.name();
    EXPECT_EQ(tim.read(Timer::kSr) & Timer::kUif, 0u) << tim.name();
    tim.write(Timer::kArr, 9);
    scheduler.advance_to(t0 + 100000 + 10);
    // Counted 0..9 and wrapped.
    EXPECT_EQ(tim.read(Timer::kSr) & Timer::kUif, Timer::kUif) << tim.name();
    tim.reset();
  }
  Timer tim3(ctx, TimerKind::Tim3);
  tim3.write(Timer::kSmcr, kSmsExternalClock);  // external clock mode 1 from ITR0
  tim3.write(Timer::kArr, 0);
  tim3.write(Timer::kCr1, Timer::kCen);
  for (int i = 0; i < 5; ++i) tim3.itr_pulse(0);
  EXPECT_EQ(tim3.read(Timer::kSr) & Timer::kUif, 0u);
  EXPECT_EQ(tim3.read(Timer::kCnt), 0u);
  EXPECT_TRUE(faults.empty());
}

TEST_F(TimerTest, ResetValuesAndCancelledEvents) {
  Timer tim1(ctx, TimerKind::Tim1), tim2(ctx, TimerKind::Tim2), tim17(ctx, TimerKind::Tim17);
  tim2.write(Timer::kArr, 10);
  tim2.write(Timer::kDier, Timer::kUie);
  tim2.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(20);
  EXPECT_TRUE(nvic.level(board_map::irq::kTim2));
  tim2.reset();
  EXPECT_FALSE(nvic.level(board_map::irq::kTim2));
  EXPECT_FALSE(scheduler.next_time().has_value());
  EXPECT_EQ(tim2.read(Timer::kArr), 0xFFFFFFFFu);
  EXPECT_EQ(tim1.read(Timer::kArr), 0xFFFFu);
  EXPECT_EQ(tim17.read(Timer::kArr), 0xFFFFu);
  EXPECT_EQ(tim1.read(Timer::kAf1), 1u);
  EXPECT_EQ(tim1.read(Timer::kAf2), 1u);
  EXPECT_EQ(tim2.read(Timer::kCr1) | tim2.read(Timer::kCnt) | tim2.read(Timer::kPsc), 0u);
  // TIM2 runs the full 32-bit range after reset.
  tim2.write(Timer::kCnt, 0xFFFFFFF0u);
  tim2.write(Timer::kCr1, Timer::kCen);
  scheduler.advance_to(scheduler.now() + 15);
  EXPECT_EQ(tim2.read(Timer::kCnt), 0xFFFFFFFFu);
  EXPECT_TRUE(faults.empty());
}

TEST_F(TimerTest, RegistersTheTimerDoesNotHaveAreFaults) {
  Timer tim17(ctx, TimerKind::Tim17), tim3(ctx, TimerKind::Tim3);
  tim17.write(Timer::kSmcr, kSmsExternalClock);
  tim3.write(Timer::kBdtr, Timer::kMoe);
  tim3.write(Timer::kCr1, Timer::kDir);  // down-counting
  EXPECT_EQ(faults.size(), 3u);
}

}  // namespace
}  // namespace g0lab::sim

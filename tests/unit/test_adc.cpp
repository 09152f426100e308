#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/adc.hpp"
#include "sim/analog.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/board_map.hpp"
#include "tests/unit/model_bench.hpp"

using g0lab::sim::Adc;
using g0lab::sim::AnalogInputs;
using g0lab::sim::AnalogSource;
using g0lab::sim::ModelBench;
namespace board_map = g0lab::sim::board_map;

namespace {

// Register fields set here, at the model's positions.
using ClockMode = Adc::ClockMode;
using Resolution = Adc::Resolution;
constexpr std::uint32_t awd1ch(std::uint32_t ch) { return Adc::kAwd1ch.bits(ch); }
constexpr std::uint32_t thresholds(std::uint32_t low, std::uint32_t high) {
  return Adc::kHt.bits(high) | Adc::kLt.bits(low);
}
constexpr std::uint32_t ckmode(ClockMode mode) { return Adc::kCkmode.bits(mode); }
constexpr std::uint32_t presc(std::uint32_t code) { return Adc::kPresc.bits(code); }
constexpr std::uint32_t res(Resolution r) { return Adc::kRes.bits(r); }
constexpr std::uint32_t kPclkDiv2 = ckmode(ClockMode::PclkDiv2);  // 32 MHz on a 64 MHz chip
constexpr std::uint32_t kExtselTim3Trgo = Adc::kExtsel.bits(Adc::HardwareTrigger::Tim3Trgo);
constexpr std::uint32_t kExtenRising = Adc::kExten.bits(Adc::TriggerEdge::Rising);
constexpr std::uint64_t kMicrosecond = g0lab::sim::kCyclesPerMicrosecond;
// CHSELR with the inputs of the scope's three channels.
constexpr std::uint32_t kScopeInputs = (1u << g0lab::sim::wiring::analog_input(1)) |
                                       (1u << g0lab::sim::wiring::analog_input(2)) |
                                       (1u << g0lab::sim::wiring::analog_input(3));

// The voltage that converts to `code` at 3.3 V.
double volts_of(int code) { return code * 3.3 / 4095.0; }

// One converter on a 64 MHz chip (unless given), clocked from PCLK / 2
// (unless a test selects another clock before powering it up), with the DMA
// request wired to a reader of DR (as the DMA does) when `dma_reads` is on.
struct Bench : ModelBench {
  // Declared before `adc`, which is constructed with a reference to it; members are built in
  // declaration order.
  AnalogInputs inputs;
  Adc adc{ctx, inputs};
  bool dma_reads = true;
  std::vector<std::uint32_t> results;

  explicit Bench(std::uint64_t clock_hz = 64'000'000) : ModelBench(clock_hz) {
    adc.set_dma_request([this] {
      if (dma_reads) results.push_back(adc.read(Adc::kDr));
    });
    adc.write(Adc::kCfgr2, kPclkDiv2);
  }

  // peek() has no side effects, while read() of DR clears EOC. Checks go through peek() so that
  // looking does not change the state.
  std::uint32_t isr() { return adc.peek(Adc::kIsr); }
  std::uint32_t cr() { return adc.peek(Adc::kCr); }

  void regulator_on() {
    adc.write(Adc::kCr, Adc::kAdvregen);
    run_for(Adc::kRegulatorStartupCycles);
  }
  // Enabled as the manual says: ADRDY cleared, ADEN set, ADRDY awaited.
  void enable() {
    adc.write(Adc::kIsr, Adc::kAdrdy);
    adc.write(Adc::kCr, cr() | Adc::kAden);
    run_until_isr(Adc::kAdrdy);
  }
  // Regulator on, settled, converter enabled and ready.
  void power_up() {
    regulator_on();
    enable();
    ASSERT_TRUE(isr() & Adc::kAdrdy);
  }
  void disable() {
    adc.write(Adc::kCr, cr() | Adc::kAddis);
    run_until([&] { return (cr() & Adc::kAden) == 0; });
  }
  // CHSELR written, then CCRDY awaited as software does (by reading ISR).
  void select(std::uint32_t chselr) {
    adc.write(Adc::kChselr, chselr);
    run_for(100);
    ASSERT_TRUE(adc.read(Adc::kIsr) & Adc::kCcrdy);
  }  // The converter as the scope sets it up: DMA requests, the rising
  // hardware trigger, the sampling time `smp`, the three channels' inputs.
  void scope_sequence(std::uint32_t smp) {
    adc.write(Adc::kCfgr1, Adc::kDmaen | kExtenRising);
    adc.write(Adc::kSmpr, smp);
    power_up();
    select(kScopeInputs);
  }

  void start() { adc.write(Adc::kCr, cr() | Adc::kAdstart); }
  void stop() {
    adc.write(Adc::kCr, cr() | Adc::kAdstp);
    run_until([&] { return (cr() & Adc::kAdstart) == 0; });
  }
  // Runs events until every ISR bit of `mask` is set; returns the time taken.
  std::uint64_t run_until_isr(std::uint32_t mask) {
    const std::uint64_t t0 = scheduler.now();
    while ((isr() & mask) != mask && scheduler.run_next()) {
    }
    return scheduler.now() - t0;
  }
  bool faulted_with(const std::string& part) const {
    for (const auto& f : faults)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }
};

// A clock tree whose buses run slower than the system clock.
struct DividedClocks : g0lab::sim::ClockTree {
  DividedClocks(std::uint64_t sysclk, std::uint64_t hclk, std::uint64_t pclk) {
    set_frequencies({sysclk, hclk, pclk, pclk == hclk ? pclk : 2 * pclk, sysclk});
  }
};

struct TimingCase {
  std::uint64_t bench_hz;  // the chip's clocks
  std::uint32_t cfgr2;     // CKMODE
  std::uint32_t ccr;       // PRESC
  std::uint32_t smpr;      // SMP1, SMP2, SMPSEL
  Resolution res;
  std::uint64_t latency;  // reference cycles from the start to the sampling phase
  std::uint64_t cycles;   // reference cycles of the conversion itself
};

// Sampling time plus the approximation, at each clock; a software start
// first waits for the clock mode's latency (6.5 PCLK cycles at PCLK / 2,
// rounded up to the next reference cycle, 12.5 at PCLK / 4, 3.5 at PCLK, 3
// cycles of the asynchronous clock).
TEST(Adc, ConversionTimePerSamplingTimeResolutionAndClock) {
  constexpr auto kDiv2 = ckmode(ClockMode::PclkDiv2), kDiv4 = ckmode(ClockMode::PclkDiv4),
                 kPclk = ckmode(ClockMode::Pclk), kAsynchronous = ckmode(ClockMode::Asynchronous);
  const std::uint32_t smp2_7 = Adc::kSmp2.bits(7), smp1_2 = Adc::kSmp1.bits(2);
  // Named one by one: the fuzz build's clang 14 has no `using enum`.
  constexpr auto Bits12 = Resolution::Bits12, Bits10 = Resolution::Bits10,
                 Bits8 = Resolution::Bits8, Bits6 = Resolution::Bits6;
  const std::vector<TimingCase> cases = {
      {64'000'000, kDiv2, 0, 7, Bits12, 7, 346},                  // 32 MHz: 160.5 + 12.5
      {64'000'000, kDiv2, 0, 2, Bits12, 7, 40},                   // 7.5 + 12.5
      {64'000'000, kDiv4, 0, 3, Bits12, 13, 100},                 // PCLK/4 = 16 MHz: 12.5 + 12.5
      {64'000'000, kDiv4, 0, 6, Bits8, 13, 352},                  // 79.5 + 8.5 at 8 bits
      {32'000'000, kPclk, 0, 4, Bits10, 7, 60},                   // PCLK = 32 MHz: 19.5 + 10.5
      {32'000'000, kPclk, 0, 2, Bits6, 7, 28},                    // 7.5 + 6.5 at 6 bits
      {64'000'000, kAsynchronous, presc(2), 5, Bits12, 12, 208},  // / 4: 39.5 + 12.5
      {64'000'000, kAsynchronous, presc(4), 2, Bits12, 24, 160},  // / 8: 7.5 + 12.5
      {64'000'000, kDiv2, 0, smp2_7 | Adc::smpsel(5) | smp1_2, Bits12, 7, 346},  // SMP2 on 5
      {64'000'000, kDiv2, 0, smp2_7 | smp1_2, Bits12, 7, 40},  // SMP2 set, not used
  };
  for (const auto& c : cases) {
    Bench b(c.bench_hz);
    b.adc.write(Adc::kCfgr2, c.cfgr2);
    b.adc.write(Adc::kCcr, c.ccr);
    b.adc.write(Adc::kCfgr1, res(c.res));
    b.adc.write(Adc::kSmpr, c.smpr);
    b.power_up();
    b.select(1u << 5);
    b.start();
    EXPECT_EQ(b.run_until_isr(Adc::kEoc), c.latency + c.cycles)
        << "CFGR2 " << c.cfgr2 << " PRESC " << c.ccr << " SMPR " << c.smpr << " RES "
        << static_cast<unsigned>(c.res);
    EXPECT_EQ(b.adc.conversion_cycles(5), c.cycles);
    EXPECT_EQ(b.adc.trigger_latency_cycles(), c.latency);
    EXPECT_TRUE(b.faults.empty()) << b.faults.front();
  }
}

// The chip's erratum: with 1.5 or 3.5 cycles the first conversion of a
// sequence samples one cycle longer; the others, and longer times, do not.
// LFTRIG adds its 2 cycles of rearm before the sequence.
TEST(Adc, FirstConversionSamplesOneCycleLongerAtTheTwoShortestTimes) {
  struct Case {
    std::uint32_t smp;
    bool lftrig;
    std::vector<std::uint64_t> eoc;  // reference cycles from the trigger to each EOC
  };
  const std::vector<Case> cases = {
      {0, false, {7 + 30, 7 + 58, 7 + 86}},    // 2.5 + 12.5, then 1.5 + 12.5 cycles twice
      {1, false, {7 + 34, 7 + 66, 7 + 98}},    // 4.5 + 12.5, then 3.5 + 12.5
      {2, false, {7 + 40, 7 + 80, 7 + 120}},   // 7.5 + 12.5 each
      {0, true, {11 + 30, 11 + 58, 11 + 86}},  // the same 2 cycles (4 reference cycles) later
  };
  for (const auto& c : cases) {
    Bench b;
    b.adc.write(Adc::kCfgr2, kPclkDiv2 | (c.lftrig ? Adc::kLftrig : 0u));
    b.scope_sequence(c.smp);
    b.start();
    const std::uint64_t trigger_at = b.scheduler.now();
    std::vector<std::uint64_t> eoc;
    b.adc.set_dma_request([&] {
      eoc.push_back(b.scheduler.now() - trigger_at);
      b.adc.read(Adc::kDr);
    });
    b.adc.on_trgo2_rising();
    b.run_for(1000);
    EXPECT_EQ(eoc, c.eoc) << "SMP " << c.smp << " LFTRIG " << c.lftrig;
    EXPECT_TRUE(b.faults.empty());
  }
}

TEST(Adc, SamplesTheInputAtTheEndOfTheSamplingPhase) {
  // PCLK/4 = 16 MHz and SMP 111: 12.5 PCLK cycles of latency (13 reference
  // cycles), then a sampling phase of 160.5 * 4 = 642.
  for (const auto& [edge, code] : {std::pair{654, 4095}, std::pair{656, 0}}) {
    Bench b;
    b.adc.write(Adc::kCfgr2, ckmode(ClockMode::PclkDiv4));
    b.adc.write(Adc::kSmpr, 7);
    b.power_up();
    b.select(1u << 3);
    const double t_edge = g0lab::sim::cycles_to_seconds(b.scheduler.now() + edge);
    // Low until t_edge, high from then on (for the next half second).
    b.inputs.set(3, AnalogSource::square(1.0, 0.0, 3.3, 0.5, 1.0 - t_edge));
    ASSERT_EQ(b.inputs.code(3, b.scheduler.now()), 0);
    b.start();
    b.run_until_isr(Adc::kEoc);
    EXPECT_EQ(b.adc.peek(Adc::kDr), static_cast<std::uint32_t>(code))
        << "input rises " << edge << " cycles after the start";
  }
}

// At 3.3 V, 1.0 V is 1240.9 and rounds to 1241, and 2.0 V is 2481.8 and rounds to 2482. The two
// codes show which channel a result came from.
TEST(Adc, EndOfConversionSequenceAndReadingDr) {
  Bench b;
  b.inputs.set(1, AnalogSource::dc(1.0));
  b.inputs.set(2, AnalogSource::dc(2.0));
  b.power_up();
  b.select((1u << 1) | (1u << 2));
  b.start();
  b.run_until_isr(Adc::kEoc);
  // EOS must still be clear because channel 2 has not been converted.
  EXPECT_EQ(b.isr() & (Adc::kEoc | Adc::kEos), Adc::kEoc);
  EXPECT_EQ(b.adc.peek(Adc::kDr), 1241u);
  EXPECT_TRUE(b.isr() & Adc::kEoc) << "peek must not acknowledge";
  EXPECT_EQ(b.adc.read(Adc::kDr), 1241u);
  EXPECT_FALSE(b.isr() & Adc::kEoc);
  EXPECT_TRUE(b.cr() & Adc::kAdstart);

  // The read above cleared EOC, so this waits for the second result and not the first.
  b.run_until_isr(Adc::kEoc | Adc::kEos);
  EXPECT_EQ(b.adc.read(Adc::kDr), 2482u);
  EXPECT_FALSE(b.isr() & Adc::kOvr);
  EXPECT_FALSE(b.cr() & Adc::kAdstart) << "single software-started sequence ends ADSTART";

  b.adc.write(Adc::kIsr, Adc::kEos);  // write 1 to clear, other flags untouched
  EXPECT_FALSE(b.isr() & Adc::kEos);
  EXPECT_TRUE(b.isr() & Adc::kAdrdy);
  // Writing zeros must clear nothing.
  b.adc.write(Adc::kIsr, 0);
  EXPECT_TRUE(b.isr() & Adc::kAdrdy);
}

TEST(Adc, OverrunKeepsOrOverwritesTheOlderResult) {
  struct Case {
    std::uint32_t ovrmod;
    std::uint32_t dr;
  };
  for (const Case c : {Case{0, 1241}, Case{Adc::kOvrmod, 2482}}) {
    Bench b;
    b.inputs.set(1, AnalogSource::dc(1.0));
    b.inputs.set(2, AnalogSource::dc(2.0));
    b.adc.write(Adc::kCfgr1, Adc::kDmaen | c.ovrmod);
    b.dma_reads = false;  // the DMA takes the request but never reads DR
    int requests = 0;
    // This callback replaces the bench's reader and leaves DR unread, so EOC is still set when the
    // second result arrives, which makes the overrun.
    b.adc.set_dma_request([&] { ++requests; });
    b.power_up();
    b.select((1u << 1) | (1u << 2));
    b.start();
    b.run_until_isr(Adc::kEos);
    EXPECT_TRUE(b.isr() & Adc::kOvr);
    EXPECT_EQ(b.adc.read(Adc::kDr), c.dr);
    // With OVRMOD = 0 the lost result requests no transfer.
    EXPECT_EQ(requests, c.ovrmod ? 2 : 1);
  }
}

TEST(Adc, DmaRequestPerResultAndScanDirection) {
  struct Case {
    std::uint32_t scandir;
    std::vector<std::uint32_t> order;
  };
  const std::vector<Case> cases = {{0, {100, 1100, 1700}}, {Adc::kScandir, {1700, 1100, 100}}};
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(0, AnalogSource::dc(volts_of(100)));
    b.inputs.set(11, AnalogSource::dc(volts_of(1100)));
    b.inputs.set(17, AnalogSource::dc(volts_of(1700)));
    b.adc.write(Adc::kCfgr1, Adc::kDmaen | c.scandir);
    b.adc.write(Adc::kSmpr, 2);
    b.power_up();
    b.select(kScopeInputs);
    b.start();
    b.run_until_isr(Adc::kEos);
    EXPECT_EQ(b.results, c.order);
    EXPECT_FALSE(b.isr() & Adc::kOvr);
  }
}

TEST(Adc, HardwareTriggerStartsOneSequenceAndIsIgnoredWhileConverting) {
  Bench b;
  b.scope_sequence(7);

  b.adc.on_trgo2_rising();  // ADSTART = 0: ignored
  b.run_for(1000);
  EXPECT_TRUE(b.results.empty());

  b.start();
  b.run_for(1000);
  EXPECT_TRUE(b.results.empty()) << "a hardware-triggered ADC waits for its trigger";

  b.adc.on_trgo2_rising();
  b.run_for(400);  // first of three conversions (7 + 346 cycles) done
  ASSERT_EQ(b.results.size(), 1u);
  b.adc.on_trgo2_rising();  // in the middle of the sequence
  b.run_for(2000);
  EXPECT_EQ(b.results.size(), 3u);
  EXPECT_TRUE(b.isr() & Adc::kEos);
  EXPECT_TRUE(b.cr() & Adc::kAdstart) << "a triggered ADC stays started";

  b.adc.on_trgo2_rising();
  b.run_for(2000);
  EXPECT_EQ(b.results.size(), 6u);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, TriggerFromAnotherSourceNeverComes) {
  Bench b;
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | kExtenRising | kExtselTim3Trgo);
  b.power_up();
  b.select(1u << 0);
  b.start();
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_TRUE(b.results.empty());
}

TEST(Adc, StopAbandonsTheSequenceAndCompletesAFewClocksLater) {
  Bench b;
  b.scope_sequence(7);
  b.start();
  b.adc.on_trgo2_rising();
  b.run_for(400);
  ASSERT_EQ(b.results.size(), 1u);

  b.adc.write(Adc::kCr, b.cr() | Adc::kAdstp);
  EXPECT_EQ(b.cr() & (Adc::kAdstp | Adc::kAdstart), Adc::kAdstp | Adc::kAdstart);
  const std::uint64_t stop = 2 * Adc::kStopClocks;  // 32 MHz clocks
  b.run_for(stop - 1);
  EXPECT_TRUE(b.cr() & Adc::kAdstp);
  b.run_for(1);
  EXPECT_EQ(b.cr() & (Adc::kAdstp | Adc::kAdstart), 0u);

  b.adc.on_trgo2_rising();  // stopped: ignored
  b.run_for(1000);
  EXPECT_EQ(b.results.size(), 1u);
  EXPECT_FALSE(b.isr() & Adc::kEos);
  // CHSELR may be changed now.
  b.select(1u << 0);
  EXPECT_EQ(b.adc.peek(Adc::kChselr), 1u);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, WatchdogIsStrictAtBothThresholds) {
  struct Case {
    int code;
    bool event;
  };
  const std::vector<Case> cases = {{1999, true}, {2000, false}, {2500, false}, {3000, false},
                                   {3001, true}, {0, true},     {4095, true}};
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(11, AnalogSource::dc(volts_of(c.code)));
    b.adc.write(Adc::kCfgr1, Adc::kAwd1en | Adc::kAwd1sgl | awd1ch(11));
    b.adc.write(Adc::kTr1, thresholds(2000, 3000));
    b.adc.write(Adc::kIer, Adc::kAwd1);
    b.adc.write(Adc::kSmpr, 2);
    b.power_up();
    b.select(1u << 11);
    b.start();
    b.run_until_isr(Adc::kEos);
    EXPECT_EQ(b.adc.peek(Adc::kDr), static_cast<std::uint32_t>(c.code));
    EXPECT_EQ((b.isr() & Adc::kAwd1) != 0, c.event) << c.code;
    EXPECT_EQ(b.nvic.level(board_map::irq::kAdc1), c.event) << c.code;
  }
}

TEST(Adc, WatchdogWatchesOneChannelOrAll) {
  struct Case {
    std::uint32_t cfgr1;
    bool event;
  };
  // Channel 0 is outside the window, channel 11 inside.
  const std::vector<Case> cases = {
      {Adc::kAwd1en | Adc::kAwd1sgl | awd1ch(11), false},
      {Adc::kAwd1en | Adc::kAwd1sgl | awd1ch(0), true},
      {Adc::kAwd1en, true},
      {Adc::kAwd1sgl | awd1ch(0), false},  // not armed
  };
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(0, AnalogSource::dc(volts_of(100)));
    b.inputs.set(11, AnalogSource::dc(volts_of(2048)));
    // The requests let the bench read both results, so the scan of two channels does not overrun.
    b.adc.write(Adc::kCfgr1, Adc::kDmaen | c.cfgr1);
    b.adc.write(Adc::kTr1, thresholds(1000, 4095));
    b.power_up();
    b.select((1u << 0) | (1u << 11));
    b.start();
    b.run_until_isr(Adc::kEos);
    EXPECT_EQ((b.isr() & Adc::kAwd1) != 0, c.event) << std::hex << c.cfgr1;
  }
}

// The thresholds may change while the converter runs (the trigger engine
// moves them between its two stages); the next result is judged by the new
// ones.
TEST(Adc, WatchdogThresholdsCanChangeWhileConverting) {
  Bench b;
  b.inputs.set(0, AnalogSource::dc(volts_of(100)));
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | kExtenRising | Adc::kAwd1en | Adc::kAwd1sgl);
  b.adc.write(Adc::kTr1, thresholds(0, 4095));
  b.power_up();
  b.select(1u << 0);
  b.start();
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_FALSE(b.isr() & Adc::kAwd1);
  b.adc.write(Adc::kTr1, thresholds(1000, 4095));
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_TRUE(b.isr() & Adc::kAwd1);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, CalibrationTakes82AdcClocksAfterTheRegulatorSettled) {
  Bench b;
  b.adc.write(Adc::kCfgr2, ckmode(ClockMode::PclkDiv4));  // 16 MHz: 82 clocks = 328 cycles
  b.regulator_on();
  b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
  EXPECT_TRUE(b.cr() & Adc::kAdcal);
  b.run_for(327);
  EXPECT_TRUE(b.cr() & Adc::kAdcal);
  EXPECT_FALSE(b.isr() & Adc::kEocal);
  b.run_for(1);
  EXPECT_FALSE(b.cr() & Adc::kAdcal);
  EXPECT_TRUE(b.isr() & Adc::kEocal);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, CalibrationTooEarlyWhileEnabledOrWithDmaRequestsIsReported) {
  {
    Bench b;
    b.adc.write(Adc::kCr, Adc::kAdvregen);
    b.run_for(Adc::kRegulatorStartupCycles - 1);
    b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
    EXPECT_EQ(b.faults.size(), 1u);
  }
  {
    Bench b;
    b.adc.write(Adc::kCr, Adc::kAdcal);  // regulator off
    EXPECT_EQ(b.faults.size(), 1u);
  }
  {
    Bench b;
    b.power_up();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
    EXPECT_EQ(b.faults.size(), 1u);
    EXPECT_FALSE(b.cr() & Adc::kAdcal);
  }
  {
    Bench b;
    b.adc.write(Adc::kCfgr1, Adc::kDmaen);
    b.regulator_on();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
    EXPECT_TRUE(b.faulted_with("DMAEN"));
  }
}

// Reached through the reference's own high resistance: sampled long enough
// (160.5 cycles at 32 MHz, 5.0 us; the datasheet asks for 4 us) it reads
// 1.212 V, for 79.5 cycles (2.5 us) it reads low. Its buffer needs 12 us
// after VREFEN and ADEN; sampled earlier it reads 0 and is reported.
TEST(Adc, InternalReferenceNeedsItsStartUpAndALongSamplingTime) {
  struct Case {
    std::uint32_t ccr;
    std::uint32_t smp;
    std::uint64_t wait;  // after the enable
    int low, high;       // the code read
    bool fault;
  };
  const int code = AnalogInputs::code_of(AnalogInputs::kVrefint, 3.3);
  const std::vector<Case> cases = {
      {Adc::kVrefen, 7, 12 * kMicrosecond, code, code, false},
      {Adc::kVrefen, 6, 12 * kMicrosecond, code - 10, code - 3, false},
      {Adc::kVrefen, 5, 12 * kMicrosecond, 1, code - 50, false},
      {Adc::kVrefen, 7, 2 * kMicrosecond, 0, 0, true},
      {0, 7, 12 * kMicrosecond, 0, 0, false},
  };
  for (const auto& c : cases) {
    Bench b;
    b.adc.write(Adc::kCcr, c.ccr);
    b.adc.write(Adc::kSmpr, c.smp);
    b.power_up();
    b.select(1u << 13);
    b.run_for(c.wait);
    b.start();
    b.run_until_isr(Adc::kEoc);
    const int read = static_cast<int>(b.adc.read(Adc::kDr));
    EXPECT_GE(read, c.low) << c.smp << " " << c.wait;
    EXPECT_LE(read, c.high) << c.smp << " " << c.wait;
    EXPECT_EQ(!b.faults.empty(), c.fault) << c.smp << " " << c.wait;
  }
}

TEST(Adc, ChannelSelectionIsGuardedWhileStartedAndUntilReady) {
  Bench b;
  b.adc.write(Adc::kCfgr1, kExtenRising);
  b.power_up();
  b.select(1u << 17);
  EXPECT_TRUE(b.isr() & Adc::kCcrdy);
  b.start();
  b.adc.write(Adc::kChselr, 1u << 0);  // while ADSTART = 1
  EXPECT_EQ(b.adc.peek(Adc::kChselr), 1u << 17);
  ASSERT_EQ(b.faults.size(), 1u);

  Bench c;
  c.power_up();
  c.adc.write(Adc::kChselr, 1u << 0);
  c.start();  // before CCRDY: ignored
  EXPECT_FALSE(c.cr() & Adc::kAdstart);
  ASSERT_EQ(c.faults.size(), 1u);
  c.run_for(100);
  EXPECT_TRUE(c.adc.read(Adc::kIsr) & Adc::kCcrdy);
  c.start();
  EXPECT_TRUE(c.cr() & Adc::kAdstart);
  EXPECT_EQ(c.faults.size(), 1u);

  Bench d;
  d.power_up();
  d.adc.write(Adc::kChselr, 1u << 0);
  d.adc.write(Adc::kChselr, 1u << 5);  // before CCRDY: ignored
  EXPECT_EQ(d.adc.peek(Adc::kChselr), 1u << 0);
  EXPECT_EQ(d.faults.size(), 1u);

  // A scan direction change is a configuration too, but CHSELR may follow it at once.
  Bench e;
  e.regulator_on();
  e.adc.write(Adc::kIsr, Adc::kCcrdy);
  e.adc.write(Adc::kCfgr1, Adc::kScandir);
  e.adc.write(Adc::kChselr, 1u << 5);
  EXPECT_EQ(e.adc.peek(Adc::kChselr), 1u << 5);
  EXPECT_TRUE(e.faults.empty());
  e.enable();
  EXPECT_TRUE(e.adc.read(Adc::kIsr) & Adc::kCcrdy);
  e.start();
  EXPECT_TRUE(e.cr() & Adc::kAdstart);
  EXPECT_TRUE(e.faults.empty());

  // CCRDY risen but never looked at: software started on luck, not on the
  // flag. The chip starts, the model reports it.
  Bench f;
  f.power_up();
  f.adc.write(Adc::kChselr, 1u << 0);
  f.run_for(100);
  f.start();
  EXPECT_TRUE(f.cr() & Adc::kAdstart);
  EXPECT_TRUE(f.faulted_with("CCRDY"));
}

// Enabled through ADRDY, disabled through ADDIS: ADEN is the converter's to
// clear. Each way around the sequence is reported; the chip ignores what it
// ignores.
TEST(Adc, EnableAndDisableFollowTheManualsSequences) {
  {  // started before ADRDY: ignored
    Bench b;
    b.regulator_on();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAden);
    b.start();
    EXPECT_FALSE(b.cr() & Adc::kAdstart);
    EXPECT_TRUE(b.faulted_with("before ADRDY"));
  }
  {  // a stale ADRDY from the previous enable does not make it ready
    Bench b;
    b.power_up();
    b.disable();
    b.run_for(10);
    b.adc.write(Adc::kCr, b.cr() | Adc::kAden);  // ADRDY still set from before
    ASSERT_TRUE(b.isr() & Adc::kAdrdy);
    b.start();
    EXPECT_TRUE(b.faulted_with("before ADRDY"));
  }
  {  // ADEN written 0: the converter stays enabled
    Bench b;
    b.power_up();
    b.adc.write(Adc::kCr, b.cr() & ~Adc::kAden);
    EXPECT_TRUE(b.cr() & Adc::kAden);
    EXPECT_TRUE(b.faulted_with("ADEN written 0"));
  }
  {  // ADDIS clears ADEN and itself a few clocks later; then it may be enabled again
    Bench b;
    b.power_up();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAddis);
    EXPECT_EQ(b.cr() & (Adc::kAden | Adc::kAddis), Adc::kAden | Adc::kAddis);
    b.run_for(2 * Adc::kDisableClocks);
    EXPECT_EQ(b.cr() & (Adc::kAden | Adc::kAddis), 0u);
    b.adc.write(Adc::kCr, b.cr() | Adc::kAden);  // at once: too early
    EXPECT_TRUE(b.faulted_with("within 2 ADC clock cycles"));
    b.faults.clear();
    b.disable();
    b.run_for(2 * Adc::kQuietClocks);
    b.enable();
    EXPECT_TRUE(b.faults.empty());
  }
  {  // ADEN while calibrating: ignored
    Bench b;
    b.regulator_on();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
    b.adc.write(Adc::kCr, b.cr() | Adc::kAden);
    EXPECT_FALSE(b.cr() & Adc::kAden);
    EXPECT_TRUE(b.faulted_with("ADEN set while"));
  }
  {  // ADDIS while converting: ignored
    Bench b;
    b.adc.write(Adc::kCfgr1, kExtenRising);
    b.power_up();
    b.select(1u);
    b.start();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAddis);
    EXPECT_TRUE(b.cr() & Adc::kAden);
    EXPECT_EQ(b.faults.size(), 1u);
  }
}

// The converter clock must stay within 0.14..35 MHz; the undivided PCLK
// needs both bus prescalers at 1.
TEST(Adc, ClockOutsideTheDatasheetsRangeIsReported) {
  struct Case {
    const char* what;
    std::uint64_t hz;
    std::uint32_t cfgr2, ccr;
    bool fault;
  };
  const std::vector<Case> cases = {
      {"asynchronous SYSCLK, undivided: 64 MHz", 64'000'000, ckmode(ClockMode::Asynchronous), 0,
       true},
      {"asynchronous / 2: 32 MHz", 64'000'000, ckmode(ClockMode::Asynchronous), presc(1), false},
      {"PCLK undivided: 64 MHz", 64'000'000, ckmode(ClockMode::Pclk), 0, true},
      {"PCLK / 2: 32 MHz", 64'000'000, ckmode(ClockMode::PclkDiv2), 0, false},
      {"asynchronous / 256 of 16 MHz: 62.5 kHz", 16'000'000, ckmode(ClockMode::Asynchronous),
       presc(11), true},
  };
  for (const auto& c : cases) {
    Bench b(c.hz);
    b.adc.write(Adc::kCfgr2, c.cfgr2);
    b.adc.write(Adc::kCcr, c.ccr);
    b.regulator_on();
    b.adc.write(Adc::kCr, b.cr() | Adc::kAden);
    EXPECT_EQ(b.faulted_with("ADC clock runs at"), c.fault) << c.what;
  }
  // PCLK undivided at 32 MHz, but from a divided system clock.
  ModelBench m;
  DividedClocks clocks(64'000'000, 32'000'000, 32'000'000);
  g0lab::sim::SimContext ctx{m.scheduler, m.nvic, clocks,
                             [&](const std::string& f) { m.faults.push_back(f); }};
  AnalogInputs inputs;
  Adc adc(ctx, inputs);
  adc.write(Adc::kCfgr2, ckmode(ClockMode::Pclk));
  adc.write(Adc::kCr, Adc::kAdvregen);
  m.run_for(Adc::kRegulatorStartupCycles);
  adc.write(Adc::kCr, Adc::kAdvregen | Adc::kAden);
  ASSERT_EQ(m.faults.size(), 1u);
  EXPECT_NE(m.faults[0].find("50 % duty"), std::string::npos);
}

// After more than 100 us without a conversion the next result is wrong
// unless LFTRIG rearms the converter at every trigger.
TEST(Adc, IdleLongerThanTheDatasheetAllowsNeedsTheLowFrequencyTriggerMode) {
  struct Case {
    bool lftrig;
    std::uint64_t pause;  // between ADRDY and the trigger, then between triggers
    bool fault;
  };
  const std::vector<Case> cases = {
      {false, 90 * kMicrosecond, false},
      {false, 110 * kMicrosecond, true},
      {true, 5000 * kMicrosecond, false},
  };
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(4, AnalogSource::dc(volts_of(0x555)));
    b.adc.write(Adc::kCfgr2, kPclkDiv2 | (c.lftrig ? Adc::kLftrig : 0u));
    b.adc.write(Adc::kCfgr1, Adc::kDmaen | kExtenRising);
    b.power_up();
    b.select(1u << 4);
    b.start();
    for (int i = 0; i < 3; ++i) {
      b.run_for(c.pause);
      b.adc.on_trgo2_rising();
    }
    b.run_for(1000);
    ASSERT_EQ(b.results.size(), 3u);
    for (std::uint32_t r : b.results) EXPECT_EQ(r == 0x555, !c.fault) << r;
    EXPECT_EQ(!b.faults.empty(), c.fault) << c.pause;
  }
}

// Reserved bits read as 0, and writing them 1 is reported; the register's
// fields still take the write.
TEST(Adc, ReservedBitsReadAsZeroAndMustBeWrittenZero) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t reserved;
    std::uint32_t field;  // a field written along with it
  };
  const std::vector<Case> cases = {
      {Adc::kIer, 1u << 5, Adc::kAwd1},
      {Adc::kCfgr1, 1u << 9, Adc::kScandir},
      {Adc::kCfgr1, 1u << 31, Adc::kAlign},
      {Adc::kCfgr2, 1u << 1, Adc::kLftrig},
      {Adc::kSmpr, 1u << 3, 5},
      {Adc::kTr1, 1u << 12, 100},
      {Adc::kChselr, 1u << 19, 1},
      {Adc::kAwd2cr, 1u << 20, 1},
      {Adc::kCalfact, 1u << 7, 0},
      {Adc::kCcr, 1u << 25, Adc::kVrefen},
      {Adc::kCr, 1u << 3, Adc::kAdvregen},
  };
  for (const auto& c : cases) {
    Bench b;
    const std::uint32_t before = b.adc.peek(c.offset);
    b.adc.write(c.offset, before | c.reserved | c.field);
    EXPECT_EQ(b.adc.peek(c.offset) & c.reserved, 0u) << c.offset;
    if (c.offset != Adc::kCalfact) {
      EXPECT_EQ(b.adc.peek(c.offset) & c.field, c.field) << c.offset;
    }
    EXPECT_TRUE(b.faulted_with("reserved bit")) << c.offset;
  }
}

// Each field only in the states the manual allows, and the chip's errata on
// writes while enabled.
TEST(Adc, FieldsWrittenInStatesTheManualForbidsAreReported) {
  enum class State { Disabled, Enabled, Converting };
  struct Case {
    const char* what;
    State state;
    std::uint32_t offset;
    std::uint32_t set;       // bits written in addition to what is there
    std::uint32_t expected;  // the register after the write, masked by `check`
    std::uint32_t check;
  };
  const std::uint32_t res_10 = res(Resolution::Bits10);
  const std::vector<Case> cases = {
      {"CFGR1 while converting: ignored", State::Converting, Adc::kCfgr1, Adc::kAwd1en, 0,
       Adc::kAwd1en},
      {"CFGR1 while enabled: written, RES reset (erratum)", State::Enabled, Adc::kCfgr1,
       Adc::kAwd1en, Adc::kAwd1en, Adc::kAwd1en | res_10},
      {"CFGR2 while enabled: CKMODE reset (erratum)", State::Enabled, Adc::kCfgr2, Adc::kLftrig,
       Adc::kLftrig, Adc::kLftrig | ckmode(ClockMode::Pclk)},
      {"CFGR2 while converting: ignored", State::Converting, Adc::kCfgr2, Adc::kLftrig, kPclkDiv2,
       Adc::kLftrig | ckmode(ClockMode::Pclk)},
      {"SMPR while converting: ignored", State::Converting, Adc::kSmpr, 5, 0, 7},
      {"CCR PRESC while enabled: ignored", State::Enabled, Adc::kCcr, presc(1), 0, presc(15)},
      {"CCR VREFEN while converting: ignored", State::Converting, Adc::kCcr, Adc::kVrefen, 0,
       Adc::kVrefen},
      {"CALFACT while disabled: ignored", State::Disabled, Adc::kCalfact, 0x12, 0, 0x7F},
      {"ADVREGEN cleared while enabled: ignored", State::Enabled, Adc::kCr, 0, Adc::kAdvregen,
       Adc::kAdvregen},
  };
  for (const auto& c : cases) {
    Bench b;
    b.adc.write(Adc::kCfgr1, res_10 | kExtenRising);
    b.regulator_on();
    if (c.state != State::Disabled) b.enable();
    if (c.state == State::Converting) {
      b.select(1);
      b.start();
    }
    ASSERT_TRUE(b.faults.empty()) << c.what << ": " << b.faults.front();
    const std::uint32_t now = b.adc.peek(c.offset);
    // For CR, clearing ADVREGEN is the change.
    b.adc.write(c.offset, c.offset == Adc::kCr ? now & ~Adc::kAdvregen : now | c.set);
    EXPECT_EQ(b.adc.peek(c.offset) & c.check, c.expected) << c.what;
    EXPECT_FALSE(b.faults.empty()) << c.what;
  }
}

TEST(Adc, ResolutionAndAlignment) {
  struct Case {
    Resolution res;
    std::uint32_t align;
    std::uint32_t dr;
  };
  // Code 0xABC at 12 bits.
  const std::vector<Case> cases = {{Resolution::Bits12, 0, 0xABC}, {Resolution::Bits12, 1, 0xABC0},
                                   {Resolution::Bits10, 0, 0x2AF}, {Resolution::Bits10, 1, 0xABC0},
                                   {Resolution::Bits8, 0, 0xAB},   {Resolution::Bits8, 1, 0xAB00},
                                   {Resolution::Bits6, 0, 0x2A},   {Resolution::Bits6, 1, 0xA8}};
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(4, AnalogSource::dc(volts_of(0xABC)));
    b.adc.write(Adc::kCfgr1, res(c.res) | (c.align ? Adc::kAlign : 0u));
    b.adc.write(Adc::kSmpr, 2);
    b.power_up();
    b.select(1u << 4);
    b.start();
    b.run_until_isr(Adc::kEoc);
    EXPECT_EQ(b.adc.peek(Adc::kDr), c.dr)
        << "RES " << static_cast<unsigned>(c.res) << " ALIGN " << c.align;
  }
}

TEST(Adc, InterruptLineFollowsFlagsAndEnables) {
  Bench b;
  b.adc.write(Adc::kIer, Adc::kEoc);
  b.power_up();
  b.select(1u << 0);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kAdc1)) << "ADRDY and CCRDY are set but not enabled";
  b.start();
  b.run_until_isr(Adc::kEoc);
  EXPECT_TRUE(b.nvic.level(board_map::irq::kAdc1));
  // Reading DR clears EOC, the only enabled flag, so the line must fall without a write to ISR.
  b.adc.read(Adc::kDr);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kAdc1));
}

TEST(Adc, ResetValuesAndReset) {
  Bench b;
  EXPECT_EQ(b.adc.peek(Adc::kTr1), 0x0FFF0000u);
  EXPECT_EQ(b.adc.peek(Adc::kTr2), 0x0FFF0000u);
  EXPECT_EQ(b.adc.peek(Adc::kTr3), 0x0FFF0000u);
  EXPECT_EQ(b.adc.peek(Adc::kChselr), 0u);
  b.adc.write(Adc::kCfgr1, kExtenRising);
  b.adc.write(Adc::kIer, Adc::kAdrdy);
  b.power_up();
  b.select(1u << 0);
  b.start();
  b.adc.write(Adc::kTr1, 5);
  ASSERT_TRUE(b.nvic.level(board_map::irq::kAdc1));
  b.adc.reset();
  EXPECT_FALSE(b.nvic.level(board_map::irq::kAdc1));
  for (std::uint32_t off :
       {Adc::kIsr, Adc::kIer, Adc::kCr, Adc::kCfgr1, Adc::kCfgr2, Adc::kChselr, Adc::kDr}) {
    EXPECT_EQ(b.adc.peek(off), 0u) << off;
  }
  EXPECT_EQ(b.adc.peek(Adc::kTr1), 0x0FFF0000u);
  EXPECT_EQ(b.adc.sample_hold().held(), 0.0);
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_TRUE(b.results.empty());
}

}  // namespace

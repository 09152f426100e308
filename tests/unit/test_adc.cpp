/*
 * Drives the converter model through its registers and compares flags, results, interrupt level
 * and elapsed cycles with worked-out values. A test usually sets the input voltages and
 * configuration first, then powers up, selects channels, starts, and runs the event queue until a
 * flag appears or a number of cycles has passed. That order matters, because the model ignores
 * some writes while it is started or not yet ready and reports a fault. Simulated time moves only
 * when the queue is run, so register writes take no time and cycle counts can be exact.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/adc.hpp"
#include "sim/analog.hpp"
#include "sim/board_map.hpp"
#include "tests/unit/model_bench.hpp"

using g0lab::sim::Adc;
using g0lab::sim::AnalogInputs;
using g0lab::sim::AnalogSource;
using g0lab::sim::ModelBench;
namespace board_map = g0lab::sim::board_map;

namespace {

// Register fields set here, at the model's positions.
constexpr std::uint32_t awd1ch(std::uint32_t ch) { return ch << Adc::kAwd1chShift; }
// Packs both watchdog limits into one register value, with the low limit in the lowest bits.
// Neither argument is masked, so both must fit their fields.
constexpr std::uint32_t thresholds(std::uint32_t low, std::uint32_t high) {
  return (high << Adc::kTrHighShift) | low;
}
constexpr std::uint32_t kExtselTim3Trgo = 3u << Adc::kExtselShift;

// The voltage that converts to `code` at 3.3 V.
double volts_of(int code) { return code * 3.3 / 4095.0; }

// One converter on a 64 MHz chip, with the DMA request wired to a reader of
// DR (as the DMA does) when `dma_reads` is on.
struct Bench : ModelBench {
  // Declared before `adc`, which is constructed with a reference to it; members are built in
  // declaration order.
  AnalogInputs inputs;
  Adc adc{ctx, inputs};
  bool dma_reads = true;
  std::vector<std::uint32_t> results;

  // Reading DR in the request acknowledges the result, so a scan with kDmaen set runs without
  // overrun. Without kDmaen no request comes and EOC stays set for the test to see.
  Bench() {
    adc.set_dma_request([this] {
      if (dma_reads) results.push_back(adc.read(Adc::kDr));
    });
  }

  // peek() has no side effects, while read() of DR clears EOC. Checks go through peek() so that
  // looking does not change the state.
  std::uint32_t isr() { return adc.peek(Adc::kIsr); }
  std::uint32_t cr() { return adc.peek(Adc::kCr); }

  // Regulator on, settled, converter enabled and ready.
  void power_up() {
    // The regulator must have settled before the converter is used; calibrating one cycle too
    // early is already a fault. These writes replace the whole of CR. The ASSERT at the end leaves
    // this helper only, not the calling test.
    adc.write(Adc::kCr, Adc::kAdvregen);
    run_for(Adc::kRegulatorStartupCycles);
    adc.write(Adc::kCr, Adc::kAdvregen | Adc::kAden);
    run_for(1000);
    ASSERT_TRUE(isr() & Adc::kAdrdy);
  }
  void select(std::uint32_t chselr) {
    adc.write(Adc::kChselr, chselr);
    // A start before CCRDY is ignored and reported, so the wait is part of every normal selection.
    run_for(100);  // CCRDY
  }
  // Keeps the regulator and enable bits that are already set; writing kAdstart alone would clear
  // them in the written value.
  void start() { adc.write(Adc::kCr, cr() | Adc::kAdstart); }
  // Runs events until every ISR bit of `mask` is set; returns the time taken.
  std::uint64_t run_until_isr(std::uint32_t mask) {
    // Flags that are already set give 0. The loop also ends when the queue runs dry, so a caller
    // that depends on the flag must check it or the returned time.
    const std::uint64_t t0 = scheduler.now();
    while ((isr() & mask) != mask && scheduler.run_next()) {
    }
    return scheduler.now() - t0;
  }
};

// The first two and `res` are plain field values that the test shifts into place; `smpr` is the
// whole register value, because it combines two sampling times with a per-channel choice.
struct TimingCase {
  std::uint32_t ckmode;  // CFGR2 31:30
  std::uint32_t presc;   // CCR 21:18
  std::uint32_t smpr;    // SMP1, SMP2, SMPSEL
  std::uint32_t res;     // CFGR1 4:3
  std::uint64_t cycles;  // 64 MHz reference cycles from start to EOC
};

// Expected cycles are (sampling + conversion clocks) times the clock divider. For PCLK/4 with SMP
// 3 that is (12.5 + 12.5) * 4 = 100; for async / 6 with SMP 1 it is (3.5 + 12.5) * 6 = 96.
TEST(Adc, ConversionTimePerSamplingTimeResolutionAndClock) {
  const std::uint32_t smpsel5 = 1u << (Adc::kSmpselShift + 5);
  const std::vector<TimingCase> cases = {
      {3, 0, 0, 0, 14},   // PCLK: 1.5 + 12.5
      {3, 0, 7, 0, 173},  // 160.5 + 12.5
      {0, 0, 7, 0, 173},  // asynchronous clock, undivided (the firmware's choice)
      {1, 0, 0, 0, 28},   // PCLK/2: 14 cycles of 32 MHz
      {1, 0, 7, 0, 346},
      {2, 0, 3, 0, 100},                                  // PCLK/4: 12.5 + 12.5
      {2, 0, 6, 2, 352},                                  // 79.5 + 8.5 at 8 bits
      {0, 2, 5, 0, 208},                                  // async / 4: 39.5 + 12.5
      {0, 3, 1, 0, 96},                                   // async / 6: 3.5 + 12.5
      {3, 0, 4, 1, 30},                                   // 19.5 + 10.5 at 10 bits
      {3, 0, 2, 3, 14},                                   // 7.5 + 6.5 at 6 bits
      {3, 0, (7u << Adc::kSmp2Shift) | smpsel5, 0, 173},  // channel 5 selects SMP2
      {3, 0, 7u << Adc::kSmp2Shift, 0, 14},               // SMP2 set, but channel 5 uses SMP1
  };
  for (const auto& c : cases) {
    Bench b;
    b.adc.write(Adc::kCfgr2, c.ckmode << Adc::kCkmodeShift);
    b.adc.write(Adc::kCcr, c.presc << Adc::kPrescShift);
    b.adc.write(Adc::kCfgr1, c.res << Adc::kResShift);
    b.adc.write(Adc::kSmpr, c.smpr);
    b.power_up();
    b.select(1u << 5);
    b.start();
    EXPECT_EQ(b.run_until_isr(Adc::kEoc), c.cycles)
        << "CKMODE " << c.ckmode << " PRESC " << c.presc << " SMPR " << c.smpr << " RES " << c.res;
    // The model's own prediction must agree with the time measured through the event queue.
    EXPECT_EQ(b.adc.conversion_cycles(5), c.cycles);
    EXPECT_TRUE(b.faults.empty());
  }
}

// The two edges lie one cycle either side of 642: a rise at 641 is seen as full scale, a rise at
// 643 comes too late and gives 0.
TEST(Adc, SamplesTheInputAtTheEndOfTheSamplingPhase) {
  // PCLK/4 = 16 MHz and SMP 111: the sampling phase is 160.5 * 4 = 642 cycles.
  for (const auto& [edge, code] : {std::pair{641, 4095}, std::pair{643, 0}}) {
    Bench b;
    b.adc.write(Adc::kCfgr2, 2u << Adc::kCkmodeShift);
    b.adc.write(Adc::kSmpr, 7);
    b.power_up();
    b.select(1u << 3);
    // Taken after power-up and selection, which advance the clock. The source has a 1 s period, so
    // a shift of 1 - t_edge puts the start of its high half exactly at t_edge and leaves the time
    // before it in the low half.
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
  // Each channel gets its own code, so the order of the results shows the scan direction.
  const std::vector<Case> cases = {{0, {100, 1100, 1700}}, {Adc::kScandir, {1700, 1100, 100}}};
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(0, AnalogSource::dc(volts_of(100)));
    b.inputs.set(11, AnalogSource::dc(volts_of(1100)));
    b.inputs.set(17, AnalogSource::dc(volts_of(1700)));
    b.adc.write(Adc::kCfgr1, Adc::kDmaen | c.scandir);
    b.power_up();
    // Bits 0, 11 and 17, the three channels given voltages above.
    b.select(0x20801);
    b.start();
    b.run_until_isr(Adc::kEos);
    EXPECT_EQ(b.results, c.order);
    EXPECT_FALSE(b.isr() & Adc::kOvr);
  }
}

TEST(Adc, HardwareTriggerStartsOneSequenceAndIsIgnoredWhileConverting) {
  Bench b;
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | Adc::kExtenRising);
  b.adc.write(Adc::kSmpr, 7);
  b.power_up();
  b.select(0x20801);

  b.adc.on_trgo2_rising();  // ADSTART = 0: ignored
  b.run_for(10'000);
  EXPECT_TRUE(b.results.empty());

  b.start();
  b.run_for(10'000);
  EXPECT_TRUE(b.results.empty()) << "a hardware-triggered ADC waits for its trigger";

  b.adc.on_trgo2_rising();
  // 200 cycles lie between the first result at 173 and the second at 346, so the next trigger
  // falls inside the sequence. Had it been queued or restarted the scan, there would be more than
  // three results later.
  b.run_for(200);  // first of three conversions (173 cycles each) done
  ASSERT_EQ(b.results.size(), 1u);
  b.adc.on_trgo2_rising();  // in the middle of the sequence
  b.run_for(10'000);
  EXPECT_EQ(b.results.size(), 3u);
  EXPECT_TRUE(b.isr() & Adc::kEos);
  EXPECT_TRUE(b.cr() & Adc::kAdstart) << "a triggered ADC stays started";

  b.adc.on_trgo2_rising();
  b.run_for(10'000);
  EXPECT_EQ(b.results.size(), 6u);
  EXPECT_TRUE(b.faults.empty());
}

// The edge is the same as in the test before; only the trigger selection differs, so the model
// must compare it before starting.
TEST(Adc, TriggerFromAnotherSourceNeverComes) {
  Bench b;
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | Adc::kExtenRising | kExtselTim3Trgo);
  b.power_up();
  b.select(1u << 0);
  b.start();
  b.adc.on_trgo2_rising();
  b.run_for(10'000);
  EXPECT_TRUE(b.results.empty());
}

TEST(Adc, StopAbandonsTheSequenceAndCompletesAFewClocksLater) {
  Bench b;
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | Adc::kExtenRising);
  b.adc.write(Adc::kSmpr, 7);
  b.power_up();
  b.select(0x20801);
  b.start();
  b.adc.on_trgo2_rising();
  b.run_for(200);
  ASSERT_EQ(b.results.size(), 1u);

  // ADSTART is written back together with ADSTP. Both read as set until the stop completes, then
  // drop together.
  b.adc.write(Adc::kCr, b.cr() | Adc::kAdstp);
  EXPECT_EQ(b.cr() & (Adc::kAdstp | Adc::kAdstart), Adc::kAdstp | Adc::kAdstart);
  // The ADC clock is undivided here, so one ADC clock is one reference cycle and the last clock
  // can be tested alone.
  b.run_for(Adc::kStopClocks - 1);
  EXPECT_TRUE(b.cr() & Adc::kAdstp);
  b.run_for(1);
  EXPECT_EQ(b.cr() & (Adc::kAdstp | Adc::kAdstart), 0u);

  b.adc.on_trgo2_rising();  // stopped: ignored
  b.run_for(10'000);
  // The second conversion was under way at the stop; its result must not appear later.
  EXPECT_EQ(b.results.size(), 1u);
  EXPECT_FALSE(b.isr() & Adc::kEos);
  // CHSELR may be changed now.
  b.select(1u << 0);
  EXPECT_EQ(b.adc.peek(Adc::kChselr), 1u);
  EXPECT_TRUE(b.faults.empty());
}

// The limits themselves count as inside: 2000 and 3000 raise nothing, 1999 and 3001 do.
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
    b.power_up();
    b.select(1u << 11);
    b.start();
    b.run_until_isr(Adc::kEos);
    // Confirms that the voltage gave the intended code; otherwise a rounding slip would look like
    // a watchdog error.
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

TEST(Adc, WatchdogChannelCanMoveWhileConverting) {
  Bench b;
  b.inputs.set(0, AnalogSource::dc(volts_of(100)));
  b.adc.write(Adc::kCfgr1, Adc::kDmaen | Adc::kExtenRising | Adc::kAwd1sgl | awd1ch(11));
  b.adc.write(Adc::kTr1, thresholds(1000, 4095));
  b.power_up();
  b.select(1u << 0);
  b.start();
  // Armed after the start on purpose: these watchdog bits must be accepted while ADSTART is set,
  // without a fault.
  b.adc.write(Adc::kCfgr1, b.adc.peek(Adc::kCfgr1) | Adc::kAwd1en);
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_FALSE(b.isr() & Adc::kAwd1);
  // Channel 31 has all five bits of the field set, so its complement clears the old channel.
  // Without that, OR-ing in channel 0 would leave 11 selected.
  b.adc.write(Adc::kCfgr1, (b.adc.peek(Adc::kCfgr1) & ~awd1ch(31)) | awd1ch(0));
  b.adc.on_trgo2_rising();
  b.run_for(1000);
  EXPECT_TRUE(b.isr() & Adc::kAwd1);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, CalibrationTakes82AdcClocksAfterTheRegulatorSettled) {
  Bench b;
  b.adc.write(Adc::kCfgr2, 2u << Adc::kCkmodeShift);  // 16 MHz: 82 clocks = 328 cycles
  b.adc.write(Adc::kCr, Adc::kAdvregen);
  b.run_for(Adc::kRegulatorStartupCycles);
  b.adc.write(Adc::kCr, b.cr() | Adc::kAdcal);
  EXPECT_TRUE(b.cr() & Adc::kAdcal);
  // 327 cycles is one short of the 328 due, so the end of calibration is pinned to a single cycle.
  b.run_for(327);
  EXPECT_TRUE(b.cr() & Adc::kAdcal);
  EXPECT_FALSE(b.isr() & Adc::kEocal);
  b.run_for(1);
  EXPECT_FALSE(b.cr() & Adc::kAdcal);
  EXPECT_TRUE(b.isr() & Adc::kEocal);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Adc, CalibrationTooEarlyOrWhileEnabledIsReported) {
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
    // The refused request must also leave the bit clear, or firmware polling it would wait for a
    // calibration that never ran.
    EXPECT_FALSE(b.cr() & Adc::kAdcal);
  }
}

TEST(Adc, InternalReferenceConvertsOnlyWhenSwitchedOn) {
  // The reference is 1.2 V: 1.2 / 3.3 * 4095 is 1489.1, so 1489. With the switch off the channel
  // converts to 0.
  for (const auto& [ccr, code] : {std::pair{Adc::kVrefen, 1489u}, std::pair{0u, 0u}}) {
    Bench b;
    b.adc.write(Adc::kCcr, ccr);
    b.power_up();
    b.select(1u << 13);
    b.start();
    b.run_until_isr(Adc::kEoc);
    EXPECT_EQ(b.adc.read(Adc::kDr), code);
  }
}

TEST(Adc, ChannelSelectionIsGuardedWhileStartedAndUntilReady) {
  Bench b;
  // Waiting for a trigger that is never given keeps ADSTART set with nothing converting, so only
  // the started state can block the write.
  b.adc.write(Adc::kCfgr1, Adc::kExtenRising);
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
  EXPECT_TRUE(c.isr() & Adc::kCcrdy);
  c.start();
  EXPECT_TRUE(c.cr() & Adc::kAdstart);
  // Still one fault: the start after CCRDY is accepted and adds none.
  EXPECT_EQ(c.faults.size(), 1u);

  Bench d;
  d.power_up();
  d.adc.write(Adc::kChselr, 1u << 0);
  d.adc.write(Adc::kChselr, 1u << 5);  // before CCRDY: ignored
  EXPECT_EQ(d.adc.peek(Adc::kChselr), 1u << 0);
  EXPECT_EQ(d.faults.size(), 1u);

  // A scan direction change is a configuration too, but CHSELR may follow it at once.
  Bench e;
  e.power_up();
  // Clears the flag left by power-up or earlier setup, so that the last check sees it set by the
  // changes below.
  e.adc.write(Adc::kIsr, Adc::kCcrdy);
  e.adc.write(Adc::kCfgr1, Adc::kScandir);
  e.adc.write(Adc::kChselr, 1u << 5);
  EXPECT_EQ(e.adc.peek(Adc::kChselr), 1u << 5);
  EXPECT_TRUE(e.faults.empty());
  // The channel write was accepted at once, but starting must still wait for CCRDY.
  e.start();
  EXPECT_FALSE(e.cr() & Adc::kAdstart);
  EXPECT_EQ(e.faults.size(), 1u);
  e.run_for(100);
  EXPECT_TRUE(e.isr() & Adc::kCcrdy);
}

// Lower resolution drops low bits: 0xABC >> 2 is 0x2AF, >> 4 is 0xAB, >> 6 is 0x2A. Left alignment
// fills a half-word, so 0x2AF << 6 is 0xABC0; at 6 bits it fills only a byte, so 0x2A << 2 is
// 0xA8.
TEST(Adc, ResolutionAndAlignment) {
  struct Case {
    std::uint32_t res;
    std::uint32_t align;
    std::uint32_t dr;
  };
  // Code 0xABC at 12 bits.
  const std::vector<Case> cases = {{0, 0, 0xABC}, {0, 1, 0xABC0}, {1, 0, 0x2AF}, {1, 1, 0xABC0},
                                   {2, 0, 0xAB},  {2, 1, 0xAB00}, {3, 0, 0x2A},  {3, 1, 0xA8}};
  for (const auto& c : cases) {
    Bench b;
    b.inputs.set(4, AnalogSource::dc(volts_of(0xABC)));
    b.adc.write(Adc::kCfgr1, (c.res << Adc::kResShift) | (c.align ? Adc::kAlign : 0u));
    b.power_up();
    b.select(1u << 4);
    b.start();
    b.run_until_isr(Adc::kEoc);
    EXPECT_EQ(b.adc.peek(Adc::kDr), c.dr) << "RES " << c.res << " ALIGN " << c.align;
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
  b.adc.write(Adc::kCfgr1, Adc::kExtenRising);
  // ADRDY is set by power-up, so enabling it gives reset() a raised interrupt line to drop.
  b.adc.write(Adc::kIer, Adc::kAdrdy);
  b.power_up();
  b.select(1u << 0);
  b.start();
  b.adc.write(Adc::kTr1, 5);
  ASSERT_TRUE(b.nvic.level(board_map::irq::kAdc1));
  b.adc.reset();
  EXPECT_FALSE(b.nvic.level(board_map::irq::kAdc1));
  for (std::uint32_t off : {Adc::kIsr, Adc::kIer, Adc::kCr, Adc::kCfgr1, Adc::kChselr, Adc::kDr}) {
    EXPECT_EQ(b.adc.peek(off), 0u) << off;
  }
  // The thresholds return to the widest window, low 0 and high 0xFFF, and not to zero like the
  // registers above.
  EXPECT_EQ(b.adc.peek(Adc::kTr1), 0x0FFF0000u);
  b.adc.on_trgo2_rising();
  b.run_for(10'000);
  EXPECT_TRUE(b.results.empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/flash.hpp"
#include "sim/rcc.hpp"
#include "sim/scheduler.hpp"
#include "sim/syscfg.hpp"
#include "tests/unit/model_bench.hpp"

using namespace g0lab::sim;

namespace {

using SystemClock = Rcc::SystemClock;
using AdcClock = Rcc::AdcClock;

// PLLCFGR from HSI16 with the division M = m, the multiplication N = n and the
// R output enabled at the division R = r (the fields hold the divisions less 1).
constexpr std::uint32_t pll(std::uint32_t m, std::uint32_t n, std::uint32_t r,
                            Rcc::PllSource source = Rcc::PllSource::Hsi16) {
  return Rcc::kPllsrc.bits(source) | Rcc::kPllm.bits(m - 1) | Rcc::kPlln.bits(n) |
         Rcc::kPllr.bits(r - 1) | Rcc::kPllren;
}
// The P output enabled at the division P = p.
constexpr std::uint32_t pll_p(std::uint32_t p) { return Rcc::kPllpen | Rcc::kPllp.bits(p - 1); }
constexpr std::uint32_t kPllcfgr64MHz = pll(1, 8, 2);
constexpr std::uint32_t sw(SystemClock source) { return Rcc::kSw.bits(source); }
constexpr std::uint64_t kMHz = 1'000'000;

// The RCC needs the event queue and a fault reporter from the bench, no
// interrupt controller or clock tree: it is the clock tree.
struct RccBench : ModelBench {
  // Declared before rcc because members are built in declaration order and rcc receives this
  // object in its constructor.
  FlashInterface flash;
  Rcc rcc{scheduler, [this](const std::string& m) { faults.push_back(m); }, flash};

  RccBench() {
    // The callback holds this bench's address, so a bench must stay where it was built and not be
    // copied or moved.
    flash.set_write_listener([this] { rcc.check_flash_latency(); });
  }

  std::uint32_t cr() { return rcc.read(Rcc::kCr); }
  SystemClock sws() { return Rcc::kSws.of(rcc.read(Rcc::kCfgr)); }
  // LATENCY written, and (as the manual asks before a faster clock is
  // selected) read back until it shows the new value.
  void set_latency(unsigned ws, bool read_back = true) {
    constexpr auto kLatency = FlashInterface::kAcrLatency;
    flash.write(FlashInterface::kAcr, kLatency.with(flash.read(FlashInterface::kAcr), 0));
    flash.write(FlashInterface::kAcr, flash.read(FlashInterface::kAcr) | kLatency.bits(ws));
    while (read_back && kLatency.of(flash.read(FlashInterface::kAcr)) != ws) {
    }
  }
  // The firmware's clock bring-up: HSI16, wait states, PLL, switch.
  void bring_up(std::uint32_t pllcfgr, unsigned latency, bool read_back = true) {
    rcc.write(Rcc::kCr, cr() | Rcc::kHsion);
    ASSERT_TRUE(run_until([&] { return (cr() & Rcc::kHsirdy) != 0; }));
    rcc.write(Rcc::kCfgr, Rcc::kSw.with(rcc.read(Rcc::kCfgr), SystemClock::Hsisys));
    set_latency(latency, read_back);
    rcc.write(Rcc::kPllcfgr, pllcfgr);
    rcc.write(Rcc::kCr, cr() | Rcc::kPllon);
    ASSERT_TRUE(run_until([&] { return (cr() & Rcc::kPllrdy) != 0; }));
    rcc.write(Rcc::kCfgr, Rcc::kSw.with(rcc.read(Rcc::kCfgr), SystemClock::Pllr));
    ASSERT_TRUE(run_until([&] { return sws() == SystemClock::Pllr; }));
  }
  bool fault_mentions(const std::string& text) const {
    for (const auto& f : faults) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(Rcc, ComesOutOfResetOnHsi16) {
  RccBench b;
  EXPECT_EQ(b.rcc.read(Rcc::kCr), 0x00000500u);
  EXPECT_EQ(b.rcc.read(Rcc::kIcscr), 0x00004000u);
  EXPECT_EQ(b.rcc.read(Rcc::kCfgr), 0u);
  EXPECT_EQ(b.rcc.read(Rcc::kPllcfgr), 0x00001000u);
  // The single bit set here is the flash clock, the one enable that is on after reset, as the
  // clock_enabled check below confirms.
  EXPECT_EQ(b.rcc.read(Rcc::kAhbenr), 0x00000100u);
  EXPECT_EQ(b.flash.read(FlashInterface::kAcr), 0x00000600u);
  EXPECT_TRUE(b.rcc.clock_enabled(RccClock::Flash));
  EXPECT_FALSE(b.rcc.clock_enabled(RccClock::Usart1));
  EXPECT_EQ(b.rcc.sysclk_hz(), 16 * kMHz);
  EXPECT_EQ(b.rcc.pclk_hz(), 16 * kMHz);
  // HSI16 feeds the system clock: HSION cannot be cleared.
  b.rcc.write(Rcc::kCr, 0);
  EXPECT_EQ(b.rcc.read(Rcc::kCr) & (Rcc::kHsion | Rcc::kHsirdy), Rcc::kHsion | Rcc::kHsirdy);
}

TEST(Rcc, BringUpWithPllrDiv2AndTwoWaitStatesRunsAt64MHz) {
  RccBench b;
  std::vector<std::uint64_t> clock_changes;
  b.rcc.set_clock_listener([&] { clock_changes.push_back(b.rcc.sysclk_hz()); });
  b.bring_up(kPllcfgr64MHz, 2);
  EXPECT_TRUE(b.faults.empty()) << b.faults.front();
  EXPECT_EQ(clock_changes, std::vector<std::uint64_t>{64 * kMHz});
  EXPECT_EQ(b.rcc.pll_vco_hz(), 128 * kMHz);
  EXPECT_EQ(b.rcc.sysclk_hz(), 64 * kMHz);
  EXPECT_EQ(b.rcc.hclk_hz(), 64 * kMHz);
  EXPECT_EQ(b.rcc.pclk_hz(), 64 * kMHz);
  EXPECT_EQ(b.rcc.timer_clock_hz(), 64 * kMHz);
  EXPECT_EQ(b.rcc.adc_kernel_clock_hz(), 64 * kMHz);
  // The PLL locks after its lock time, not at once.
  EXPECT_GE(b.scheduler.now(), Rcc::kPllLockCycles);
  // The running PLL can be neither stopped nor reconfigured.
  b.rcc.write(Rcc::kCr, b.cr() & ~Rcc::kPllon);
  EXPECT_TRUE(b.cr() & Rcc::kPllrdy);
  b.rcc.write(Rcc::kPllcfgr, pll(1, 16, 2));
  EXPECT_EQ(b.rcc.sysclk_hz(), 64 * kMHz);
}

TEST(Rcc, ClockSetUpsTheChipCannotRunAreFaults) {
  struct Case {
    const char* what;
    std::uint32_t pllcfgr;
    unsigned latency;
    const char* fault;
  };
  const Case cases[] = {
      {"PLLR 000 is reserved", pll(1, 8, 1), 2, "PLLR = 000"},
      {"one wait state at 64 MHz", kPllcfgr64MHz, 1, "needs 2 flash wait state(s)"},
      {"80 MHz system clock", pll(1, 10, 2), 2, "above the 64 MHz"},
      {"80 MHz from the R output", pll(1, 10, 2), 2, "PLLRCLK at 80 MHz, outside 12..64"},
      {"PLLN above 86", pll(8, 87, 4), 2, "PLLN = 87"},  // VCO 174 MHz
      {"VCO below 64 MHz", pll(4, 8, 2), 2, "VCO at 32 MHz"},
      // 64 MHz is the reference manual's lowest VCO, 96 MHz the datasheet's.
      {"VCO at 80 MHz", pll(2, 10, 2), 2, "VCO at 80 MHz, outside the datasheet's 96..344"},
      {"PLL input at 16 / 7 MHz", pll(7, 56, 2), 2, "PLL input (HSI16 / PLLM) at 2.285 MHz"},
      {"PLLPCLK above 122 MHz", pll(1, 16, 4) | pll_p(2), 2, "PLLPCLK at 128 MHz"},  // VCO 256
      {"PLLSRC 01 is reserved", pll(1, 8, 2, Rcc::PllSource::Reserved), 2, "PLLSRC = 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RccBench b;
    b.rcc.write(Rcc::kCfgr, 0);
    b.set_latency(c.latency);
    b.rcc.write(Rcc::kPllcfgr, c.pllcfgr);
    b.rcc.write(Rcc::kCr, b.cr() | Rcc::kPllon);
    b.rcc.write(Rcc::kCfgr, sw(SystemClock::Pllr));
    b.run_until([] { return false; });
    EXPECT_TRUE(b.fault_mentions(c.fault)) << (b.faults.empty() ? "no fault" : b.faults.front());
  }
}

// The wait states count from the read that shows them: a switch to the
// faster clock with LATENCY written but never read back is a fault, however
// long ago the write was (the PLL's lock time passes in between here).
TEST(Rcc, ASwitchBeforeTheNewLatencyReadsBackIsAFault) {
  RccBench b;
  b.bring_up(kPllcfgr64MHz, 2, /*read_back=*/false);
  EXPECT_TRUE(
      b.fault_mentions("the flash runs with 0 (FLASH_ACR LATENCY = 2 was written but not "
                       "read back"))
      << (b.faults.empty() ? "no fault" : b.faults.front());
}

TEST(Rcc, LoweringTheWaitStatesUnderARunningClockIsAFault) {
  RccBench b;
  b.bring_up(kPllcfgr64MHz, 2);
  ASSERT_TRUE(b.faults.empty());
  b.set_latency(1);
  EXPECT_TRUE(b.fault_mentions("LATENCY = 1"));
  // Emptied so that the next check can be met only by a message from the second change.
  b.faults.clear();
  b.set_latency(3);
  EXPECT_TRUE(b.fault_mentions("LATENCY = 3 is a reserved"));
}

TEST(Rcc, SwitchWaitsUntilThePllOutputIsReady) {
  RccBench b;
  b.set_latency(2);
  b.rcc.write(Rcc::kPllcfgr, kPllcfgr64MHz & ~Rcc::kPllren);
  b.rcc.write(Rcc::kCfgr, sw(SystemClock::Pllr));  // PLL selected, but it is off
  b.run_until([] { return false; });
  EXPECT_EQ(b.sws(), SystemClock::Hsisys);
  b.rcc.write(Rcc::kCr, b.cr() | Rcc::kPllon);
  b.run_until([] { return false; });
  EXPECT_TRUE(b.cr() & Rcc::kPllrdy);
  EXPECT_EQ(b.sws(), SystemClock::Hsisys) << "locked, but the R output is disabled";
  EXPECT_EQ(b.rcc.sysclk_hz(), 16 * kMHz);
  b.rcc.write(Rcc::kPllcfgr, kPllcfgr64MHz);
  EXPECT_EQ(b.sws(), SystemClock::Hsisys) << "the switch takes a few cycles of the new clock";
  // Changed its mind before the switch happened.
  b.rcc.write(Rcc::kCfgr, sw(SystemClock::Hsisys));
  b.run_until([] { return false; });
  EXPECT_EQ(b.sws(), SystemClock::Hsisys);
  b.rcc.write(Rcc::kCfgr, sw(SystemClock::Pllr));
  b.run_until([] { return false; });
  EXPECT_EQ(b.sws(), SystemClock::Pllr);
  EXPECT_EQ(b.rcc.sysclk_hz(), 64 * kMHz);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Rcc, PrescalersAndHsiDivider) {
  struct Case {
    std::uint32_t hsidiv, hpre, ppre;
    std::uint64_t sys, hclk, pclk, timer;
  };
  const Case cases[] = {
      {0, 0, 0, 16, 16, 16, 16},      {2, 0, 0, 4, 4, 4, 4},  // HSIDIV /4
      {0, 0b1000, 0, 16, 8, 8, 8},                            // HPRE /2
      {0, 0b0111, 0, 16, 16, 16, 16},                         // HPRE 0xxx: /1
      {0, 0b1011, 0, 16, 1, 1, 1},                            // HPRE /16
      {0, 0, 0b100, 16, 16, 8, 16},                           // PPRE /2: timers at 2 x PCLK
      {0, 0, 0b111, 16, 16, 1, 2},                            // PPRE /16
      {0, 0, 0b011, 16, 16, 16, 16},                          // PPRE 0xx: /1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hsidiv << " " << c.hpre << " " << c.ppre);
    RccBench b;
    b.rcc.write(Rcc::kCr, b.cr() | Rcc::kHsidiv.bits(c.hsidiv));
    b.rcc.write(Rcc::kCfgr, Rcc::kHpre.bits(c.hpre) | Rcc::kPpre.bits(c.ppre));
    EXPECT_EQ(b.rcc.sysclk_hz(), c.sys * kMHz);
    EXPECT_EQ(b.rcc.hclk_hz(), c.hclk * kMHz);
    EXPECT_EQ(b.rcc.pclk_hz(), c.pclk * kMHz);
    EXPECT_EQ(b.rcc.timer_clock_hz(), c.timer * kMHz);
  }
}

TEST(Rcc, AdcKernelClockSelection) {
  RccBench c;
  // VCO 128 MHz, P /4 = 32 MHz.
  c.bring_up(kPllcfgr64MHz | pll_p(4), 2);
  EXPECT_EQ(c.rcc.adc_kernel_clock_hz(), 64 * kMHz);
  c.rcc.write(Rcc::kCcipr, Rcc::kAdcsel.bits(AdcClock::Pllp));
  EXPECT_EQ(c.rcc.adc_kernel_clock_hz(), 32 * kMHz);
  c.rcc.write(Rcc::kCcipr, Rcc::kAdcsel.bits(AdcClock::Hsi16));
  EXPECT_EQ(c.rcc.adc_kernel_clock_hz(), 16 * kMHz);
  EXPECT_TRUE(c.faults.empty());
  c.rcc.write(Rcc::kCcipr, Rcc::kAdcsel.bits(AdcClock::Reserved));
  EXPECT_TRUE(c.fault_mentions("ADCSEL = 11"));
}

TEST(Rcc, EnableBitsAndResetPulses) {
  struct Case {
    RccClock clock;
    std::uint32_t enable_offset;
    unsigned bit;
  };
  const Case cases[] = {
      {RccClock::GpioA, Rcc::kIopenr, 0},   {RccClock::GpioB, Rcc::kIopenr, 1},
      {RccClock::Dma1, Rcc::kAhbenr, 0},    {RccClock::Tim2, Rcc::kApbenr1, 0},
      {RccClock::Tim3, Rcc::kApbenr1, 1},   {RccClock::Syscfg, Rcc::kApbenr2, 0},
      {RccClock::Tim1, Rcc::kApbenr2, 11},  {RccClock::Usart1, Rcc::kApbenr2, 14},
      {RccClock::Tim17, Rcc::kApbenr2, 18}, {RccClock::Adc, Rcc::kApbenr2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.clock));
    RccBench b;
    std::vector<RccClock> resets;
    b.rcc.set_reset_listener([&](RccClock r) { resets.push_back(r); });
    EXPECT_FALSE(b.rcc.clock_enabled(c.clock));
    // Read-modify-write keeps bits that are already set, such as the flash clock in AHBENR.
    b.rcc.write(c.enable_offset, b.rcc.read(c.enable_offset) | (1u << c.bit));
    EXPECT_TRUE(b.rcc.clock_enabled(c.clock));
    // Catches a bit that is wired to more than one clock.
    for (const Case& other : cases) {
      if (other.clock != c.clock) {
        EXPECT_FALSE(b.rcc.clock_enabled(other.clock));
      }
    }
    // The reset register sits 0x10 below its enable register, same bit.
    const std::uint32_t rst = c.enable_offset - 0x10;
    b.rcc.write(rst, 1u << c.bit);
    b.rcc.write(rst, 1u << c.bit);  // held, not a new pulse
    b.rcc.write(rst, 0);
    // The listener reacts to the bit going from 0 to 1: two writes of 1 in a row count once, and
    // neither holding nor releasing it adds an entry.
    EXPECT_EQ(resets, std::vector<RccClock>{c.clock});
    // After the release, setting the bit again is a new pulse.
    b.rcc.write(rst, 1u << c.bit);
    EXPECT_EQ(resets.size(), 2u);
  }
}

TEST(FlashAndSyscfg, RegistersBehaveAsStorageWithTheirFields) {
  FlashInterface flash;
  int writes = 0;
  flash.set_write_listener([&] { ++writes; });
  flash.write(FlashInterface::kAcr, 0xFFFFFFFF);
  EXPECT_EQ(flash.latency(), 7u);
  EXPECT_EQ(flash.read(FlashInterface::kAcr), 0x00050F07u);  // only the fields, bit 10 as at reset
  flash.write(FlashInterface::kKeyr, 0x45670123);
  EXPECT_EQ(flash.read(FlashInterface::kKeyr), 0u);
  // The count stays at 1 because the key register write does not reach the listener.
  EXPECT_EQ(writes, 1);

  Syscfg syscfg;
  EXPECT_FALSE(syscfg.pa11_remapped());
  syscfg.write(Syscfg::kCfgr1, Syscfg::kPa11Rmp | Syscfg::kPa12Rmp);
  EXPECT_TRUE(syscfg.pa11_remapped());
  EXPECT_TRUE(syscfg.pa12_remapped());
  syscfg.reset();
  EXPECT_FALSE(syscfg.pa12_remapped());
}

}  // namespace

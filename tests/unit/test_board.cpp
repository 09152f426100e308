// The rules the simulated chip checks across its models, through the bus as
// the core reaches them: reserved bits, the delay after a peripheral clock is
// enabled, what sits at TIM2's address, and what a chip fault does to a run.
#include "sim/board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board_map.hpp"

namespace g0lab::sim {
namespace {

namespace map = board_map;

constexpr std::uint32_t kApbenr1 = map::kRcc.at(Rcc::kApbenr1),
                        kApbenr2 = map::kRcc.at(Rcc::kApbenr2),
                        kIopenr = map::kRcc.at(Rcc::kIopenr), kAhbenr = map::kRcc.at(Rcc::kAhbenr);
constexpr std::uint32_t kTim2Arr = map::kTim2.at(Timer::kArr);
// The enable bits of TIM2 (APBENR1) and TIM17 (APBENR2).
constexpr std::uint32_t kTim2en = 1u << 0, kTim17en = 1u << 18;

struct BoardTest : ::testing::Test {
  Board board;
  std::vector<std::string> faults;

  BoardTest() {
    board.set_fault_handler([this](const std::string& m) { faults.push_back(m); });
  }
  Bus& bus() { return board.bus(); }
  // Every clock the instrument uses on, each enable read back.
  void clocks_on() {
    struct Enable {
      std::uint32_t reg, bits;
    };
    // GPIOA, GPIOB; DMA1; TIM2, TIM3; SYSCFG, TIM1, USART1, TIM17, ADC.
    for (const Enable e : {Enable{kIopenr, 0x3}, Enable{kAhbenr, 0x1}, Enable{kApbenr1, 0x3},
                           Enable{kApbenr2, 0x144801}}) {
      bus().core_write32(e.reg, bus().core_read32(e.reg).value | e.bits);
      bus().core_read32(e.reg);
    }
  }
  bool fault_mentions(const std::string& text) const {
    for (const auto& f : faults) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string all_faults() const {
    std::string s;
    for (const auto& f : faults) s += f + "\n";
    return s.empty() ? "no fault" : s;
  }
};

// A write that sets a bit the register has no field for is a chip fault, and
// the bit reads 0 after it; the same write without that bit is none. (The
// rcc bits written with the PLL off, the timers' with their counters
// stopped.)
TEST_F(BoardTest, AWriteToAReservedBitIsAChipFaultAndTheBitReadsZero) {
  struct Case {
    const char* what;
    std::uint32_t address, fields, reserved;
  };
  const Case cases[] = {
      {"RCC_IOPENR", kIopenr, 1u << 0, 1u << 4},
      {"RCC_APBENR1", kApbenr1, 1u << 1, 1u << 2},
      {"RCC_APBENR2", kApbenr2, 1u << 20, 1u << 1},
      {"RCC_APBRSTR2", map::kRcc.at(Rcc::kApbrstr2), 0, 1u << 31},
      {"RCC_PLLCFGR", map::kRcc.at(Rcc::kPllcfgr), 0x00001002, 1u << 2},
      {"RCC_CCIPR", map::kRcc.at(Rcc::kCcipr), 0, 1u << 2},
      {"FLASH_ACR", map::kFlash.at(FlashInterface::kAcr), 0x00000600, 1u << 4},
      {"SYSCFG_CFGR1", map::kSyscfg.at(Syscfg::kCfgr1), 0x18, 1u << 2},
      {"USART1_CR2", map::kUsart1.at(Usart::kCr2), 0, 1u << 1},
      {"USART1_CR3", map::kUsart1.at(Usart::kCr3), Usart::kOvrdis, 1u << 16},
      {"USART1_BRR", map::kUsart1.at(Usart::kBrr), 556, 1u << 16},
      {"TIM1_CCER", map::kTim1.at(Timer::kCcer), 1u << 15, 1u << 14},  // CC4NP, no CC4NE
      {"TIM1_CCMR3", map::kTim1.at(Timer::kCcmr3), 0x60, 1u << 0},     // no CC5S
      {"TIM1_CCR5", map::kTim1.at(Timer::kCcr5), 1u << 31, 1u << 16},
      {"TIM1_OR1", map::kTim1.at(Timer::kOr1), 0x3, 1u << 2},
      {"TIM1_AF1", map::kTim1.at(Timer::kAf1), 1u, 1u << 3},
      {"TIM1_AF2", map::kTim1.at(Timer::kAf2), 1u, 1u << 14},
      {"TIM1_TISEL", map::kTim1.at(Timer::kTisel), 0x0F000000, 1u << 4},
      {"TIM1_BDTR", map::kTim1.at(Timer::kBdtr), 1u << 24, 1u << 30},  // BK2E there
      {"TIM2_AF1", map::kTim2.at(Timer::kAf1), 0, 1u << 0},
      {"TIM2_SR", map::kTim2.at(Timer::kSr), 0x1E5F, 1u << 5},
      {"TIM3_TISEL", map::kTim3.at(Timer::kTisel), 0x0F00, 1u << 16},
      {"TIM3_OR1", map::kTim3.at(Timer::kOr1), 0, 1u << 8},
      {"TIM17_BDTR", map::kTim17.at(Timer::kBdtr), Timer::kMoe, 1u << 24},  // no BK2E
      {"TIM17_TISEL", map::kTim17.at(Timer::kTisel), 0, 1u << 8},
      {"GPIOA_OTYPER", map::kGpioA.at(0x04), 1u << 15, 1u << 16},
      {"DMAMUX_C0CR", map::kDmamux1.at(Dmamux::kC0cr), 0xFF, 1u << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults.clear();
    clocks_on();
    ASSERT_TRUE(faults.empty()) << all_faults();
    bus().core_write32(c.address, c.fields);
    EXPECT_TRUE(faults.empty()) << all_faults();
    bus().core_write32(c.address, c.fields | c.reserved);
    EXPECT_TRUE(fault_mentions("reserved")) << all_faults();
    EXPECT_EQ(bus().core_read32(c.address).value & c.reserved, 0u);
  }
}

// The clock runs two core cycles after its enable bit is set: an access
// sooner is a chip fault, unless another access (the manual's read-back of
// the enable register) came in between, which takes those two cycles on the
// chip even where the core's time is coarser.
TEST_F(BoardTest, APeripheralIsReachableTwoCoreCyclesAfterItsClockIsEnabled) {
  const std::uint32_t psc = map::kTim17.at(Timer::kPsc);
  struct Case {
    const char* what;
    std::uint64_t after_core_cycles;
    bool read_back;
    bool fault;
  };
  const Case cases[] = {
      {"at once", 0, false, true},
      {"one cycle later", 1, false, true},
      {"two cycles later", 2, false, false},
      {"at once, after the read-back", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    std::vector<std::string> seen;
    b.set_fault_handler([&](const std::string& m) { seen.push_back(m); });
    b.bus().core_write32(kApbenr2, kTim17en);
    if (c.read_back) b.bus().core_read32(kApbenr2);
    // The chip runs from HSI16 after reset: a core cycle is four reference cycles.
    b.scheduler().advance_to(b.scheduler().now() +
                             ticks_of(c.after_core_cycles, b.clocks().hclk_hz()));
    b.bus().core_write32(psc, 639);
    EXPECT_EQ(!seen.empty(), c.fault) << (seen.empty() ? "no fault" : seen.front());
    if (c.fault) {
      EXPECT_NE(seen.front().find("too soon after its clock was enabled"), std::string::npos);
    } else {
      EXPECT_EQ(b.tim17().peek(Timer::kPsc), 639u);
    }
  }
}

// Present: TIM2 as on the G031. Absent: the range and TIM2's RCC bits read 0
// and ignore writes, which is no fault (the bits are the G030's reserved
// ones). Faulting: every access of the core is a bus error, which is the
// core's to answer; another master's is a chip fault.
TEST_F(BoardTest, WhatSitsAtTim2sAddress) {
  struct Case {
    Tim2Fitting fitting;
    bool enable_kept;
    Bus::Answer arr;
  };
  const Case cases[] = {
      {Tim2Fitting::Present, true, {0x12345678, false}},
      {Tim2Fitting::Absent, false, {0, false}},
      {Tim2Fitting::Faulting, true, {0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fitting));
    Board b;
    std::vector<std::string> seen;
    b.set_fault_handler([&](const std::string& m) { seen.push_back(m); });
    b.set_tim2(c.fitting);
    b.bus().core_write32(kApbenr1, kTim2en);
    EXPECT_EQ((b.bus().core_read32(kApbenr1).value & kTim2en) != 0, c.enable_kept);
    EXPECT_EQ(b.bus().core_write32(kTim2Arr, 0x12345678), !c.arr.bus_error);
    const Bus::Answer arr = b.bus().core_read32(kTim2Arr);
    EXPECT_EQ(arr.value, c.arr.value);
    EXPECT_EQ(arr.bus_error, c.arr.bus_error);
    EXPECT_TRUE(seen.empty()) << seen.front();
    b.bus().read32(kTim2Arr);  // as the DMA would
    EXPECT_EQ(!seen.empty(), c.arr.bus_error);
  }
}

// Two errata of the timers the firmware avoids by its clock tree, reported
// where a set-up would meet them: TIM17 counting while the timer clock is
// not SYSCLK (some revisions count SYSCLK then), and TIM1 clocked from
// PLLQCLK (a slave timer slower than TIM1 misses its triggers).
TEST_F(BoardTest, ClockSetUpsThatMeetATimerErratumAreChipFaults) {
  clocks_on();
  bus().core_write32(map::kTim17.at(Timer::kCr1), Timer::kCen);
  ASSERT_TRUE(faults.empty()) << all_faults();
  // HPRE = 1000: HCLK, PCLK and the timer clock are SYSCLK / 2.
  bus().core_write32(map::kRcc.at(Rcc::kCfgr), Rcc::kHpre.bits(0b1000));
  board.scheduler().advance_to(board.scheduler().now() + 1000);
  EXPECT_TRUE(fault_mentions("TIM17 counts while the timer clock differs from SYSCLK"))
      << all_faults();
  faults.clear();
  bus().core_write32(map::kRcc.at(Rcc::kCcipr), Rcc::kTim1sel);
  EXPECT_TRUE(fault_mentions("TIM1SEL")) << all_faults();
}

// Strict (the default): the fault goes to the fault handler, which ends the
// run. Otherwise the run goes on and the listener hears of it; both keep it.
TEST_F(BoardTest, AChipFaultEndsAStrictRunOnly) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict);
    Board b;
    std::vector<std::string> ended, heard;
    b.set_fault_handler([&](const std::string& m) { ended.push_back(m); });
    b.set_chip_fault_listener([&](const std::string& m) { heard.push_back(m); });
    b.set_strict(strict);
    b.bus().core_write32(kIopenr, 1u << 4);  // reserved
    EXPECT_EQ(ended.size(), strict ? 1u : 0u);
    EXPECT_EQ(heard.size(), strict ? 0u : 1u);
    EXPECT_EQ(b.chip_faults().size(), 1u);
  }
}

}  // namespace
}  // namespace g0lab::sim

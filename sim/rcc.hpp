// Reset and clock control: the clock tree of the simulated chip, the peripheral
// clock enables and the peripheral reset pulses.
//
// After reset the chip runs from HSI16 (16 MHz). The firmware starts the PLL
// (HSI16 x N / M / R) and switches the system clock to it; the model lets the
// oscillator and the PLL become ready after their start-up times, performs the
// switch only once the selected source is ready, and reports clock set-ups the
// chip cannot run (a reserved PLL encoding, a PLL input, VCO or output out of
// the datasheet's ranges, a system clock above 64 MHz, too few flash wait
// states for HCLK, counting only the wait states the flash is known to run
// with).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/bus.hpp"
#include "sim/context.hpp"
#include "sim/event.hpp"
#include "sim/flash.hpp"
#include "sim/register_mapped.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

// Peripherals whose bus clock and reset the RCC controls.
enum class RccClock { GpioA, GpioB, Dma1, Flash, Tim2, Tim3, Syscfg, Tim1, Usart1, Tim17, Adc };
inline constexpr std::size_t kRccClockCount = static_cast<std::size_t>(RccClock::Adc) + 1;

class Rcc : public RegisterMapped<Rcc>, public ClockTree {
 public:
  using FaultReporter = std::function<void(const std::string&)>;

  // Register offsets.
  static constexpr std::uint32_t kCr = 0x00, kIcscr = 0x04, kCfgr = 0x08, kPllcfgr = 0x0C,
                                 kCier = 0x18, kCifr = 0x1C, kCicr = 0x20, kIoprstr = 0x24,
                                 kAhbrstr = 0x28, kApbrstr1 = 0x2C, kApbrstr2 = 0x30,
                                 kIopenr = 0x34, kAhbenr = 0x38, kApbenr1 = 0x3C, kApbenr2 = 0x40,
                                 kCcipr = 0x54;
  // RCC_CR bits; HSISYS is HSI16 divided by 2^HSIDIV.
  static constexpr std::uint32_t kHsion = 1u << 8, kHsikeron = 1u << 9, kHsirdy = 1u << 10,
                                 kHseon = 1u << 16, kHserdy = 1u << 17, kHsebyp = 1u << 18,
                                 kCsson = 1u << 19, kPllon = 1u << 24, kPllrdy = 1u << 25;
  static constexpr Field<> kHsidiv{11, 3};
  // RCC_ICSCR: the factory calibration and the trimming of HSI16.
  static constexpr Field<> kHsical{0, 8}, kHsitrim{8, 7};

  // RCC_CFGR: the system clock source software selects (SW) and the one in
  // use (SWS); the AHB and APB prescalers; the clock output (not modelled).
  enum class SystemClock : std::uint32_t { Hsisys = 0, Hse = 1, Pllr = 2, Lsi = 3, Lse = 4 };
  static constexpr Field<SystemClock> kSw{0, 3}, kSws{3, 3};
  static constexpr Field<> kHpre{8, 4}, kPpre{12, 3}, kMcosel{24, 3}, kMcopre{28, 3};

  // RCC_PLLCFGR: the input, its divider M (PLLM + 1), the multiplier N, and
  // the three outputs' enables and dividers (P: PLLP + 1, Q and R: + 1 as well).
  enum class PllSource : std::uint32_t { None = 0, Reserved = 1, Hsi16 = 2, Hse = 3 };
  static constexpr Field<PllSource> kPllsrc{0, 2};
  static constexpr Field<> kPllm{4, 3}, kPlln{8, 7}, kPllp{17, 5}, kPllq{25, 3}, kPllr{29, 3};
  static constexpr std::uint32_t kPllpen = 1u << 16, kPllqen = 1u << 24, kPllren = 1u << 28;
  static constexpr std::uint32_t kPllnMin = 8, kPllnMax = 86;

  // RCC_CIER / CIFR / CICR bits.
  static constexpr std::uint32_t kHsirdyIe = 1u << 3, kPllrdyIe = 1u << 5;

  // RCC_CCIPR: the kernel clocks of USART1 and the ADC, TIM1's clock.
  enum class Usart1Clock : std::uint32_t { Pclk = 0, Sysclk = 1, Hsi16 = 2, Lse = 3 };
  enum class AdcClock : std::uint32_t { Sysclk = 0, Pllp = 1, Hsi16 = 2, Reserved = 3 };
  static constexpr Field<Usart1Clock> kUsart1sel{0, 2};
  static constexpr Field<> kI2c1sel{12, 2}, kI2s1sel{14, 2};
  static constexpr std::uint32_t kTim1sel = 1u << 22;  // 1: PLLQCLK
  static constexpr Field<AdcClock> kAdcsel{30, 2};

  static constexpr std::uint64_t kHsi16Hz = 16'000'000;
  static constexpr std::uint64_t kMaxClockHz = 64'000'000;
  // The PLL's ranges in voltage range 1, from the datasheet (the reference
  // manual allows the VCO down to 64 MHz; the datasheet's characteristics
  // start at 96 MHz, and those hold).
  static constexpr std::uint64_t kPllInMinHz = 2'660'000, kPllInMaxHz = 16'000'000;
  static constexpr std::uint64_t kVcoMinHz = 96'000'000, kVcoMaxHz = 344'000'000;
  static constexpr std::uint64_t kPllrMinHz = 12'000'000, kPllrMaxHz = 64'000'000;
  static constexpr std::uint64_t kPllpMinHz = 3'090'000, kPllpMaxHz = 122'000'000;
  static constexpr std::uint64_t kPllqMaxHz = 128'000'000;
  // A peripheral's clock runs this many core cycles after its enable bit is set.
  static constexpr std::uint64_t kClockEnableDelayCycles = 2;
  // Start-up times in reference cycles: HSI16 about 2 us, PLL lock about 40 us.
  static constexpr std::uint64_t kHsiStartupCycles = 2 * kCyclesPerSecond / 1'000'000;
  static constexpr std::uint64_t kPllLockCycles = 40 * kCyclesPerSecond / 1'000'000;
  // A clock switch takes this many cycles of the new clock.
  static constexpr std::uint64_t kSwitchClockCycles = 8;

  Rcc(Scheduler& scheduler, FaultReporter fault, const FlashInterface& flash);

  std::string_view name() const override { return "RCC"; }
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  bool clock_enabled(RccClock which) const { return gates_[static_cast<std::size_t>(which)].on; }
  // The same as the gate the RCC keeps up to date, for the bus to test on
  // every access.
  ClockGate& clock_gate(RccClock which) { return gates_[static_cast<std::size_t>(which)]; }
  // The bus's count of core accesses, which a clock's gate notes at the
  // enabling write (see ClockGate).
  void count_accesses_with(const std::uint64_t& core_accesses) { core_accesses_ = &core_accesses; }
  // Whether the chip has TIM2. Without it, TIM2's enable and reset bits read
  // as 0 and ignore writes, as the G030's reference manual leaves them
  // (reserved bits of APBENR1 and APBRSTR1).
  void set_tim2_fitted(bool fitted);
  // Called when a peripheral's reset bit goes from 0 to 1.
  void set_reset_listener(std::function<void(RccClock)> listener) {
    reset_listener_ = std::move(listener);
  }
  // Called whenever SYSCLK, HCLK or PCLK changes (a completed switch, a new
  // HSIDIV, HPRE or PPRE), for models that have events planned in the old clock.
  void set_clock_listener(std::function<void()> listener) { clock_listener_ = std::move(listener); }
  // The board calls this after every FLASH_ACR write: fewer wait states than
  // the running HCLK needs (or a reserved LATENCY value) is a fault.
  void check_flash_latency();
  // The same for a change of HCLK (a clock switch, a new prescaler), against
  // the wait states the flash runs with: a raised LATENCY counts from the
  // read that shows it (FlashInterface::effective_latency()).
  void check_flash_latency_for_new_clock();

  // ClockTree (sysclk_hz() and the rest): the frequencies the registers
  // select, set at every change of the RCC's state.

  // More of the tree, for reports and tests.
  SystemClock system_clock_source() const { return kSws.of(reg(kCfgr)); }
  std::uint64_t pll_vco_hz() const;
  std::uint64_t pll_r_hz() const;
  std::uint64_t pll_p_hz() const;
  // USART1 kernel clock selected by CCIPR.USART1SEL.
  std::uint64_t usart1_clock_hz() const { return usart1_hz_; }
  // Flash wait states an HCLK of `hz` needs.
  static unsigned required_latency(std::uint64_t hz);

 private:
  static RegisterFile<Rcc>::Table register_table();
  std::uint32_t& reg(std::uint32_t offset) { return regs_[offset]; }
  std::uint32_t reg(std::uint32_t offset) const { return regs_[offset]; }

  void cr_written(const RegisterWrite& w);
  void cfgr_written(const RegisterWrite& w);
  std::uint32_t pllcfgr_writable_now() const;
  void pllcfgr_written(const RegisterWrite& w);
  std::uint32_t tim2_bits_writable_now() const;
  void reset_register_written(const RegisterWrite& w);
  void ccipr_written(const RegisterWrite& w);

  void hsi_ready();
  void start_pll_lock();
  void pll_locked();
  void validate_pll();
  void validate_pll_outputs();
  bool source_ready(SystemClock sw) const;
  std::uint64_t source_hz(SystemClock sw) const;
  bool pll_from_hsi16() const { return kPllsrc.of(reg(kPllcfgr)) == PllSource::Hsi16; }
  void plan_switch();
  void complete_switch(SystemClock sw);
  void check_clocks();
  bool hsi_feeds_system_clock() const;
  void raise_ready_flag(std::uint32_t bit);

  // From the registers as they stand.
  Frequencies frequencies() const;
  std::uint64_t usart1_frequency(const Frequencies& tree) const;
  // After every change of the registers (a write, a reset, an oscillator or
  // PLL becoming ready, a switch), before anything outside the RCC can ask.
  void refresh();

  Scheduler& scheduler_;
  FaultReporter fault_;
  const FlashInterface& flash_;
  std::function<void(RccClock)> reset_listener_;
  std::function<void()> clock_listener_;
  Event hsi_event_{scheduler_};
  Event pll_event_{scheduler_};
  Event switch_event_{scheduler_};
  SystemClock switch_target_ = SystemClock::Hsisys;
  std::uint64_t usart1_hz_ = 0;
  std::array<ClockGate, kRccClockCount> gates_{};
  const std::uint64_t* core_accesses_ = nullptr;
  bool tim2_fitted_ = true;
};

}  // namespace g0lab::sim

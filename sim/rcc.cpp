#include "sim/rcc.hpp"

namespace g0lab::sim {

namespace {

// RCC_CR reset value: HSION and HSIRDY set, because the chip comes out of
// reset running from HSI16. The vendor's register description file gives
// 0x00000063 instead, which sets bits that are not even fields of CR in the
// same file; the vendor's own clock de-initialisation treats HSION = 1 as the
// reset state, and that is what a chip running from HSI16 must show.
constexpr std::uint32_t kCrReset = 0x00000500;
// RCC_ICSCR: HSITRIM at its middle value 0x40; HSICAL (factory) reads 0 here.
constexpr std::uint32_t kIcscrReset = 0x00004000;
constexpr std::uint32_t kPllcfgrReset = 0x00001000;  // PLLN = 16
// RCC_AHBENR: FLASHEN set. Sources disagree (one description file says
// 0x00000100, the other and derived pages 0); the core fetches from flash
// after reset, so the flash interface's clock is taken to be on.
constexpr std::uint32_t kAhbenrReset = 0x00000100;

using R = Rcc;
constexpr std::uint32_t kCrWritable =
    R::kHsion | R::kHsikeron | R::kHsidiv.mask() | R::kHseon | R::kHsebyp | R::kCsson | R::kPllon;
constexpr std::uint32_t kCrFields = kCrWritable | R::kHsirdy | R::kHserdy | R::kPllrdy;
constexpr std::uint32_t kCfgrWritable =
    R::kSw.mask() | R::kHpre.mask() | R::kPpre.mask() | R::kMcosel.mask() | R::kMcopre.mask();
// The sources disagree on whether MCOSEL and MCOPRE are three or four bits
// wide: their fourth bits (27, 31) are taken as fields, not as reserved.
constexpr std::uint32_t kMcoFourthBits = (1u << 27) | (1u << 31);
constexpr std::uint32_t kCfgrFields = kCfgrWritable | R::kSws.mask() | kMcoFourthBits;
constexpr std::uint32_t kPllEnables = R::kPllpen | R::kPllqen | R::kPllren;
constexpr std::uint32_t kPllcfgrWritable = R::kPllsrc.mask() | R::kPllm.mask() | R::kPlln.mask() |
                                           R::kPllp.mask() | R::kPllq.mask() | R::kPllr.mask() |
                                           kPllEnables;
constexpr std::uint32_t kCierWritable = 0x3Bu;  // LSI, LSE, HSI, HSE, PLL ready
constexpr std::uint32_t kCicrFields = 0x33Bu;   // the same, and the two security flags
constexpr std::uint32_t kIcscrFields = R::kHsitrim.mask() | R::kHsical.mask();

// The fields of the enable and reset registers: one bit a peripheral the
// G030 has, at the same place in both (the register maps of the reference
// manual). GPIO ports A, B, C, D and F.
constexpr std::uint32_t kIopFields = 0x2Fu;
// DMA1, the flash interface, CRC.
constexpr std::uint32_t kAhbFields = 0x1101u;
// TIM2 (on the G031; see Rcc::set_tim2_fitted), TIM3, SPI2, USART2, I2C1,
// I2C2, DBG, PWR; the enable register also has RTCAPB (10) and WWDG (11).
constexpr std::uint32_t kApb1ResetFields = 0x18624003u;
constexpr std::uint32_t kApb1EnableFields = kApb1ResetFields | (1u << 10) | (1u << 11);
// SYSCFG, TIM1, SPI1, USART1, TIM14, TIM16, TIM17, ADC.
constexpr std::uint32_t kApb2Fields = 0x0016D801u;
constexpr std::uint32_t kTim2Bit = 1u << 0;  // TIM2EN, TIM2RST
constexpr std::uint32_t kCciprFields = R::kUsart1sel.mask() | R::kI2c1sel.mask() |
                                       R::kI2s1sel.mask() | R::kTim1sel | R::kAdcsel.mask();

// A peripheral's enable bit, and its reset bit at the same position in the
// reset register kResetBelowEnable below.
struct ClockBit {
  std::uint32_t enable_offset;
  unsigned bit;
};
constexpr std::uint32_t kResetBelowEnable = 0x10;

constexpr ClockBit clock_bit(RccClock c) {
  switch (c) {
    case RccClock::GpioA: return {Rcc::kIopenr, 0};
    case RccClock::GpioB: return {Rcc::kIopenr, 1};
    case RccClock::Dma1: return {Rcc::kAhbenr, 0};
    case RccClock::Flash: return {Rcc::kAhbenr, 8};
    case RccClock::Tim2: return {Rcc::kApbenr1, 0};
    case RccClock::Tim3: return {Rcc::kApbenr1, 1};
    case RccClock::Syscfg: return {Rcc::kApbenr2, 0};
    case RccClock::Tim1: return {Rcc::kApbenr2, 11};
    case RccClock::Usart1: return {Rcc::kApbenr2, 14};
    case RccClock::Tim17: return {Rcc::kApbenr2, 18};
    case RccClock::Adc: return {Rcc::kApbenr2, 20};
  }
  return {Rcc::kIopenr, 31};
}

constexpr RccClock kAllClocks[] = {RccClock::GpioA,  RccClock::GpioB, RccClock::Dma1,
                                   RccClock::Flash,  RccClock::Tim2,  RccClock::Tim3,
                                   RccClock::Syscfg, RccClock::Tim1,  RccClock::Usart1,
                                   RccClock::Tim17,  RccClock::Adc};

// The AHB prescaler's division per HPRE (0xxx: none), the APB's per PPRE (0xx: none).
unsigned hpre_divider(std::uint32_t cfgr) {
  static constexpr unsigned kDivider[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
  return kDivider[R::kHpre.of(cfgr)];
}

unsigned ppre_divider(std::uint32_t cfgr) {
  static constexpr unsigned kDivider[8] = {1, 1, 1, 1, 2, 4, 8, 16};
  return kDivider[R::kPpre.of(cfgr)];
}

std::string mhz(std::uint64_t hz) {
  const std::uint64_t whole = hz / 1'000'000, frac = (hz % 1'000'000) / 1000;
  std::string s = std::to_string(whole);
  if (frac != 0) {
    const std::string f = std::to_string(frac);
    s += '.';
    s.append(3 - f.size(), '0');
    s += f;
    while (s.back() == '0') s.pop_back();
  }
  return s + " MHz";
}

const char* source_name(R::SystemClock sw) {
  switch (sw) {
    case R::SystemClock::Hsisys: return "HSISYS";
    case R::SystemClock::Hse: return "HSE";
    case R::SystemClock::Pllr: return "PLLRCLK";
    case R::SystemClock::Lsi: return "LSI";
    case R::SystemClock::Lse: return "LSE";
  }
  return "a reserved source";
}

}  // namespace

RegisterFile<Rcc>::Table Rcc::register_table() {
  // The sleep-mode enables, BDCR and CSR are plain storage from 0 (unlisted):
  // nothing on this bench uses them.
  static constexpr Register<Rcc> kTable[] = {
      {.offset = kCr,
       .name = "CR",
       .reset = kCrReset,
       .writable = kCrWritable,
       .reserved = ~kCrFields,
       .written = &Rcc::cr_written},
      {.offset = kIcscr,
       .name = "ICSCR",
       .reset = kIcscrReset,
       .writable = R::kHsitrim.mask(),
       .reserved = ~kIcscrFields},
      {.offset = kCfgr,
       .name = "CFGR",
       .writable = kCfgrWritable,
       .reserved = ~kCfgrFields,
       .written = &Rcc::cfgr_written},
      {.offset = kPllcfgr,
       .name = "PLLCFGR",
       .reset = kPllcfgrReset,
       .writable = kPllcfgrWritable,
       .reserved = ~kPllcfgrWritable,
       .writable_now = &Rcc::pllcfgr_writable_now,
       .written = &Rcc::pllcfgr_written},
      {.offset = kCier, .name = "CIER", .writable = kCierWritable, .reserved = ~kCierWritable},
      // The ready flags, raised by the RCC and cleared through CICR.
      {.offset = kCifr, .name = "CIFR"},
      {.offset = kCicr,
       .name = "CICR",
       .reserved = ~kCicrFields,
       .clear_on_1 = kAllBits,
       .clears_in = kCifr,
       .write_only = true},
      // A reset bit going from 0 to 1 resets its peripheral.
      {.offset = kIoprstr,
       .name = "IOPRSTR",
       .writable = kIopFields,
       .reserved = ~kIopFields,
       .written = &Rcc::reset_register_written},
      {.offset = kAhbrstr,
       .name = "AHBRSTR",
       .writable = kAhbFields,
       .reserved = ~kAhbFields,
       .written = &Rcc::reset_register_written},
      {.offset = kApbrstr1,
       .name = "APBRSTR1",
       .writable = kApb1ResetFields,
       .reserved = ~kApb1ResetFields,
       .writable_now = &Rcc::tim2_bits_writable_now,
       .written = &Rcc::reset_register_written},
      {.offset = kApbrstr2,
       .name = "APBRSTR2",
       .writable = kApb2Fields,
       .reserved = ~kApb2Fields,
       .written = &Rcc::reset_register_written},
      {.offset = kIopenr, .name = "IOPENR", .writable = kIopFields, .reserved = ~kIopFields},
      {.offset = kAhbenr,
       .name = "AHBENR",
       .reset = kAhbenrReset,
       .writable = kAhbFields,
       .reserved = ~kAhbFields},
      {.offset = kApbenr1,
       .name = "APBENR1",
       .writable = kApb1EnableFields,
       .reserved = ~kApb1EnableFields,
       .writable_now = &Rcc::tim2_bits_writable_now},
      {.offset = kApbenr2, .name = "APBENR2", .writable = kApb2Fields, .reserved = ~kApb2Fields},
      {.offset = kCcipr,
       .name = "CCIPR",
       .writable = kCciprFields,
       .reserved = ~kCciprFields,
       .written = &Rcc::ccipr_written},
  };
  return kTable;
}

Rcc::Rcc(Scheduler& scheduler, FaultReporter fault, const FlashInterface& flash)
    : RegisterMapped(register_table(), Unlisted::Storage),
      scheduler_(scheduler),
      fault_(std::move(fault)),
      flash_(flash) {
  set_fault_reporter(fault_);
  refresh();
}

void Rcc::reset() {
  hsi_event_.cancel();
  pll_event_.cancel();
  switch_event_.cancel();
  regs_.reset();
  refresh();
}

void Rcc::write(std::uint32_t offset, std::uint32_t value) {
  regs_.write(*this, offset, value);
  refresh();
}

void Rcc::ccipr_written(const RegisterWrite& w) {
  if (kAdcsel.of(w.value) == AdcClock::Reserved)
    fault_("RCC_CCIPR ADCSEL = 11 is a reserved encoding");
  if (kUsart1sel.of(w.value) != Usart1Clock::Pclk)
    fault_("RCC_CCIPR USART1SEL other than PCLK: the simulated USART1 runs from PCLK only");
  // The timers here all count the timer clock: TIM1 from PLLQCLK would run
  // faster than the TIM3 it clocks, and a slave timer slower than TIM1 can
  // miss its synchronisation triggers (an erratum of the chip).
  if (w.value & kTim1sel)
    fault_(
        "RCC_CCIPR TIM1SEL = 1 (PLLQCLK): TIM1 faster than the timers it triggers misses "
        "their synchronisation (erratum), and the simulated TIM1 counts the timer clock only");
}

void Rcc::set_tim2_fitted(bool fitted) {
  tim2_fitted_ = fitted;
  if (!fitted) {
    reg(kApbenr1) &= ~kTim2Bit;
    reg(kApbrstr1) &= ~kTim2Bit;
  }
  refresh();
}

std::uint32_t Rcc::tim2_bits_writable_now() const { return tim2_fitted_ ? kAllBits : ~kTim2Bit; }

// ------------------------------------------------------------------ RCC_CR

bool Rcc::hsi_feeds_system_clock() const {
  const SystemClock sws = system_clock_source();
  return sws == SystemClock::Hsisys || (sws == SystemClock::Pllr && pll_from_hsi16());
}

void Rcc::cr_written(const RegisterWrite& w) {
  const std::uint32_t old = w.old;
  std::uint32_t cr = reg(kCr);
  // The hardware keeps HSI16 on while it feeds the system clock, and the PLL
  // cannot be stopped while it is the system clock.
  if (hsi_feeds_system_clock()) cr |= kHsion;
  if (system_clock_source() == SystemClock::Pllr) cr |= kPllon;
  // HSEBYP can be changed only while HSE is off.
  if (old & kHseon) cr = (cr & ~kHsebyp) | (old & kHsebyp);
  reg(kCr) = cr;
  const std::uint32_t rose = cr & ~old, fell = old & ~cr;

  if (rose & kHsion) hsi_event_.arm_after(kHsiStartupCycles, [this] { hsi_ready(); });
  if (fell & kHsion) {
    hsi_event_.cancel();
    reg(kCr) &= ~kHsirdy;
    // A PLL running from HSI16 loses its input.
    if (pll_from_hsi16()) {
      pll_event_.cancel();
      reg(kCr) &= ~kPllrdy;
    }
  }
  // The bench has no crystal: HSE never becomes ready, HSERDY stays 0.
  if (rose & kPllon) {
    validate_pll();
    start_pll_lock();
  }
  if (fell & kPllon) {
    pll_event_.cancel();
    reg(kCr) &= ~kPllrdy;
  }
  if ((rose | fell) & kHsidiv.mask()) check_clocks();
  plan_switch();
}

void Rcc::hsi_ready() {
  if (!(reg(kCr) & kHsion)) return;
  reg(kCr) |= kHsirdy;
  raise_ready_flag(kHsirdyIe);
  start_pll_lock();  // a PLL waiting for its HSI16 input starts locking now
  plan_switch();
  refresh();
}

void Rcc::raise_ready_flag(std::uint32_t bit) {
  // A ready flag is raised only while its interrupt is enabled. The RCC
  // interrupt line is not wired: the firmware polls the ready bits.
  if (reg(kCier) & bit) reg(kCifr) |= bit;
}

// --------------------------------------------------------------- the PLL

void Rcc::validate_pll() {
  const std::uint32_t cfg = reg(kPllcfgr);
  const PllSource src = kPllsrc.of(cfg);
  const std::uint32_t n = kPlln.of(cfg);
  if (src == PllSource::Reserved) fault_("RCC_PLLCFGR PLLSRC = 01 is a reserved encoding");
  if (n < kPllnMin || n > kPllnMax)
    fault_("RCC_PLLCFGR PLLN = " + std::to_string(n) + ", outside 8..86");
  if (src == PllSource::Hsi16) {
    const std::uint64_t in = kHsi16Hz / (kPllm.of(cfg) + 1);
    if (in < kPllInMinHz || in > kPllInMaxHz)
      fault_("PLL input (HSI16 / PLLM) at " + mhz(in) + ", outside 2.66..16 MHz");
    const std::uint64_t vco = pll_vco_hz();
    if (vco < kVcoMinHz || vco > kVcoMaxHz)
      fault_("PLL VCO at " + mhz(vco) + ", outside the datasheet's 96..344 MHz");
  }
  validate_pll_outputs();
}

// The outputs enabled, each at a reserved divider or out of its range.
void Rcc::validate_pll_outputs() {
  const std::uint32_t cfg = reg(kPllcfgr);
  const bool vco_runs = pll_from_hsi16();
  // Each divider field's value 0 is reserved (the division is the field + 1).
  if (cfg & kPllren) {
    if (kPllr.of(cfg) == 0) {
      fault_("RCC_PLLCFGR PLLR = 000 is a reserved encoding (PLLR 001 divides by 2)");
    } else if (vco_runs && (pll_r_hz() < kPllrMinHz || pll_r_hz() > kPllrMaxHz)) {
      fault_("PLLRCLK at " + mhz(pll_r_hz()) + ", outside 12..64 MHz");
    }
  }
  if (cfg & kPllpen) {
    if (kPllp.of(cfg) == 0) {
      fault_("RCC_PLLCFGR PLLP = 00000 is a reserved encoding (PLLP 00001 divides by 2)");
    } else if (vco_runs && (pll_p_hz() < kPllpMinHz || pll_p_hz() > kPllpMaxHz)) {
      fault_("PLLPCLK at " + mhz(pll_p_hz()) + ", outside 3.09..122 MHz");
    }
  }
  if (cfg & kPllqen) {
    const std::uint32_t q = kPllq.of(cfg);
    if (q == 0) {
      fault_("RCC_PLLCFGR PLLQ = 000 is a reserved encoding (PLLQ 001 divides by 2)");
    } else if (vco_runs && pll_vco_hz() / (q + 1) > kPllqMaxHz) {
      fault_("PLLQCLK at " + mhz(pll_vco_hz() / (q + 1)) + ", above 128 MHz");
    }
  }
}

void Rcc::pllcfgr_written(const RegisterWrite& w) {
  // An output enabled while the PLL runs is checked as at PLLON.
  if ((reg(kCr) & kPllon) && ((reg(kPllcfgr) & ~w.old) & kPllEnables)) validate_pll_outputs();
  plan_switch();
}

void Rcc::start_pll_lock() {
  const std::uint32_t cr = reg(kCr);
  if (!(cr & kPllon) || (cr & kPllrdy) || pll_event_.armed()) return;
  // Only HSI16 can feed the PLL here (no crystal, and 00/01 select nothing).
  if (!pll_from_hsi16() || !(cr & kHsirdy)) return;
  pll_event_.arm_after(kPllLockCycles, [this] { pll_locked(); });
}

void Rcc::pll_locked() {
  reg(kCr) |= kPllrdy;
  raise_ready_flag(kPllrdyIe);
  plan_switch();
  refresh();
}

std::uint32_t Rcc::pllcfgr_writable_now() const {
  // The PLL's configuration can be changed only while it is off and unlocked;
  // its output enables at any time, except PLLREN while PLLRCLK is the system clock.
  std::uint32_t writable = kAllBits;
  if (reg(kCr) & (kPllon | kPllrdy)) writable = kPllEnables;
  if (system_clock_source() == SystemClock::Pllr) writable &= ~kPllren;
  return writable;
}

std::uint64_t Rcc::pll_vco_hz() const {
  const std::uint32_t cfg = reg(kPllcfgr);
  if (!pll_from_hsi16()) return 0;
  const std::uint64_t m = kPllm.of(cfg) + 1, n = kPlln.of(cfg);
  return kHsi16Hz * n / m;
}

// The reserved divider encodings (000 / 00000) are taken as a division by 1,
// the value the divider = field + 1 rule gives; they are reported at PLLON.
std::uint64_t Rcc::pll_r_hz() const { return pll_vco_hz() / (kPllr.of(reg(kPllcfgr)) + 1); }
std::uint64_t Rcc::pll_p_hz() const { return pll_vco_hz() / (kPllp.of(reg(kPllcfgr)) + 1); }

// -------------------------------------------------------- system clock switch

bool Rcc::source_ready(SystemClock sw) const {
  const std::uint32_t cr = reg(kCr);
  switch (sw) {
    case SystemClock::Hsisys: return (cr & kHsirdy) != 0;
    case SystemClock::Hse: return (cr & kHserdy) != 0;
    case SystemClock::Pllr: return (cr & kPllrdy) && (reg(kPllcfgr) & kPllren);
    default: return false;  // LSI and LSE are not started on this bench
  }
}

std::uint64_t Rcc::source_hz(SystemClock sw) const {
  switch (sw) {
    case SystemClock::Hsisys: return kHsi16Hz >> kHsidiv.of(reg(kCr));
    case SystemClock::Pllr: return pll_r_hz();
    default: return 0;
  }
}

void Rcc::cfgr_written(const RegisterWrite& w) {
  if (kSw.of(w.value) > SystemClock::Lse)
    fault_("RCC_CFGR SW = " + std::to_string(static_cast<std::uint32_t>(kSw.of(w.value))) +
           " is a reserved encoding");
  if ((w.old ^ reg(kCfgr)) & (kHpre.mask() | kPpre.mask())) check_clocks();
  plan_switch();
}

// A switch happens once the selected source is ready, a few cycles of the new
// clock after that; until then SWS keeps showing the old source.
void Rcc::plan_switch() {
  const SystemClock target = kSw.of(reg(kCfgr));
  if (switch_event_.armed()) {
    if (target == switch_target_ && source_ready(target)) return;
    switch_event_.cancel();
  }
  if (target == system_clock_source() || !source_ready(target)) return;
  switch_target_ = target;
  switch_event_.arm_after(ticks_of(kSwitchClockCycles, source_hz(target)),
                          [this, target] { complete_switch(target); });
}

void Rcc::complete_switch(SystemClock sw) {
  reg(kCfgr) = kSws.with(reg(kCfgr), sw);
  if (hsi_feeds_system_clock()) reg(kCr) |= kHsion;
  check_clocks();
}

void Rcc::check_clocks() {
  refresh();  // the listener's models read the new frequencies
  const std::uint64_t sys = sysclk_hz();
  if (sys > kMaxClockHz)
    fault_("system clock " + mhz(sys) + " from " + source_name(system_clock_source()) +
           ", above the 64 MHz maximum");
  check_flash_latency_for_new_clock();
  if (clock_listener_) clock_listener_();
}

unsigned Rcc::required_latency(std::uint64_t hz) {
  if (hz <= 24'000'000) return 0;
  if (hz <= 48'000'000) return 1;
  return 2;
}

void Rcc::check_flash_latency_for_new_clock() {
  const unsigned latency = flash_.effective_latency();
  const std::uint64_t hclk = hclk_hz();
  const unsigned needed = required_latency(hclk);
  if (latency < needed)
    fault_("HCLK at " + mhz(hclk) + " from " + source_name(system_clock_source()) + " needs " +
           std::to_string(needed) + " flash wait state(s), but the flash runs with " +
           std::to_string(latency) +
           (flash_.latency() != latency
                ? " (FLASH_ACR LATENCY = " + std::to_string(flash_.latency()) +
                      " was written but not read back: a new value is in effect once it reads "
                      "back)"
                : std::string()));
}

void Rcc::check_flash_latency() {
  const unsigned latency = flash_.latency();
  if (latency > FlashInterface::kMaxLatency) {
    fault_("FLASH_ACR LATENCY = " + std::to_string(latency) + " is a reserved encoding");
    return;
  }
  const std::uint64_t hclk = hclk_hz();
  const unsigned needed = required_latency(hclk);
  if (latency < needed)
    fault_("FLASH_ACR LATENCY = " + std::to_string(latency) + " wait state(s), but HCLK at " +
           mhz(hclk) + " needs " + std::to_string(needed));
}

// ------------------------------------------------------------ clock tree

Rcc::Frequencies Rcc::frequencies() const {
  Frequencies f{};
  const std::uint32_t cfgr = reg(kCfgr);
  f.sysclk = source_hz(system_clock_source());
  f.hclk = f.sysclk / hpre_divider(cfgr);
  f.pclk = f.hclk / ppre_divider(cfgr);
  f.timer = ppre_divider(cfgr) == 1 ? f.pclk : 2 * f.pclk;
  switch (kAdcsel.of(reg(kCcipr))) {
    case AdcClock::Sysclk: f.adc_kernel = f.sysclk; break;
    case AdcClock::Pllp:
      f.adc_kernel = (reg(kCr) & kPllrdy) && (reg(kPllcfgr) & kPllpen) ? pll_p_hz() : 0;
      break;
    case AdcClock::Hsi16: f.adc_kernel = (reg(kCr) & kHsirdy) ? kHsi16Hz : 0; break;
    case AdcClock::Reserved: f.adc_kernel = 0; break;
  }
  return f;
}

std::uint64_t Rcc::usart1_frequency(const Frequencies& tree) const {
  switch (kUsart1sel.of(reg(kCcipr))) {
    case Usart1Clock::Pclk: return tree.pclk;
    case Usart1Clock::Sysclk: return tree.sysclk;
    case Usart1Clock::Hsi16: return (reg(kCr) & kHsirdy) ? kHsi16Hz : 0;
    case Usart1Clock::Lse: break;  // LSE is not started on this bench
  }
  return 0;
}

void Rcc::refresh() {
  const Frequencies f = frequencies();
  set_frequencies(f);
  usart1_hz_ = usart1_frequency(f);
  for (RccClock c : kAllClocks) {
    const ClockBit b = clock_bit(c);
    ClockGate& gate = gates_[static_cast<std::size_t>(c)];
    const bool on = (reg(b.enable_offset) >> b.bit) & 1u;
    if (on && !gate.on) {
      gate.settling = true;
      gate.ready_at = scheduler_.now() + ticks_of(kClockEnableDelayCycles, f.hclk);
      gate.enabling_access = core_accesses_ ? *core_accesses_ : 0;
    }
    gate.on = on;
  }
}

// --------------------------------------------------- enables and resets

void Rcc::reset_register_written(const RegisterWrite& w) {
  const std::uint32_t rose = w.value & ~w.old;
  if (!reset_listener_ || rose == 0) return;
  for (RccClock c : kAllClocks) {
    const ClockBit b = clock_bit(c);
    if (b.enable_offset - kResetBelowEnable == w.offset && ((rose >> b.bit) & 1u))
      reset_listener_(c);
  }
}

}  // namespace g0lab::sim

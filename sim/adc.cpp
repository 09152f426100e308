// The converter's registers and commands, and the rules for writing them.
// Conversions and their timing: sim/adc_conversion.cpp.
#include <string>

#include "sim/adc.hpp"
#include "sim/adc_fields.hpp"
#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

using namespace adc_fields;

RegisterFile<Adc>::Table Adc::register_table() {
  // Reserved bits read as 0 and must be written as 0 (the register file
  // reports a 1); CHSELR's depend on its mode, its guard checks them.
  static constexpr Register<Adc> kTable[] = {
      {.offset = kIsr,
       .name = "ISR",
       .reserved = ~kIsrFields,
       .clear_on_1 = kIsrFields,
       .interrupt = true,
       .was_read = &Adc::isr_read},
      {.offset = kIer,
       .name = "IER",
       .writable = kIsrFields,
       .reserved = ~kIsrFields,
       .interrupt = true},
      // Only commands: see cr_written().
      {.offset = kCr, .name = "CR", .reserved = ~kCrFields, .written = &Adc::cr_written},
      {.offset = kCfgr1,
       .name = "CFGR1",
       .writable = kCfgr1Fields,
       .reserved = ~kCfgr1Fields,
       .guard = &Adc::cfgr1_guard,
       .written = &Adc::cfgr1_written},
      {.offset = kCfgr2,
       .name = "CFGR2",
       .writable = kCfgr2Fields,
       .reserved = ~kCfgr2Fields,
       .guard = &Adc::cfgr2_guard,
       .written = &Adc::cfgr2_written},
      {.offset = kSmpr,
       .name = "SMPR",
       .writable = kSmprFields,
       .reserved = ~kSmprFields,
       .guard = &Adc::smpr_guard},
      {.offset = kTr1,
       .name = "TR1",
       .reset = kTrReset,
       .writable = kTrFields,
       .reserved = ~kTrFields},
      {.offset = kTr2,
       .name = "TR2",
       .reset = kTrReset,
       .writable = kTrFields,
       .reserved = ~kTrFields},
      // In the fully configurable mode (CHSELRMOD = 1) every bit is a field.
      {.offset = kChselr,
       .name = "CHSELR",
       .writable = kAllBits,
       .guard = &Adc::chselr_guard,
       .writable_now = &Adc::chselr_writable_now,
       .written = &Adc::chselr_written},
      {.offset = kTr3,
       .name = "TR3",
       .reset = kTrReset,
       .writable = kTrFields,
       .reserved = ~kTrFields},
      // Reading the data register acknowledges the conversion.
      {.offset = kDr, .name = "DR", .clear_on_read = kEoc, .clears_in = kIsr},
      {.offset = kAwd2cr,
       .name = "AWD2CR",
       .writable = kChannels.mask(),
       .reserved = ~kChannels.mask()},
      {.offset = kAwd3cr,
       .name = "AWD3CR",
       .writable = kChannels.mask(),
       .reserved = ~kChannels.mask()},
      {.offset = kCalfact,
       .name = "CALFACT",
       .writable = kCalfactField.mask(),
       .reserved = ~kCalfactField.mask(),
       .guard = &Adc::calfact_guard},
      {.offset = kCcr,
       .name = "CCR",
       .writable = kCcrFields,
       .reserved = ~kCcrFields,
       .guard = &Adc::ccr_guard,
       .written = &Adc::ccr_written},
  };
  return kTable;
}

Adc::Adc(SimContext& ctx, AnalogInputs& inputs)
    : RegisterMapped(register_table(), Unlisted::ReadsZero, &Adc::update_irq),
      ctx_(ctx),
      inputs_(inputs) {
  set_fault_reporter(ctx_.fault);
  reset();
}

void Adc::reset() {
  for (Event* e : {&conversion_event_, &ready_event_, &disable_event_, &stop_event_,
                   &calibration_event_, &config_event_}) {
    e->cancel();
  }
  regs_.reset();
  sample_hold_.reset();
  regulator_ready_at_ = ready_at_ = enabled_at_ = quiet_until_ = last_activity_ = vrefen_at_ = 0;
  clock_checked_ = false;
  config_pending_ = chselr_pending_ = false;
  config_acknowledged_ = true;
  sequence_active_ = first_of_sequence_ = corrupted_ = false;
  remaining_ = 0;
  channel_ = -1;
  update_irq();
}

void Adc::report(const std::string& what) const { ctx_.fault("ADC1: " + what); }

bool Adc::fully_disabled() const {
  return (regs_[kCr] & (kAden | kAddis | kAdstart | kAdstp | kAdcal)) == 0;
}

// ---------------------------------------------------------------- the rules for each register

// Software waiting for CCRDY sees it set: the configuration is taken.
void Adc::isr_read(unsigned) {
  if (!config_pending_ && (regs_[kIsr] & kCcrdy)) config_acknowledged_ = true;
}

bool Adc::cfgr1_guard(const RegisterWrite& w) {
  const std::uint32_t changed = (w.value ^ w.old) & kCfgr1Fields;
  if ((regs_[kCr] & kAdstart) && changed != 0) {
    report(
        "CFGR1 changed while conversions are started (ADSTART = 1); its fields may be "
        "written only with ADSTART = 0 (stop with ADSTP and wait for it first)");
    return false;
  }
  if (regs_[kCr] & kAden) {
    // The manual forbids a change of RES while enabled; the chip's erratum
    // resets RES with any CFGR1 write then.
    report(
        "CFGR1 written while the ADC is enabled (ADEN = 1): on this chip such a write "
        "resets RES to 00 (an erratum); disable the ADC (ADDIS, then wait for ADEN = 0) "
        "before writing CFGR1");
  }
  return true;
}

void Adc::cfgr1_written(const RegisterWrite& w) {
  if (regs_[kCr] & kAden) regs_[kCfgr1] = kRes.with(regs_[kCfgr1], Resolution::Bits12);
  // A new scan direction is a new channel configuration too (CCRDY, and
  // ADSTART must wait for it). A CHSELR write right after it is accepted: the
  // firmware writes SCANDIR and CHSELR back to back.
  if ((regs_[kCfgr1] ^ w.old) & (kScandir | kChselrmod)) start_channel_config();
}

bool Adc::cfgr2_guard(const RegisterWrite& w) {
  const std::uint32_t changed = (w.value ^ w.old) & kCfgr2Fields;
  if ((regs_[kCr] & kAdstart) && changed != 0) {
    report(
        "CFGR2 changed while conversions are started (ADSTART = 1); LFTRIG and the "
        "oversampling fields may be written only with ADSTART = 0");
    return false;
  }
  if (regs_[kCr] & kAden) {
    report(
        "CFGR2 written while the ADC is enabled (ADEN = 1): on this chip such a write "
        "resets CKMODE to 00, the asynchronous clock (an erratum), and the manual allows "
        "a change of CKMODE only with the ADC disabled; write CFGR2 with ADEN = 0");
    return true;
  }
  if (!fully_disabled() && ((w.value ^ w.old) & kCkmode.mask()) != 0) {
    report("CFGR2 CKMODE changed during a calibration; it may change only with the ADC disabled");
    return false;
  }
  return true;
}

void Adc::cfgr2_written(const RegisterWrite&) {
  if (regs_[kCr] & kAden) regs_[kCfgr2] = kCkmode.with(regs_[kCfgr2], ClockMode::Asynchronous);
}

bool Adc::smpr_guard(const RegisterWrite& w) {
  if ((regs_[kCr] & kAdstart) && ((w.value ^ w.old) & kSmprFields) != 0) {
    report(
        "SMPR changed while conversions are started (ADSTART = 1); the sampling times may "
        "be written only with ADSTART = 0");
    return false;
  }
  return true;
}

bool Adc::chselr_guard(const RegisterWrite& w) {
  if (const std::uint32_t reserved = w.value & ~chselr_writable_now()) {
    report("CHSELR: the write of " + hex32(w.value) + " sets reserved bit(s) " + hex32(reserved) +
           " (CHSEL0..18 only while CHSELRMOD = 0), which must be kept at 0");
  }
  if (regs_[kCr] & kAdstart) {
    report(
        "CHSELR written while ADSTART = 1; the chip ignores the write (stop conversions "
        "with ADSTP and wait for it to clear first)");
    return false;
  }
  if (chselr_pending_) {
    report(
        "CHSELR written again before CCRDY signalled the previous channel configuration; "
        "the chip ignores the write");
    return false;
  }
  return true;
}

std::uint32_t Adc::chselr_writable_now() const {
  return (regs_[kCfgr1] & kChselrmod) ? kAllBits : kChannels.mask();
}

void Adc::chselr_written(const RegisterWrite&) {
  start_channel_config();
  chselr_pending_ = true;
}

bool Adc::calfact_guard(const RegisterWrite&) {
  if ((regs_[kCr] & (kAden | kAdstart)) != kAden) {
    report(
        "CALFACT written with the ADC not enabled or converting; it takes a write only with "
        "ADEN = 1 and ADSTART = 0");
    return false;
  }
  return true;
}

bool Adc::ccr_guard(const RegisterWrite& w) {
  const std::uint32_t presc = kPresc.of(w.value);
  if (presc >= kPrescDividers.size()) {
    report("CCR PRESC = " + std::to_string(presc) + " is a reserved encoding");
  }
  if (!fully_disabled() && presc != kPresc.of(w.old)) {
    report("CCR PRESC changed with the ADC not disabled; it may change only with ADEN = 0");
    return false;
  }
  if ((regs_[kCr] & kAdstart) && ((w.value ^ w.old) & (kVrefen | kTsen | kVbaten)) != 0) {
    report(
        "CCR VREFEN, TSEN or VBATEN changed while conversions are started (ADSTART = 1); "
        "they may be written only with ADSTART = 0");
    return false;
  }
  return true;
}

void Adc::ccr_written(const RegisterWrite& w) {
  if ((regs_[kCcr] & kVrefen) && !(w.old & kVrefen)) vrefen_at_ = ctx_.now();
}

void Adc::start_channel_config() {
  // The new channel configuration is applied a few APB clock cycles after the
  // write; CCRDY then says so, and software must have seen it before it
  // configures again or starts.
  config_pending_ = true;
  config_acknowledged_ = false;
  config_event_.arm_after(ticks_of(kChannelConfigApbClocks, ctx_.clocks.pclk_hz()), [this] {
    config_pending_ = chselr_pending_ = false;
    regs_[kIsr] |= kCcrdy;
    update_irq();
  });
}

// ---------------------------------------------------------------- CR commands

// ADEN, ADDIS, ADSTART, ADSTP and ADCAL are set by software and cleared by
// the converter: writing 1 to one already set does nothing, and writing 0
// does nothing either (for ADEN that is reported: software that writes it 0
// means to disable, which takes ADDIS). Each bit set starts its command, in
// this order; ADVREGEN is read-write.
void Adc::cr_written(const RegisterWrite& w) {
  struct Command {
    std::uint32_t bit;
    void (Adc::*start)();
  };
  static constexpr Command kCommands[] = {
      {kAdcal, &Adc::calibrate},        {kAden, &Adc::enable},
      {kAddis, &Adc::disable},          {kAdstart, &Adc::start_conversions},
      {kAdstp, &Adc::stop_conversions},
  };
  if ((w.old & kAden) && !(w.value & (kAden | kAddis))) {
    report(
        "ADEN written 0 while the ADC is enabled: ADEN is cleared by hardware only, the ADC "
        "stays enabled; disable it with ADDIS (after ADSTP, once ADSTART reads 0)");
  }
  if ((w.value ^ w.old) & kAdvregen) switch_regulator((w.value & kAdvregen) != 0);
  const std::uint32_t set = w.value & ~w.old;
  for (const Command& c : kCommands) {
    if (set & c.bit) (this->*c.start)();
  }
}

bool Adc::regulator_ready() const {
  return (regs_[kCr] & kAdvregen) && ctx_.now() >= regulator_ready_at_;
}

bool Adc::clock_in_range() {
  const std::uint64_t hz = adc_clock_hz();
  if (hz < kMinClockHz || hz > kMaxClockHz) {
    report("the ADC clock runs at " + std::to_string(hz) +
           " Hz, outside the datasheet's 0.14..35 MHz (CFGR2 CKMODE, CCR PRESC, RCC CCIPR "
           "ADCSEL select it)");
    return false;
  }
  if (kCkmode.of(regs_[kCfgr2]) == ClockMode::Pclk &&
      (ctx_.clocks.pclk_hz() != ctx_.clocks.hclk_hz() ||
       ctx_.clocks.hclk_hz() != ctx_.clocks.sysclk_hz())) {
    report(
        "CKMODE = 11 (PCLK undivided) with the AHB or APB prescaler dividing; that mode "
        "needs a PCLK of 50 % duty, the prescalers at 1");
    return false;
  }
  return true;
}

void Adc::switch_regulator(bool on) {
  std::uint32_t& cr = regs_[kCr];
  if (!fully_disabled()) {
    report("ADVREGEN changed while the ADC is not fully disabled; the chip ignores it");
  } else if (on) {
    cr |= kAdvregen;
    regulator_ready_at_ = ctx_.now() + kRegulatorStartupCycles;
  } else {
    cr &= ~kAdvregen;
  }
}

void Adc::calibrate() {
  std::uint32_t& cr = regs_[kCr];
  if (cr & (kAden | kAddis | kAdstart | kAdstp)) {
    report(
        "ADCAL set while the ADC is enabled (ADEN = 1); calibration needs the ADC disabled, "
        "the chip ignores it");
    return;
  }
  if (regs_[kCfgr1] & kDmaen) {
    report("ADCAL set with DMAEN = 1; calibrate first, then enable the DMA requests");
  }
  if (!regulator_ready()) {
    report(
        "calibration started before the voltage regulator settled (ADVREGEN set 20 us "
        "before ADCAL)");
  }
  clock_in_range();
  cr |= kAdcal;
  calibration_event_.arm_after(adc_ticks(kCalibrationClocks), [this] {
    regs_[kCr] &= ~kAdcal;
    regs_[kCalfact] = kCalibrationFactor;
    regs_[kIsr] |= kEocal;
    quiet_until_ = ctx_.now() + adc_ticks(kQuietClocks);
    update_irq();
  });
}

void Adc::enable() {
  std::uint32_t& cr = regs_[kCr];
  if (cr & (kAdcal | kAddis | kAdstart | kAdstp)) {
    report(
        "ADEN set while a calibration, a disable or conversions are in progress; ADEN may be "
        "set only with every other CR bit at 0, the chip ignores it");
    return;
  }
  if (!regulator_ready()) {
    report("ADEN set before the voltage regulator settled (ADVREGEN set 20 us earlier)");
  }
  if (ctx_.now() < quiet_until_) {
    report(
        "ADEN set within 2 ADC clock cycles of the end of a calibration or a disable; the "
        "converter needs them first");
  }
  clock_in_range();
  clock_checked_ = true;
  cr |= kAden;
  enabled_at_ = ctx_.now();
  ready_at_ = enabled_at_ + adc_ticks(kEnableClocks);
  ready_event_.arm_at(ready_at_, [this] {
    regs_[kIsr] |= kAdrdy;
    last_activity_ = ctx_.now();
    update_irq();
  });
}

void Adc::disable() {
  std::uint32_t& cr = regs_[kCr];
  if (!(cr & kAden)) return;  // nothing to disable
  if (cr & kAdstart) {
    report(
        "ADDIS set while conversions are started (ADSTART = 1); the chip ignores it, stop "
        "conversions first");
    return;
  }
  cr |= kAddis;
  ready_event_.cancel();
  disable_event_.arm_after(adc_ticks(kDisableClocks), [this] {
    regs_[kCr] &= ~(kAden | kAddis);
    quiet_until_ = ctx_.now() + adc_ticks(kQuietClocks);
  });
}

// While a stop is in progress ADSTART still reads 1, so setting it again
// does nothing and the stop then clears it: the firmware waits for ADSTP to
// read 0 before it starts again.
void Adc::start_conversions() {
  std::uint32_t& cr = regs_[kCr];
  if (!(cr & kAden) || (cr & kAddis)) {
    report("ADSTART set while the ADC is not enabled; the chip ignores it");
    return;
  }
  if (ctx_.now() < ready_at_) {
    report(
        "ADSTART set before ADRDY: the ADC is still powering up (clear ADRDY, set ADEN, then "
        "wait for ADRDY = 1); the chip ignores it");
    return;
  }
  if (config_pending_ || !config_acknowledged_) {
    report(
        "ADSTART set without waiting for CCRDY after the last channel configuration "
        "(CHSELR, SCANDIR or CHSELRMOD written); the chip ignores ADSTART before CCRDY");
    if (config_pending_) return;
  }
  cr |= kAdstart;
  if (const char* what = unsupported(regs_[kCfgr1], regs_[kCfgr2])) {
    report(std::string("conversions started with ") + what +
           ", which this model does not implement");
    return;
  }
  // Software trigger: the sequence starts at once.
  if (kExten.of(regs_[kCfgr1]) == TriggerEdge::Software) start_sequence(ctx_.now());
}

void Adc::stop_conversions() {
  std::uint32_t& cr = regs_[kCr];
  if (!(cr & kAdstart)) return;
  // The conversion in progress is abandoned at once (its result never
  // appears); the stop completes a few ADC clock cycles later.
  cr |= kAdstp;
  cancel_conversion();
  stop_event_.arm_after(adc_ticks(kStopClocks), [this] { regs_[kCr] &= ~(kAdstp | kAdstart); });
}

void Adc::on_trgo2_rising() {
  if ((regs_[kCr] & (kAdstart | kAdstp)) != kAdstart || sequence_active_) return;
  const TriggerEdge exten = kExten.of(regs_[kCfgr1]);
  if (exten != TriggerEdge::Rising && exten != TriggerEdge::Both) return;
  if (kExtsel.of(regs_[kCfgr1]) != HardwareTrigger::Tim1Trgo2) return;
  if (unsupported(regs_[kCfgr1], regs_[kCfgr2])) return;  // reported when ADSTART was set
  start_sequence(ctx_.now());
}

void Adc::update_irq() {
  const bool level = (regs_[kIsr] & regs_[kIer] & kIsrFields) != 0;
  if (level != line_) {
    line_ = level;
    ctx_.nvic.set_level(board_map::irq::kAdc1, level);
  }
}

}  // namespace g0lab::sim

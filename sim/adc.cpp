#include "sim/adc.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "sim/board_map.hpp"

namespace g0lab::sim {

namespace {
constexpr std::uint32_t kIsrImplemented = Adc::kAdrdy | Adc::kEosmp | Adc::kEoc | Adc::kEos |
                                          Adc::kOvr | Adc::kAwd1 | Adc::kAwd2 | Adc::kAwd3 |
                                          Adc::kEocal | Adc::kCcrdy;
// The fields of each register (the rest is reserved).
constexpr std::uint32_t kCfgr1Mask = 0x7CE1FDFFu;
constexpr std::uint32_t kCfgr2Mask = 0xE00003FDu;
constexpr std::uint32_t kSmprMask = 0x07FFFF77u;
constexpr std::uint32_t kTrMask = 0x0FFF0FFFu;     // LT 11:0, HT 27:16
constexpr std::uint32_t kTrReset = 0x0FFF0000u;    // HT at full scale: nothing is outside
constexpr std::uint32_t kChannelsMask = 0x7FFFFu;  // CHSEL0..18, AWDxCH0..18
constexpr std::uint32_t kCalfactMask = 0x7Fu;
constexpr std::uint32_t kCcrMask = 0x01FC0000u;

// Sampling time per SMPx encoding and conversion time per RES, in half ADC
// clock cycles (1.5 ... 160.5 and 12.5 / 10.5 / 8.5 / 6.5 cycles).
constexpr std::array<std::uint64_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
constexpr std::array<std::uint64_t, 4> kConversionHalfCycles{25, 21, 17, 13};
constexpr std::array<unsigned, 4> kResolutionBits{12, 10, 8, 6};
// CCR.PRESC dividers of the asynchronous clock; encodings 1100..1111 are reserved.
constexpr std::array<std::uint64_t, 12> kPrescDividers{1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

std::uint32_t presc_field(std::uint32_t ccr) { return (ccr >> Adc::kPrescShift) & 0xFu; }
std::uint32_t res_field(std::uint32_t cfgr1) { return (cfgr1 >> Adc::kResShift) & 3u; }
std::uint32_t exten_field(std::uint32_t cfgr1) { return (cfgr1 >> Adc::kExtenShift) & 3u; }

const char* unsupported(std::uint32_t cfgr1, std::uint32_t cfgr2) {
  if (cfgr1 & Adc::kCont) return "continuous mode (CONT = 1)";
  if (cfgr1 & Adc::kDiscen) return "discontinuous mode (DISCEN = 1)";
  if (cfgr1 & Adc::kChselrmod) return "the fully configurable sequencer (CHSELRMOD = 1)";
  if (cfgr2 & Adc::kOvse) return "oversampling (OVSE = 1)";
  if (exten_field(cfgr1) == 2u) return "falling-edge hardware triggers (EXTEN = 10)";
  return nullptr;
}
}  // namespace

RegisterFile<Adc>::Table Adc::register_table() {
  static constexpr Register<Adc> kTable[] = {
      {.offset = kIsr, .name = "ISR", .clear_on_1 = kIsrImplemented, .interrupt = true},
      {.offset = kIer, .name = "IER", .writable = kIsrImplemented, .interrupt = true},
      // Only commands: see cr_written().
      {.offset = kCr, .name = "CR", .written = &Adc::cr_written},
      {.offset = kCfgr1,
       .name = "CFGR1",
       .writable = kCfgr1Mask,
       .guard = &Adc::cfgr1_guard,
       .written = &Adc::cfgr1_written},
      {.offset = kCfgr2, .name = "CFGR2", .writable = kCfgr2Mask, .guard = &Adc::cfgr2_guard},
      // The chip documents SMPR as writable only while ADSTART = 0; a change
      // while converting takes effect from the next conversion here, as the
      // firmware changes the sampling time of a running chain.
      {.offset = kSmpr, .name = "SMPR", .writable = kSmprMask},
      {.offset = kTr1, .name = "TR1", .reset = kTrReset, .writable = kTrMask},
      {.offset = kTr2, .name = "TR2", .reset = kTrReset, .writable = kTrMask},
      // In the fully configurable mode (CHSELRMOD = 1) every bit is a field.
      {.offset = kChselr,
       .name = "CHSELR",
       .writable = kAllBits,
       .guard = &Adc::chselr_guard,
       .writable_now = &Adc::chselr_writable_now,
       .written = &Adc::chselr_written},
      {.offset = kTr3, .name = "TR3", .reset = kTrReset, .writable = kTrMask},
      // Reading the data register acknowledges the conversion.
      {.offset = kDr, .name = "DR", .clear_on_read = kEoc, .clears_in = kIsr},
      {.offset = kAwd2cr, .name = "AWD2CR", .writable = kChannelsMask},
      {.offset = kAwd3cr, .name = "AWD3CR", .writable = kChannelsMask},
      {.offset = kCalfact, .name = "CALFACT", .writable = kCalfactMask},
      {.offset = kCcr, .name = "CCR", .writable = kCcrMask, .guard = &Adc::ccr_guard},
  };
  return kTable;
}

Adc::Adc(SimContext& ctx, AnalogInputs& inputs)
    : RegisterMapped(register_table(), Unlisted::ReadsZero, &Adc::update_irq),
      ctx_(ctx),
      inputs_(inputs) {
  reset();
}

void Adc::reset() {
  for (Event* e : {&conversion_event_, &ready_event_, &disable_event_, &stop_event_,
                   &calibration_event_, &config_event_}) {
    e->cancel();
  }
  regs_.reset();
  regulator_ready_at_ = ready_at_ = 0;
  config_pending_ = chselr_pending_ = false;
  sequence_active_ = false;
  remaining_ = 0;
  channel_ = -1;
  update_irq();
}

// ---------------------------------------------------------------- clock and timing

std::uint64_t Adc::adc_clock_hz() const {
  // The firmware leaves CKMODE at 00 with the asynchronous clock on SYSCLK,
  // i.e. 64 MHz, above the datasheet's 35 MHz limit for the ADC clock. The
  // model converts at the clock selected, whatever it is.
  switch (regs_[kCfgr2] >> kCkmodeShift) {
    case 0: {
      const std::uint32_t p = presc_field(regs_[kCcr]);
      const std::uint64_t div = p < kPrescDividers.size() ? kPrescDividers[p] : 256;
      return ctx_.clocks.adc_kernel_clock_hz() / div;
    }
    case 1: return ctx_.clocks.pclk_hz() / 2;
    case 2: return ctx_.clocks.pclk_hz() / 4;
    default: return ctx_.clocks.pclk_hz();
  }
}

std::uint64_t Adc::adc_ticks(std::uint64_t clocks) const {
  return ticks_of(clocks, adc_clock_hz());
}

std::uint64_t Adc::conversion_cycles(int channel) const {
  const std::uint32_t smpr = regs_[kSmpr];
  const bool smp2 = (smpr >> (kSmpselShift + channel)) & 1u;
  const std::uint32_t smp = (smpr >> (smp2 ? kSmp2Shift : 0)) & 7u;
  return ticks_of(kSamplingHalfCycles[smp] + kConversionHalfCycles[res_field(regs_[kCfgr1])],
                  2 * adc_clock_hz());
}

// ---------------------------------------------------------------- register hooks

bool Adc::cfgr1_guard(const RegisterWrite& w) {
  if ((regs_[kCr] & kAden) && res_field(w.value ^ w.old) != 0) {
    ctx_.fault(
        "ADC1: CFGR1 RES changed while the ADC is enabled (ADEN = 1); the resolution "
        "may be changed only with the ADC disabled");
  }
  return true;
}

void Adc::cfgr1_written(const RegisterWrite& w) {
  // The chip documents CFGR1 as writable only while ADSTART = 0. The firmware
  // arms the watchdog (AWD1EN) and moves it to another channel (AWD1CH) while
  // the chain converts and relies on the change taking effect, so every
  // field is applied at once, from the next conversion result on.
  //
  // A new scan direction is a new channel configuration too (CCRDY, and
  // ADSTART must wait for it). A CHSELR write right after it is accepted: the
  // firmware writes SCANDIR and CHSELR back to back.
  if ((regs_[kCfgr1] ^ w.old) & (kScandir | kChselrmod)) start_channel_config();
}

bool Adc::cfgr2_guard(const RegisterWrite& w) {
  if ((regs_[kCr] & kAden) && ((w.value ^ w.old) >> kCkmodeShift) != 0) {
    ctx_.fault(
        "ADC1: CFGR2 CKMODE changed while the ADC is enabled (ADEN = 1); the clock "
        "mode may be changed only with the ADC disabled");
  }
  return true;
}

bool Adc::chselr_guard(const RegisterWrite&) {
  if (regs_[kCr] & kAdstart) {
    ctx_.fault(
        "ADC1: CHSELR written while ADSTART = 1; the chip ignores the write (stop "
        "conversions with ADSTP and wait for it to clear first)");
    return false;
  }
  if (chselr_pending_) {
    ctx_.fault(
        "ADC1: CHSELR written again before CCRDY signalled the previous channel "
        "configuration; the chip ignores the write");
    return false;
  }
  return true;
}

std::uint32_t Adc::chselr_writable_now() const {
  return (regs_[kCfgr1] & kChselrmod) ? kAllBits : kChannelsMask;
}

void Adc::chselr_written(const RegisterWrite&) {
  start_channel_config();
  chselr_pending_ = true;
}

bool Adc::ccr_guard(const RegisterWrite& w) {
  const std::uint32_t presc = presc_field(w.value);
  if (presc >= kPrescDividers.size()) {
    ctx_.fault("ADC1: CCR PRESC = " + std::to_string(presc) + " is a reserved encoding");
  }
  if ((regs_[kCr] & kAden) && presc != presc_field(w.old)) {
    ctx_.fault("ADC1: CCR PRESC changed while the ADC is enabled (ADEN = 1)");
  }
  return true;
}

void Adc::start_channel_config() {
  // The new channel configuration is applied a few APB clock cycles after the
  // write; CCRDY then says so.
  config_pending_ = true;
  config_event_.arm_after(ticks_of(kChannelConfigApbClocks, ctx_.clocks.pclk_hz()), [this] {
    config_pending_ = chselr_pending_ = false;
    regs_[kIsr] |= kCcrdy;
    update_irq();
  });
}

// ---------------------------------------------------------------- CR commands

// ADEN, ADDIS, ADSTART, ADSTP and ADCAL are set by software and cleared by
// the converter: writing 0 to them, or 1 to one already set, does nothing.
// Each bit set starts its command, in this order; ADVREGEN is read-write.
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
  if ((w.value ^ w.old) & kAdvregen) switch_regulator((w.value & kAdvregen) != 0);
  const std::uint32_t set = w.value & ~w.old;
  for (const Command& c : kCommands) {
    if (set & c.bit) (this->*c.start)();
  }
}

bool Adc::regulator_ready() const {
  return (regs_[kCr] & kAdvregen) && ctx_.now() >= regulator_ready_at_;
}

void Adc::switch_regulator(bool on) {
  std::uint32_t& cr = regs_[kCr];
  if (cr & (kAden | kAdcal)) {
    ctx_.fault(
        "ADC1: ADVREGEN changed while the ADC is enabled or calibrating; the chip "
        "ignores it");
  } else if (on) {
    cr |= kAdvregen;
    regulator_ready_at_ = ctx_.now() + kRegulatorStartupCycles;
  } else {
    cr &= ~kAdvregen;
  }
}

void Adc::calibrate() {
  std::uint32_t& cr = regs_[kCr];
  if (cr & kAden) {
    ctx_.fault(
        "ADC1: ADCAL set while the ADC is enabled (ADEN = 1); calibration needs the ADC "
        "disabled, the chip ignores it");
    return;
  }
  if (!regulator_ready()) {
    ctx_.fault(
        "ADC1: calibration started before the voltage regulator settled (ADVREGEN set "
        "20 us before ADCAL)");
  }
  cr |= kAdcal;
  calibration_event_.arm_after(adc_ticks(kCalibrationClocks), [this] {
    regs_[kCr] &= ~kAdcal;
    regs_[kCalfact] = kCalibrationFactor;
    regs_[kIsr] |= kEocal;
    update_irq();
  });
}

void Adc::enable() {
  std::uint32_t& cr = regs_[kCr];
  if (cr & kAdcal) {
    ctx_.fault("ADC1: ADEN set while a calibration is in progress; the chip ignores it");
    return;
  }
  if (!regulator_ready()) {
    ctx_.fault(
        "ADC1: ADEN set before the voltage regulator settled (ADVREGEN set 20 us "
        "earlier)");
  }
  cr |= kAden;
  ready_at_ = ctx_.now() + adc_ticks(kEnableClocks);
  ready_event_.arm_at(ready_at_, [this] {
    regs_[kIsr] |= kAdrdy;
    update_irq();
  });
}

void Adc::disable() {
  std::uint32_t& cr = regs_[kCr];
  if (!(cr & kAden)) return;  // nothing to disable
  if (cr & kAdstart) {
    ctx_.fault(
        "ADC1: ADDIS set while conversions are started (ADSTART = 1); the chip ignores "
        "it, stop conversions first");
    return;
  }
  cr |= kAddis;
  ready_event_.cancel();
  disable_event_.arm_after(adc_ticks(kDisableClocks), [this] { regs_[kCr] &= ~(kAden | kAddis); });
}

// While a stop is in progress ADSTART still reads 1, so setting it again
// does nothing and the stop then clears it: the firmware waits for ADSTP to
// read 0 before it starts again.
void Adc::start_conversions() {
  std::uint32_t& cr = regs_[kCr];
  if (!(cr & kAden) || (cr & kAddis)) {
    ctx_.fault("ADC1: ADSTART set while the ADC is not enabled; the chip ignores it");
    return;
  }
  if (config_pending_) {
    ctx_.fault(
        "ADC1: ADSTART set before CCRDY signalled the new channel configuration; the chip "
        "ignores it");
    return;
  }
  cr |= kAdstart;
  if (const char* what = unsupported(regs_[kCfgr1], regs_[kCfgr2])) {
    ctx_.fault(std::string("ADC1: conversions started with ") + what +
               ", which this model does not implement");
    return;
  }
  // Software trigger: the sequence starts at once (once the ADC is ready). The
  // chip's few clocks of start latency and its resynchronisation to the ADC
  // clock are not modelled, here or for hardware triggers.
  if (exten_field(regs_[kCfgr1]) == 0) start_sequence(std::max(ctx_.now(), ready_at_));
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
  const std::uint32_t exten = exten_field(regs_[kCfgr1]);
  const std::uint32_t extsel = (regs_[kCfgr1] >> kExtselShift) & 7u;
  if ((exten != 1 && exten != 3) || extsel != 0) return;
  if (unsupported(regs_[kCfgr1], regs_[kCfgr2])) return;  // reported when ADSTART was set
  start_sequence(std::max(ctx_.now(), ready_at_));
}

// ---------------------------------------------------------------- conversions

void Adc::start_sequence(std::uint64_t at) {
  remaining_ = regs_[kChselr] & kChannelsMask;
  if (remaining_ == 0) return;  // no channel selected: nothing to convert
  sequence_active_ = true;
  start_conversion(at);
}

void Adc::start_conversion(std::uint64_t at) {
  const std::uint64_t hz = adc_clock_hz();
  if (hz == 0) {
    ctx_.fault("ADC1: conversion started with no ADC clock");
    sequence_active_ = false;
    remaining_ = 0;
    return;
  }
  const std::uint32_t cfgr1 = regs_[kCfgr1], smpr = regs_[kSmpr];
  const int ch =
      (cfgr1 & kScandir) ? 31 - std::countl_zero(remaining_) : std::countr_zero(remaining_);
  remaining_ &= ~(1u << ch);
  channel_ = ch;
  const bool smp2 = (smpr >> (kSmpselShift + ch)) & 1u;
  const std::uint64_t sampling = kSamplingHalfCycles[(smpr >> (smp2 ? kSmp2Shift : 0)) & 7u];
  const std::uint64_t converting = kConversionHalfCycles[res_field(cfgr1)];
  sample_at_ = at + ticks_of(sampling, 2 * hz);
  conversion_event_.arm_at(at + ticks_of(sampling + converting, 2 * hz),
                           [this] { end_conversion(); });
}

void Adc::cancel_conversion() {
  conversion_event_.cancel();
  sequence_active_ = false;
  remaining_ = 0;
  channel_ = -1;
}

std::uint16_t Adc::sample(int channel, std::uint64_t cycle) {
  // The internal channels see their source only while it is switched on.
  switch (channel) {
    case 12: return (regs_[kCcr] & kTsen) ? inputs_.code(channel, cycle) : 0;
    case 13: return (regs_[kCcr] & kVrefen) ? inputs_.code(channel, cycle) : 0;
    case 14: return (regs_[kCcr] & kVbaten) ? inputs_.code(channel, cycle) : 0;
    default: return inputs_.code(channel, cycle);
  }
}

void Adc::end_conversion() {
  const int ch = channel_;
  const std::uint32_t cfgr1 = regs_[kCfgr1];
  std::uint32_t& isr = regs_[kIsr];
  const unsigned bits = kResolutionBits[res_field(cfgr1)];
  // A lower resolution keeps the top bits of the 12-bit code.
  const std::uint32_t result = sample(ch, sample_at_) >> (12 - bits);
  // The watchdogs compare the result on the 12-bit scale.
  const std::uint32_t scaled = result << (12 - bits);
  auto outside = [scaled](std::uint32_t tr) {
    return scaled < (tr & 0xFFFu) || scaled > ((tr >> kTrHighShift) & 0xFFFu);
  };
  if ((cfgr1 & kAwd1en) &&
      (!(cfgr1 & kAwd1sgl) ||
       ((cfgr1 >> kAwd1chShift) & 0x1Fu) == static_cast<std::uint32_t>(ch)) &&
      outside(regs_[kTr1])) {
    isr |= kAwd1;
  }
  if (((regs_[kAwd2cr] >> ch) & 1u) && outside(regs_[kTr2])) isr |= kAwd2;
  if (((regs_[kAwd3cr] >> ch) & 1u) && outside(regs_[kTr3])) isr |= kAwd3;

  std::uint32_t data = result;
  if (cfgr1 & kAlign) data = bits == 6 ? result << 2 : result << (16 - bits);

  bool request = false;
  isr |= kEosmp;
  if (isr & kEoc) {
    // The previous result was not read yet.
    isr |= kOvr;
    if (cfgr1 & kOvrmod) {
      regs_[kDr] = data;
      request = true;
    }
  } else {
    regs_[kDr] = data;
    isr |= kEoc;
    request = true;
  }

  if (remaining_ == 0) {
    isr |= kEos;
    sequence_active_ = false;
    channel_ = -1;
    // Single mode with the software trigger: the sequence was the whole job.
    if (exten_field(cfgr1) == 0) regs_[kCr] &= ~kAdstart;
  } else {
    start_conversion(ctx_.now());
  }

  if (request && (cfgr1 & kDmaen) && dma_request_) dma_request_();
  update_irq();
}

void Adc::update_irq() {
  const bool level = (regs_[kIsr] & regs_[kIer] & kIsrImplemented) != 0;
  if (level != line_) {
    line_ = level;
    ctx_.nvic.set_level(board_map::irq::kAdc1, level);
  }
}

}  // namespace g0lab::sim

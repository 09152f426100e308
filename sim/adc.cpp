#include "sim/adc.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "sim/board_map.hpp"

namespace g0lab::sim {

namespace {
// CFGR1 fields.
constexpr std::uint32_t kDmaen = 1u << 0, kScandir = 1u << 2, kAlign = 1u << 5, kOvrmod = 1u << 12,
                        kCont = 1u << 13, kDiscen = 1u << 16, kChselrmod = 1u << 21,
                        kAwd1sgl = 1u << 22, kAwd1en = 1u << 23;
constexpr unsigned kResShift = 3, kExtselShift = 6, kExtenShift = 10, kAwd1chShift = 26;
constexpr std::uint32_t kCfgr1Mask = 0x7CE1FDFFu;
// CFGR2: OVSE 0, OVSR 4:2, OVSS 8:5, TOVS 9, LFTRIG 29, CKMODE 31:30.
constexpr std::uint32_t kOvse = 1u << 0;
constexpr std::uint32_t kCfgr2Mask = 0xE00003FDu;
constexpr unsigned kCkmodeShift = 30;
// SMPR: SMP1 2:0, SMP2 6:4, SMPSEL0..18 at 8..26.
constexpr std::uint32_t kSmprMask = 0x07FFFF77u;
constexpr std::uint32_t kTrMask = 0x0FFF0FFFu;
constexpr std::uint32_t kTrReset = 0x0FFF0000u;
constexpr std::uint32_t kChannelsMask = 0x7FFFFu;  // CHSEL0..18, AWDxCH0..18
constexpr std::uint32_t kCalfactMask = 0x7Fu;
// CCR: PRESC 21:18, VREFEN 22, TSEN 23, VBATEN 24.
constexpr unsigned kPrescShift = 18;
constexpr std::uint32_t kVrefen = 1u << 22, kTsen = 1u << 23, kVbaten = 1u << 24;
constexpr std::uint32_t kCcrMask = 0x01FC0000u;

constexpr std::uint32_t kIsrImplemented = Adc::kAdrdy | Adc::kEosmp | Adc::kEoc | Adc::kEos |
                                          Adc::kOvr | Adc::kAwd1 | Adc::kAwd2 | Adc::kAwd3 |
                                          Adc::kEocal | Adc::kCcrdy;
constexpr std::uint32_t kCrImplemented =
    Adc::kAden | Adc::kAddis | Adc::kAdstart | Adc::kAdstp | Adc::kAdvregen | Adc::kAdcal;

// Sampling time per SMPx encoding and conversion time per RES, in half ADC
// clock cycles (1.5 ... 160.5 and 12.5 / 10.5 / 8.5 / 6.5 cycles).
constexpr std::array<std::uint64_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
constexpr std::array<std::uint64_t, 4> kConversionHalfCycles{25, 21, 17, 13};
constexpr std::array<unsigned, 4> kResolutionBits{12, 10, 8, 6};
// CCR.PRESC dividers of the asynchronous clock; encodings 1100..1111 are reserved.
constexpr std::array<std::uint64_t, 12> kPrescDividers{1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

std::uint32_t presc_field(std::uint32_t ccr) { return (ccr >> kPrescShift) & 0xFu; }

const char* unsupported(std::uint32_t cfgr1, std::uint32_t cfgr2) {
  if (cfgr1 & kCont) return "continuous mode (CONT = 1)";
  if (cfgr1 & kDiscen) return "discontinuous mode (DISCEN = 1)";
  if (cfgr1 & kChselrmod) return "the fully configurable sequencer (CHSELRMOD = 1)";
  if (cfgr2 & kOvse) return "oversampling (OVSE = 1)";
  if (((cfgr1 >> kExtenShift) & 3u) == 2u) return "falling-edge hardware triggers (EXTEN = 10)";
  return nullptr;
}
}  // namespace

Adc::Adc(SimContext& ctx, AnalogInputs& inputs) : ctx_(ctx), inputs_(inputs) { reset(); }

void Adc::reset() {
  for (Event* e : {&conversion_event_, &ready_event_, &disable_event_, &stop_event_,
                   &calibration_event_, &config_event_}) {
    e->cancel();
  }
  isr_ = ier_ = cr_ = cfgr1_ = cfgr2_ = smpr_ = 0;
  tr1_ = tr2_ = tr3_ = kTrReset;
  chselr_ = dr_ = awd2cr_ = awd3cr_ = calfact_ = ccr_ = 0;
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
  switch (cfgr2_ >> kCkmodeShift) {
    case 0: {
      const std::uint32_t p = presc_field(ccr_);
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
  const bool smp2 = (smpr_ >> (8 + channel)) & 1u;
  const std::uint32_t smp = (smpr_ >> (smp2 ? 4 : 0)) & 7u;
  const std::uint32_t res = (cfgr1_ >> kResShift) & 3u;
  return ticks_of(kSamplingHalfCycles[smp] + kConversionHalfCycles[res], 2 * adc_clock_hz());
}

// ---------------------------------------------------------------- registers

std::uint32_t Adc::peek(std::uint32_t offset) {
  switch (offset) {
    case kIsr: return isr_;
    case kIer: return ier_;
    case kCr: return cr_;
    case kCfgr1: return cfgr1_;
    case kCfgr2: return cfgr2_;
    case kSmpr: return smpr_;
    case kTr1: return tr1_;
    case kTr2: return tr2_;
    case kChselr: return chselr_;
    case kTr3: return tr3_;
    case kDr: return dr_;
    case kAwd2cr: return awd2cr_;
    case kAwd3cr: return awd3cr_;
    case kCalfact: return calfact_;
    case kCcr: return ccr_;
    default: return 0;  // reserved addresses read as zero
  }
}

std::uint32_t Adc::read(std::uint32_t offset) {
  const std::uint32_t value = peek(offset);
  if (offset == kDr && (isr_ & kEoc)) {
    isr_ &= ~kEoc;  // reading the data register acknowledges the conversion
    update_irq();
  }
  return value;
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIsr:
      isr_ &= ~(value & kIsrImplemented);  // write 1 to clear
      update_irq();
      break;
    case kIer:
      ier_ = value & kIsrImplemented;
      update_irq();
      break;
    case kCr: write_cr(value); break;
    case kCfgr1: write_cfgr1(value); break;
    case kCfgr2: {
      const std::uint32_t v = value & kCfgr2Mask;
      if ((cr_ & kAden) && ((v ^ cfgr2_) >> kCkmodeShift) != 0) {
        ctx_.fault(
            "ADC1: CFGR2 CKMODE changed while the ADC is enabled (ADEN = 1); the clock "
            "mode may be changed only with the ADC disabled");
      }
      cfgr2_ = v;
      break;
    }
    case kSmpr:
      // The chip documents SMPR as writable only while ADSTART = 0; a change
      // while converting takes effect from the next conversion here, as the
      // firmware changes the sampling time of a running chain.
      smpr_ = value & kSmprMask;
      break;
    case kTr1: tr1_ = value & kTrMask; break;
    case kTr2: tr2_ = value & kTrMask; break;
    case kTr3: tr3_ = value & kTrMask; break;
    case kChselr:
      if (cr_ & kAdstart) {
        ctx_.fault(
            "ADC1: CHSELR written while ADSTART = 1; the chip ignores the write (stop "
            "conversions with ADSTP and wait for it to clear first)");
        return;
      }
      if (chselr_pending_) {
        ctx_.fault(
            "ADC1: CHSELR written again before CCRDY signalled the previous channel "
            "configuration; the chip ignores the write");
        return;
      }
      chselr_ = (cfgr1_ & kChselrmod) ? value : (value & kChannelsMask);
      start_channel_config();
      chselr_pending_ = true;
      break;
    case kAwd2cr: awd2cr_ = value & kChannelsMask; break;
    case kAwd3cr: awd3cr_ = value & kChannelsMask; break;
    case kCalfact: calfact_ = value & kCalfactMask; break;
    case kCcr: {
      const std::uint32_t v = value & kCcrMask;
      if (presc_field(v) >= kPrescDividers.size()) {
        ctx_.fault("ADC1: CCR PRESC = " + std::to_string(presc_field(v)) +
                   " is a reserved encoding");
      }
      if ((cr_ & kAden) && presc_field(v) != presc_field(ccr_)) {
        ctx_.fault("ADC1: CCR PRESC changed while the ADC is enabled (ADEN = 1)");
      }
      ccr_ = v;
      break;
    }
    default: break;  // DR and reserved addresses: writes are ignored
  }
}

void Adc::write_cfgr1(std::uint32_t value) {
  const std::uint32_t v = value & kCfgr1Mask;
  const std::uint32_t changed = v ^ cfgr1_;
  if ((cr_ & kAden) && (changed & (3u << kResShift))) {
    ctx_.fault(
        "ADC1: CFGR1 RES changed while the ADC is enabled (ADEN = 1); the resolution "
        "may be changed only with the ADC disabled");
  }
  // The chip documents CFGR1 as writable only while ADSTART = 0. The firmware
  // arms the watchdog (AWD1EN) and moves it to another channel (AWD1CH) while
  // the chain converts and relies on the change taking effect, so every
  // field is applied at once, from the next conversion result on.
  cfgr1_ = v;
  // A new scan direction is a new channel configuration too (CCRDY, and
  // ADSTART must wait for it). A CHSELR write right after it is accepted: the
  // firmware writes SCANDIR and CHSELR back to back.
  if (changed & (kScandir | kChselrmod)) start_channel_config();
}

void Adc::start_channel_config() {
  // The new channel configuration is applied a few APB clock cycles after the
  // write; CCRDY then says so.
  config_pending_ = true;
  config_event_.arm_after(ticks_of(kChannelConfigApbClocks, ctx_.clocks.pclk_hz()), [this] {
    config_pending_ = chselr_pending_ = false;
    isr_ |= kCcrdy;
    update_irq();
  });
}

void Adc::write_cr(std::uint32_t value) {
  // ADEN, ADDIS, ADSTART, ADSTP and ADCAL are set by software and cleared by
  // the converter: writing 0 to them, or 1 to one already set, does nothing.
  const std::uint32_t set = value & ~cr_ & kCrImplemented;
  const std::uint64_t now = ctx_.now();

  if ((value ^ cr_) & kAdvregen) {
    if (cr_ & (kAden | kAdcal)) {
      ctx_.fault(
          "ADC1: ADVREGEN changed while the ADC is enabled or calibrating; the chip "
          "ignores it");
    } else if (value & kAdvregen) {
      cr_ |= kAdvregen;
      regulator_ready_at_ = now + kRegulatorStartupCycles;
    } else {
      cr_ &= ~kAdvregen;
    }
  }

  if (set & kAdcal) {
    if (cr_ & kAden) {
      ctx_.fault(
          "ADC1: ADCAL set while the ADC is enabled (ADEN = 1); calibration needs the ADC "
          "disabled, the chip ignores it");
    } else {
      if (!(cr_ & kAdvregen) || now < regulator_ready_at_) {
        ctx_.fault(
            "ADC1: calibration started before the voltage regulator settled (ADVREGEN set "
            "20 us before ADCAL)");
      }
      cr_ |= kAdcal;
      calibration_event_.arm_after(adc_ticks(kCalibrationClocks), [this] {
        cr_ &= ~kAdcal;
        calfact_ = kCalibrationFactor;
        isr_ |= kEocal;
        update_irq();
      });
    }
  }

  if (set & kAden) {
    if (cr_ & kAdcal) {
      ctx_.fault("ADC1: ADEN set while a calibration is in progress; the chip ignores it");
    } else {
      if (!(cr_ & kAdvregen) || now < regulator_ready_at_) {
        ctx_.fault(
            "ADC1: ADEN set before the voltage regulator settled (ADVREGEN set 20 us "
            "earlier)");
      }
      cr_ |= kAden;
      ready_at_ = now + adc_ticks(kEnableClocks);
      ready_event_.arm_at(ready_at_, [this] {
        isr_ |= kAdrdy;
        update_irq();
      });
    }
  }

  if (set & kAddis) {
    if (!(cr_ & kAden)) {
      // Nothing to disable.
    } else if (cr_ & kAdstart) {
      ctx_.fault(
          "ADC1: ADDIS set while conversions are started (ADSTART = 1); the chip ignores "
          "it, stop conversions first");
    } else {
      cr_ |= kAddis;
      ready_event_.cancel();
      disable_event_.arm_after(adc_ticks(kDisableClocks), [this] {
        cr_ &= ~(kAden | kAddis);
      });
    }
  }

  // While a stop is in progress ADSTART still reads 1, so setting it again
  // does nothing and the stop then clears it: the firmware waits for ADSTP to
  // read 0 before it starts again.
  if (set & kAdstart) start_adstart();

  if ((set & kAdstp) && (cr_ & kAdstart)) {
    // The conversion in progress is abandoned at once (its result never
    // appears); the stop completes a few ADC clock cycles later.
    cr_ |= kAdstp;
    cancel_conversion();
    stop_event_.arm_after(adc_ticks(kStopClocks), [this] {
      cr_ &= ~(kAdstp | kAdstart);
    });
  }
}

void Adc::start_adstart() {
  if (!(cr_ & kAden) || (cr_ & kAddis)) {
    ctx_.fault("ADC1: ADSTART set while the ADC is not enabled; the chip ignores it");
    return;
  }
  if (config_pending_) {
    ctx_.fault(
        "ADC1: ADSTART set before CCRDY signalled the new channel configuration; the chip "
        "ignores it");
    return;
  }
  cr_ |= kAdstart;
  if (const char* what = unsupported(cfgr1_, cfgr2_)) {
    ctx_.fault(std::string("ADC1: conversions started with ") + what +
               ", which this model does not implement");
    return;
  }
  // Software trigger: the sequence starts at once (once the ADC is ready). The
  // chip's few clocks of start latency and its resynchronisation to the ADC
  // clock are not modelled, here or for hardware triggers.
  if (((cfgr1_ >> kExtenShift) & 3u) == 0) start_sequence(std::max(ctx_.now(), ready_at_));
}

void Adc::on_trgo2_rising() {
  if ((cr_ & (kAdstart | kAdstp)) != kAdstart || sequence_active_) return;
  const std::uint32_t exten = (cfgr1_ >> kExtenShift) & 3u;
  const std::uint32_t extsel = (cfgr1_ >> kExtselShift) & 7u;
  if ((exten != 1 && exten != 3) || extsel != 0) return;
  if (unsupported(cfgr1_, cfgr2_)) return;  // reported when ADSTART was set
  start_sequence(std::max(ctx_.now(), ready_at_));
}

// ---------------------------------------------------------------- conversions

void Adc::start_sequence(std::uint64_t at) {
  remaining_ = chselr_ & kChannelsMask;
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
  const int ch =
      (cfgr1_ & kScandir) ? 31 - std::countl_zero(remaining_) : std::countr_zero(remaining_);
  remaining_ &= ~(1u << ch);
  channel_ = ch;
  const bool smp2 = (smpr_ >> (8 + ch)) & 1u;
  const std::uint64_t sampling = kSamplingHalfCycles[(smpr_ >> (smp2 ? 4 : 0)) & 7u];
  const std::uint64_t converting = kConversionHalfCycles[(cfgr1_ >> kResShift) & 3u];
  sample_at_ = at + ticks_of(sampling, 2 * hz);
  conversion_event_.arm_at(at + ticks_of(sampling + converting, 2 * hz), [this] { end_conversion(); });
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
    case 12: return (ccr_ & kTsen) ? inputs_.code(channel, cycle) : 0;
    case 13: return (ccr_ & kVrefen) ? inputs_.code(channel, cycle) : 0;
    case 14: return (ccr_ & kVbaten) ? inputs_.code(channel, cycle) : 0;
    default: return inputs_.code(channel, cycle);
  }
}

void Adc::end_conversion() {
  const int ch = channel_;
  const unsigned bits = kResolutionBits[(cfgr1_ >> kResShift) & 3u];
  // A lower resolution keeps the top bits of the 12-bit code.
  const std::uint32_t result = sample(ch, sample_at_) >> (12 - bits);
  // The watchdogs compare the result on the 12-bit scale.
  const std::uint32_t scaled = result << (12 - bits);
  auto outside = [scaled](std::uint32_t tr) {
    return scaled < (tr & 0xFFFu) || scaled > ((tr >> 16) & 0xFFFu);
  };
  if ((cfgr1_ & kAwd1en) &&
      (!(cfgr1_ & kAwd1sgl) ||
       ((cfgr1_ >> kAwd1chShift) & 0x1Fu) == static_cast<std::uint32_t>(ch)) &&
      outside(tr1_)) {
    isr_ |= kAwd1;
  }
  if (((awd2cr_ >> ch) & 1u) && outside(tr2_)) isr_ |= kAwd2;
  if (((awd3cr_ >> ch) & 1u) && outside(tr3_)) isr_ |= kAwd3;

  std::uint32_t data = result;
  if (cfgr1_ & kAlign) data = bits == 6 ? result << 2 : result << (16 - bits);

  bool request = false;
  isr_ |= kEosmp;
  if (isr_ & kEoc) {
    // The previous result was not read yet.
    isr_ |= kOvr;
    if (cfgr1_ & kOvrmod) {
      dr_ = data;
      request = true;
    }
  } else {
    dr_ = data;
    isr_ |= kEoc;
    request = true;
  }

  if (remaining_ == 0) {
    isr_ |= kEos;
    sequence_active_ = false;
    channel_ = -1;
    // Single mode with the software trigger: the sequence was the whole job.
    if (((cfgr1_ >> kExtenShift) & 3u) == 0) cr_ &= ~kAdstart;
  } else {
    start_conversion(ctx_.now());
  }

  if (request && (cfgr1_ & kDmaen) && dma_request_) dma_request_();
  update_irq();
}

void Adc::update_irq() {
  const bool level = (isr_ & ier_ & kIsrImplemented) != 0;
  if (level != line_) {
    line_ = level;
    ctx_.nvic.set_level(board_map::irq::kAdc1, level);
  }
}

}  // namespace g0lab::sim

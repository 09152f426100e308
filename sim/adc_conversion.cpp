// The converter's conversions: its clock, the latency from a trigger to the
// sampling phase, the sampling through the sample-and-hold, and the result.
#include <algorithm>
#include <bit>
#include <string>

#include "sim/adc.hpp"
#include "sim/adc_fields.hpp"

namespace g0lab::sim {

using namespace adc_fields;

std::uint64_t Adc::adc_clock_hz() const {
  switch (kCkmode.of(regs_[kCfgr2])) {
    case ClockMode::Asynchronous: {
      // The reserved encodings divide as the last one does.
      const std::uint32_t p = kPresc.of(regs_[kCcr]);
      const std::uint64_t div =
          p < kPrescDividers.size() ? kPrescDividers[p] : kPrescDividers.back();
      return ctx_.clocks.adc_kernel_clock_hz() / div;
    }
    case ClockMode::PclkDiv2: return ctx_.clocks.pclk_hz() / 2;
    case ClockMode::PclkDiv4: return ctx_.clocks.pclk_hz() / 4;
    case ClockMode::Pclk: break;
  }
  return ctx_.clocks.pclk_hz();
}

std::uint64_t Adc::adc_ticks(std::uint64_t clocks) const {
  return ticks_of(clocks, adc_clock_hz());
}

// The synchronous modes start sampling a fixed number of PCLK cycles after
// the trigger (6.5 for PCLK / 2, 12.5 for PCLK / 4, 3.5 for PCLK); the
// asynchronous clock takes 2 to 3 of its cycles, here always 3. LFTRIG's
// rearm comes on top. Rounded up to whole reference cycles.
std::uint64_t Adc::trigger_latency_cycles() const {
  const std::uint64_t pclk = ctx_.clocks.pclk_hz(), adc = adc_clock_hz();
  if (pclk == 0 || adc == 0) return 0;
  const auto half_cycles_of = [](std::uint64_t halves, std::uint64_t hz) {
    return (halves * kCyclesPerSecond + 2 * hz - 1) / (2 * hz);
  };
  std::uint64_t cycles = 0;
  switch (kCkmode.of(regs_[kCfgr2])) {
    case ClockMode::Asynchronous: cycles = half_cycles_of(6, adc); break;
    case ClockMode::PclkDiv2: cycles = half_cycles_of(13, pclk); break;
    case ClockMode::PclkDiv4: cycles = half_cycles_of(25, pclk); break;
    case ClockMode::Pclk: cycles = half_cycles_of(7, pclk); break;
  }
  if (regs_[kCfgr2] & kLftrig) cycles += adc_ticks(kRearmClocks);
  return cycles;
}

Adc::ConversionHalves Adc::conversion_half_cycles(int channel, bool first_of_sequence) const {
  const std::uint32_t code = sampling_code(regs_[kSmpr], channel);
  std::uint64_t sampling = kSamplingHalfCycles[code];
  // The chip's erratum: with 1.5 or 3.5 cycles the first conversion of a
  // sequence samples one cycle longer.
  if (first_of_sequence && code <= kLongestErratumCode) sampling += 2;
  return {sampling, sampling + of_resolution(kConversionHalfCycles, kRes.of(regs_[kCfgr1]))};
}

std::uint64_t Adc::conversion_cycles(int channel) const {
  return ticks_of(conversion_half_cycles(channel, false).total, 2 * adc_clock_hz());
}

void Adc::start_sequence(std::uint64_t trigger_at) {
  remaining_ = kChannels.of(regs_[kChselr]);
  if (remaining_ == 0) return;  // no channel selected: nothing to convert
  sequence_active_ = true;
  first_of_sequence_ = true;
  start_conversion(trigger_at + trigger_latency_cycles());
}

void Adc::start_conversion(std::uint64_t at) {
  const std::uint64_t hz = adc_clock_hz();
  // Once per enable: a clock out of range is one fault, not one per conversion.
  if (!clock_checked_) {
    clock_in_range();
    clock_checked_ = true;
  }
  if (hz == 0) {
    report("conversion started with no ADC clock");
    cancel_conversion();
    return;
  }
  const std::uint32_t cfgr1 = regs_[kCfgr1];
  const int ch =
      (cfgr1 & kScandir) ? 31 - std::countl_zero(remaining_) : std::countr_zero(remaining_);
  remaining_ &= ~(1u << ch);
  channel_ = ch;
  const ConversionHalves halves = conversion_half_cycles(ch, first_of_sequence_);
  first_of_sequence_ = false;

  // After a pause the converter's internal nodes have leaked, unless LFTRIG
  // rearms it at every trigger.
  if (!(regs_[kCfgr2] & kLftrig) && at > last_activity_ + kMaxIdleCycles) {
    report("a conversion started " + std::to_string((at - last_activity_) / kCyclesPerMicrosecond) +
           " us after the ADC was enabled or last converted, longer than the 100 us the "
           "datasheet allows without the low-frequency trigger mode (CFGR2 LFTRIG); its "
           "result is wrong");
    corrupted_ = true;
  }
  sampling_from_ = at;
  sample_at_ = at + ticks_of(halves.sampling, 2 * hz);
  conversion_event_.arm_at(at + ticks_of(halves.total, 2 * hz), [this] { end_conversion(); });
}

void Adc::cancel_conversion() {
  conversion_event_.cancel();
  sequence_active_ = false;
  remaining_ = 0;
  channel_ = -1;
  corrupted_ = false;
}

// What drives `channel` at `cycle`. The internal channels see their source
// only while it is switched on; the reference's buffer needs its start-up
// time first.
SampleAndHold::Source Adc::source_of(int channel, std::uint64_t cycle) {
  SampleAndHold::Source s{0.0, inputs_.resistance(channel), AnalogInputs::has_pin(channel)};
  const std::uint32_t ccr = regs_[kCcr];
  switch (channel) {
    case AnalogInputs::kTemperatureInput:
      if (ccr & kTsen) s.volts = inputs_.sampled_voltage(channel, cycle);
      break;
    case AnalogInputs::kVrefintInput: {
      if (!(ccr & kVrefen)) break;
      const std::uint64_t started = std::max(vrefen_at_, enabled_at_) + kVrefintStartupCycles;
      if (cycle < started) {
        report("the internal reference sampled " +
               std::to_string((cycle - std::max(vrefen_at_, enabled_at_)) / kCyclesPerMicrosecond) +
               " us after VREFEN and ADEN; its buffer needs up to 12 us to start, so it reads "
               "low");
        break;
      }
      s.volts = inputs_.sampled_voltage(channel, cycle);
      break;
    }
    case AnalogInputs::kVbatInput:
      if (ccr & kVbaten) s.volts = inputs_.sampled_voltage(channel, cycle);
      break;
    default: s.volts = inputs_.sampled_voltage(channel, cycle);
  }
  return s;
}

void Adc::end_conversion() {
  const int ch = channel_;
  const std::uint32_t cfgr1 = regs_[kCfgr1];
  std::uint32_t& isr = regs_[kIsr];
  const unsigned bits = of_resolution(kResolutionBits, kRes.of(cfgr1));
  const double held =
      sample_hold_.sample(ch, source_of(ch, sample_at_), sampling_from_, sample_at_);
  std::uint32_t code12 = AnalogInputs::code_of(held, inputs_.vdda());
  // As silicon may after too long a pause: here the low eight bits come out inverted.
  if (corrupted_) code12 ^= 0xFFu;
  corrupted_ = false;
  last_activity_ = ctx_.now();
  // A lower resolution keeps the top bits of the 12-bit code.
  const std::uint32_t result = code12 >> (12 - bits);
  // The watchdogs compare the result on the 12-bit scale.
  const std::uint32_t scaled = result << (12 - bits);
  auto outside = [scaled](std::uint32_t tr) { return scaled < kLt.of(tr) || scaled > kHt.of(tr); };
  if ((cfgr1 & kAwd1en) &&
      (!(cfgr1 & kAwd1sgl) || kAwd1ch.of(cfgr1) == static_cast<std::uint32_t>(ch)) &&
      outside(regs_[kTr1])) {
    isr |= kAwd1;
  }
  if (((regs_[kAwd2cr] >> ch) & 1u) && outside(regs_[kTr2])) isr |= kAwd2;
  if (((regs_[kAwd3cr] >> ch) & 1u) && outside(regs_[kTr3])) isr |= kAwd3;

  std::uint32_t data = result;
  // Left-aligned: in the top bits of the half-word, a 6-bit result in the top of its byte.
  if (cfgr1 & kAlign)
    data = kRes.of(cfgr1) == Resolution::Bits6 ? result << 2 : result << (16 - bits);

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
    if (kExten.of(cfgr1) == TriggerEdge::Software) regs_[kCr] &= ~kAdstart;
  } else {
    start_conversion(ctx_.now());
  }

  if (request && (cfgr1 & kDmaen) && dma_request_) dma_request_();
  update_irq();
}

}  // namespace g0lab::sim

// ADC1 and its common register CCR: the converter of the sampling chain.
//
// Time is modelled at the level the firmware can observe: the regulator's
// start-up, calibration, enabling, the channel-configuration handshake (CCRDY),
// each conversion (sampling time plus successive approximation, in ADC clock
// cycles) and the stop request. A conversion is one scheduled event: its result
// is computed at the end of the conversion from the analog value at the end of
// its sampling phase. EOSMP is raised with EOC (no firmware of ours uses it).
//
// Not modelled, and reported when a sequence is started with them: continuous
// mode (CONT), discontinuous mode (DISCEN), the sequencer's fully configurable
// mode (CHSELRMOD = 1), oversampling (OVSE), the falling-edge hardware trigger.
// WAIT and AUTOFF are stored only. In one-shot DMA mode (DMACFG = 0) the chip
// stops requesting after the DMA's last transfer; here every result requests.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/analog.hpp"
#include "sim/context.hpp"
#include "sim/event.hpp"
#include "sim/register_mapped.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

class Adc : public RegisterMapped<Adc> {
 public:
  // Register offsets (CCR is the common register, inside the same region).
  static constexpr std::uint32_t kIsr = 0x00, kIer = 0x04, kCr = 0x08, kCfgr1 = 0x0C, kCfgr2 = 0x10,
                                 kSmpr = 0x14, kTr1 = 0x20, kTr2 = 0x24, kChselr = 0x28,
                                 kTr3 = 0x2C, kDr = 0x40, kAwd2cr = 0xA0, kAwd3cr = 0xA4,
                                 kCalfact = 0xB4, kCcr = 0x308;

  // ISR / IER bits.
  static constexpr std::uint32_t kAdrdy = 1u << 0, kEosmp = 1u << 1, kEoc = 1u << 2, kEos = 1u << 3,
                                 kOvr = 1u << 4, kAwd1 = 1u << 7, kAwd2 = 1u << 8, kAwd3 = 1u << 9,
                                 kEocal = 1u << 11, kCcrdy = 1u << 13;
  // CR bits.
  static constexpr std::uint32_t kAden = 1u << 0, kAddis = 1u << 1, kAdstart = 1u << 2,
                                 kAdstp = 1u << 4, kAdvregen = 1u << 28, kAdcal = 1u << 31;
  // CFGR1 bits and fields (RES 4:3, EXTSEL 8:6, EXTEN 11:10, AWD1CH 30:26).
  static constexpr std::uint32_t kDmaen = 1u << 0, kScandir = 1u << 2, kAlign = 1u << 5,
                                 kOvrmod = 1u << 12, kCont = 1u << 13, kDiscen = 1u << 16,
                                 kChselrmod = 1u << 21, kAwd1sgl = 1u << 22, kAwd1en = 1u << 23;
  static constexpr unsigned kResShift = 3, kExtselShift = 6, kExtenShift = 10, kAwd1chShift = 26;
  static constexpr std::uint32_t kExtenRising = 1u << kExtenShift;
  // CFGR2: OVSE 0, OVSR 4:2, OVSS 8:5, TOVS 9, LFTRIG 29, CKMODE 31:30.
  static constexpr std::uint32_t kOvse = 1u << 0;
  static constexpr unsigned kCkmodeShift = 30;
  // SMPR: SMP1 2:0, SMP2 6:4, SMPSEL0..18 at 8..26 (1: the channel samples for SMP2).
  static constexpr unsigned kSmp2Shift = 4, kSmpselShift = 8;
  // TR1..TR3: the low threshold LT 11:0, the high threshold HT from bit 16.
  static constexpr unsigned kTrHighShift = 16;
  // CCR: PRESC 21:18, VREFEN 22, TSEN 23, VBATEN 24.
  static constexpr unsigned kPrescShift = 18;
  static constexpr std::uint32_t kVrefen = 1u << 22, kTsen = 1u << 23, kVbaten = 1u << 24;

  // Delays, in ADC clock cycles unless named otherwise.
  static constexpr std::uint64_t kRegulatorStartupCycles =
      20 * kCyclesPerSecond / 1'000'000;  // 20 us
  static constexpr std::uint64_t kCalibrationClocks = 82;
  static constexpr std::uint64_t kEnableClocks = 4;
  static constexpr std::uint64_t kDisableClocks = 4;
  static constexpr std::uint64_t kStopClocks = 3;
  static constexpr std::uint64_t kChannelConfigApbClocks = 3;  // CHSELR write -> CCRDY
  // CALFACT after a calibration (on a real chip the factor differs from one device to the next).
  static constexpr std::uint32_t kCalibrationFactor = 0x40;

  Adc(SimContext& ctx, AnalogInputs& inputs);

  std::string_view name() const override { return "ADC1"; }
  void reset() override;

  // A rising edge of TIM1 TRGO2 (hardware trigger 0).
  void on_trgo2_rising();
  // Called once per conversion result while DMAEN = 1 (the board routes it
  // through DMAMUX1).
  void set_dma_request(std::function<void()> request) { dma_request_ = std::move(request); }

  // The ADC clock as selected now (CKMODE, CCR.PRESC), in hertz.
  std::uint64_t adc_clock_hz() const;
  // Reference cycles one conversion of `channel` takes with the current SMPR,
  // RES and clock.
  std::uint64_t conversion_cycles(int channel) const;
  bool converting() const { return sequence_active_; }

 private:
  static RegisterFile<Adc>::Table register_table();
  void cr_written(const RegisterWrite& w);
  void switch_regulator(bool on);
  void calibrate();
  void enable();
  void disable();
  void start_conversions();
  void stop_conversions();
  bool cfgr1_guard(const RegisterWrite& w);
  void cfgr1_written(const RegisterWrite& w);
  bool cfgr2_guard(const RegisterWrite& w);
  bool chselr_guard(const RegisterWrite& w);
  std::uint32_t chselr_writable_now() const;
  void chselr_written(const RegisterWrite& w);
  bool ccr_guard(const RegisterWrite& w);
  bool regulator_ready() const;
  void start_channel_config();
  void start_sequence(std::uint64_t at);
  void start_conversion(std::uint64_t at);
  void end_conversion();
  std::uint16_t sample(int channel, std::uint64_t cycle);
  std::uint64_t adc_ticks(std::uint64_t clocks) const;
  void cancel_conversion();
  void update_irq();

  SimContext& ctx_;
  AnalogInputs& inputs_;
  std::function<void()> dma_request_;

  std::uint64_t regulator_ready_at_ = 0;
  std::uint64_t ready_at_ = 0;   // when the enabled converter can start converting
  bool config_pending_ = false;  // CHSELR / SCANDIR / CHSELRMOD written, CCRDY not yet set
  bool chselr_pending_ = false;  // the pending configuration came from a CHSELR write
  bool sequence_active_ = false;
  std::uint32_t remaining_ = 0;  // channels of the sequence not yet converted
  int channel_ = -1;             // the channel being converted
  std::uint64_t sample_at_ = 0;  // end of its sampling phase
  bool line_ = false;

  Event conversion_event_{ctx_.scheduler};
  Event ready_event_{ctx_.scheduler};
  Event disable_event_{ctx_.scheduler};
  Event stop_event_{ctx_.scheduler};
  Event calibration_event_{ctx_.scheduler};
  Event config_event_{ctx_.scheduler};
};

}  // namespace g0lab::sim

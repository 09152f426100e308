// ADC1 and its common register CCR: the converter of the sampling chain.
//
// Time is modelled at the level the firmware can observe: the regulator's
// start-up, calibration, enabling and disabling, the channel-configuration
// handshake (CCRDY), the latency from a trigger to the start of sampling,
// each conversion (sampling time plus successive approximation, in ADC clock
// cycles) and the stop request. A conversion is one scheduled event; its
// result comes from the sample-and-hold (sim/sample_hold.hpp), which settles
// through the input's source resistance during the sampling phase, starting
// from the previous conversion's charge. EOSMP is raised with EOC (no firmware
// of ours uses it).
//
// The converter is as strict as the datasheet and the reference manual: each
// broken rule is a fault of the firmware (reported through the context), and
// the write or command concerned does what the chip does, or nothing where
// the chip's behaviour is undefined. The rules: the converter clock within
// 0.14..35 MHz; ADEN set only with every other CR bit at 0, and cleared by
// the converter only (through ADDIS); a conversion started only once ADRDY
// has risen and after software waited for CCRDY since the last channel
// configuration; no more than 100 us of idle time before a conversion unless
// LFTRIG is set (the result after such a pause comes out wrong); the internal
// reference sampled only once its buffer has started; and the fields each
// written only in the states the manual allows, reserved bits kept at 0.
// Three errata of the chip are part of it: a CFGR1 write while the converter
// is enabled resets RES, a CFGR2 write then resets CKMODE (both reported),
// and with 1.5 or 3.5 cycles the first conversion of a sequence samples one
// cycle longer.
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
#include "sim/sample_hold.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

class Adc final : public RegisterMapped<Adc> {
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
  // CFGR1 bits and fields.
  static constexpr std::uint32_t kDmaen = 1u << 0, kDmacfg = 1u << 1, kScandir = 1u << 2,
                                 kAlign = 1u << 5, kOvrmod = 1u << 12, kCont = 1u << 13,
                                 kWait = 1u << 14, kAutoff = 1u << 15, kDiscen = 1u << 16,
                                 kChselrmod = 1u << 21, kAwd1sgl = 1u << 22, kAwd1en = 1u << 23;
  enum class Resolution : std::uint32_t { Bits12 = 0, Bits10 = 1, Bits8 = 2, Bits6 = 3 };
  static constexpr Field<Resolution> kRes{3, 2};
  // The hardware trigger (EXTSEL: TRG0..TRG7) and the edge it starts on.
  enum class HardwareTrigger : std::uint32_t { Tim1Trgo2 = 0, Tim3Trgo = 3 };
  static constexpr Field<HardwareTrigger> kExtsel{6, 3};
  enum class TriggerEdge : std::uint32_t { Software = 0, Rising = 1, Falling = 2, Both = 3 };
  static constexpr Field<TriggerEdge> kExten{10, 2};
  static constexpr Field<> kAwd1ch{26, 5};  // the input watchdog 1 watches with AWD1SGL
  // CFGR2: oversampling (OVSE, OVSR, OVSS, TOVS: not modelled), LFTRIG, the clock.
  static constexpr std::uint32_t kOvse = 1u << 0, kTovs = 1u << 9, kLftrig = 1u << 29;
  static constexpr Field<> kOvsr{2, 3}, kOvss{5, 4};
  enum class ClockMode : std::uint32_t {
    Asynchronous = 0,  // the kernel clock RCC selects, divided by CCR PRESC
    PclkDiv2 = 1,
    PclkDiv4 = 2,
    Pclk = 3,
  };
  static constexpr Field<ClockMode> kCkmode{30, 2};
  // SMPR: two sampling-time codes; a channel whose SMPSEL bit is set samples for SMP2.
  static constexpr Field<> kSmp1{0, 3}, kSmp2{4, 3}, kSmpsel{8, 19};
  static constexpr std::uint32_t smpsel(int channel) {
    return 1u << (kSmpsel.pos + static_cast<unsigned>(channel));
  }
  // TR1..TR3: the low and the high threshold.
  static constexpr Field<> kLt{0, 12}, kHt{16, 12};
  // CHSELR (with CHSELRMOD = 0), AWD2CR, AWD3CR: one bit an input, 0..18.
  static constexpr Field<> kChannels{0, 19};
  static constexpr Field<> kCalfactField{0, 7};
  // CCR: the asynchronous clock's divider, the internal channels' switches.
  static constexpr Field<> kPresc{18, 4};
  static constexpr std::uint32_t kVrefen = 1u << 22, kTsen = 1u << 23, kVbaten = 1u << 24;

  // Delays, in ADC clock cycles unless named otherwise.
  static constexpr std::uint64_t kRegulatorStartupCycles =
      20 * kCyclesPerSecond / 1'000'000;  // 20 us
  static constexpr std::uint64_t kCalibrationClocks = 82;
  // ADEN to ADRDY: the power-up time, two conversion cycles (2 x 14 clocks).
  static constexpr std::uint64_t kEnableClocks = 28;
  static constexpr std::uint64_t kDisableClocks = 4;
  static constexpr std::uint64_t kStopClocks = 3;
  // After a calibration or a disable, ADEN waits this long.
  static constexpr std::uint64_t kQuietClocks = 2;
  // LFTRIG: every trigger first rearms the converter.
  static constexpr std::uint64_t kRearmClocks = 2;
  static constexpr std::uint64_t kChannelConfigApbClocks = 3;  // CHSELR write -> CCRDY
  // The longest idle time before a conversion without LFTRIG.
  static constexpr std::uint64_t kMaxIdleCycles = 100 * kCyclesPerSecond / 1'000'000;  // 100 us
  // The internal reference's buffer starts within 12 us of VREFEN and ADEN.
  static constexpr std::uint64_t kVrefintStartupCycles = 12 * kCyclesPerSecond / 1'000'000;
  // The converter clock's range (voltage range 1).
  static constexpr std::uint64_t kMinClockHz = 140'000, kMaxClockHz = 35'000'000;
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
  // Reference cycles from a trigger to the start of sampling (CKMODE, LFTRIG).
  std::uint64_t trigger_latency_cycles() const;
  // Reference cycles one conversion of `channel` takes with the current SMPR,
  // RES and clock (the sampling phase and the approximation, no latency).
  std::uint64_t conversion_cycles(int channel) const;
  bool converting() const { return sequence_active_; }
  const SampleAndHold& sample_hold() const { return sample_hold_; }

 private:
  static RegisterFile<Adc>::Table register_table();
  // Register hooks: the rules for each register (the states a field may be
  // written in), then the side effects.
  void isr_read(unsigned copy);
  void cr_written(const RegisterWrite& w);
  bool cfgr1_guard(const RegisterWrite& w);
  void cfgr1_written(const RegisterWrite& w);
  bool cfgr2_guard(const RegisterWrite& w);
  void cfgr2_written(const RegisterWrite& w);
  bool smpr_guard(const RegisterWrite& w);
  bool chselr_guard(const RegisterWrite& w);
  std::uint32_t chselr_writable_now() const;
  void chselr_written(const RegisterWrite& w);
  bool calfact_guard(const RegisterWrite& w);
  bool ccr_guard(const RegisterWrite& w);
  void ccr_written(const RegisterWrite& w);
  bool fully_disabled() const;
  void report(const std::string& what) const;

  // CR commands.
  void switch_regulator(bool on);
  void calibrate();
  void enable();
  void disable();
  void start_conversions();
  void stop_conversions();
  bool regulator_ready() const;
  bool clock_in_range();

  // Conversions.
  void start_channel_config();
  void start_sequence(std::uint64_t trigger_at);
  void start_conversion(std::uint64_t at);
  void end_conversion();
  SampleAndHold::Source source_of(int channel, std::uint64_t cycle);
  // A conversion of `channel`: its sampling phase, and the sampling with the
  // approximation, in half ADC clock cycles.
  struct ConversionHalves {
    std::uint64_t sampling;
    std::uint64_t total;
  };
  ConversionHalves conversion_half_cycles(int channel, bool first_of_sequence) const;
  std::uint64_t adc_ticks(std::uint64_t clocks) const;
  void cancel_conversion();
  void update_irq();

  SimContext& ctx_;
  AnalogInputs& inputs_;
  std::function<void()> dma_request_;
  SampleAndHold sample_hold_;

  std::uint64_t regulator_ready_at_ = 0;
  std::uint64_t ready_at_ = 0;       // when the enabled converter can start converting
  std::uint64_t enabled_at_ = 0;     // when ADEN was last set
  std::uint64_t quiet_until_ = 0;    // ADEN not before (after a calibration or a disable)
  std::uint64_t last_activity_ = 0;  // ADRDY, or the end of the last conversion
  std::uint64_t vrefen_at_ = 0;      // when VREFEN was last set
  bool clock_checked_ = false;       // the clock was checked since ADEN
  bool config_pending_ = false;      // CHSELR / SCANDIR / CHSELRMOD written, CCRDY not yet set
  bool chselr_pending_ = false;      // the pending configuration came from a CHSELR write
  bool config_acknowledged_ = true;  // software has read CCRDY since the last configuration
  bool sequence_active_ = false;
  bool first_of_sequence_ = false;
  bool corrupted_ = false;           // this conversion follows too long a pause
  std::uint32_t remaining_ = 0;      // channels of the sequence not yet converted
  int channel_ = -1;                 // the channel being converted
  std::uint64_t sampling_from_ = 0;  // its sampling phase
  std::uint64_t sample_at_ = 0;
  bool line_ = false;

  Event conversion_event_{ctx_.scheduler};
  Event ready_event_{ctx_.scheduler};
  Event disable_event_{ctx_.scheduler};
  Event stop_event_{ctx_.scheduler};
  Event calibration_event_{ctx_.scheduler};
  Event config_event_{ctx_.scheduler};
};

}  // namespace g0lab::sim

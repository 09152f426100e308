// TIM1, TIM2, TIM3 and TIM17: one model of the timer IP, in four register sets.
//
// The counter is computed from time, not ticked: while it counts the timer
// clock it remembers (count, prescaler count, tick) at its last re-anchoring and
// derives CNT on demand. Only the next event that matters is scheduled: the next
// counter wrap (an update event, or the roll-over of a counter above ARR), and
// the next compare match when an interrupt or trigger output needs it. Pins
// reconstruct output waveforms from OutputWave snapshots instead of one event
// per edge.
//
// Modelled: upcounting with PSC/ARR/CCR1 preload, UG/UDIS/URS/OPM, UIF and the
// channel flags (rc_w0), TRGO/TRGO2 on reset/enable/update/compare pulse and
// TRGO as the OC1REF level, external clock mode 1 and gated mode from an ITR
// input, compare channel 1 (flag; OC1REF in frozen, match, toggle, forced and
// PWM 1/2 modes, on the output pin and on TRGO), input capture channel 1 from
// TI1 with the digital filter and input prescaler. Not modelled (reported as a
// fault): down/centre-aligned counting, the other slave modes, the repetition
// counter, TRGO from OC2REF..OC4REF.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "sim/context.hpp"
#include "sim/event.hpp"
#include "sim/register_mapped.hpp"

namespace g0lab::sim {

enum class TimerKind { Tim1, Tim2, Tim3, Tim17 };
// What sets the four timers apart (counter width, which registers and
// fields they have, their interrupt lines): a table in timer.cpp.
struct TimerVariant;

// Where a counter stood at one tick of its clock: from there, the clock and
// the prescaler's ratio, its count at any later tick follows.
struct CounterAnchor {
  std::uint64_t tick = 0;             // in ticks of the timer clock
  std::uint64_t count = 0;            // the counter
  std::uint64_t prescaler_count = 0;  // clocks since its last increment (0 .. ratio - 1)
  bool operator==(const CounterAnchor&) const = default;
};

// The level of a timer's channel-1 pin output as a function of time, for one
// configuration: a value snapshot that stays valid after the timer changes.
struct OutputWave {
  bool counting = false;              // the counter advances on the timer clock
  bool pwm = false;                   // level follows the counter (else `constant`)
  bool constant = false;              // the level when not following the counter
  bool high_below = true;             // pwm: output level while counter < ccr
  std::uint64_t hz = 0;               // timer clock
  CounterAnchor anchor;               // where the counter stood
  std::uint64_t prescaler_ratio = 1;  // PSC + 1, the active value
  std::uint64_t arr = 0;              // active auto-reload
  std::uint64_t max = 0;              // counter width mask
  std::uint64_t ccr = 0;              // active compare value

  bool level_at(std::uint64_t cycle) const;
  // The first cycle > `after` at which the level changes, if it ever does.
  std::optional<std::uint64_t> next_edge(std::uint64_t after) const;
  bool operator==(const OutputWave&) const = default;

  // Counter value after `m` increments from the anchor.
  std::uint64_t seq(std::uint64_t m) const;
  bool level_of(std::uint64_t v) const { return pwm ? ((v < ccr) == high_below) : constant; }
};

// Reference cycles <-> ticks of a clock of `hz` (tick k happens at the first
// reference cycle at or after k / hz).
std::uint64_t ticks_at(std::uint64_t cycle, std::uint64_t hz);
std::uint64_t cycle_of_tick(std::uint64_t tick, std::uint64_t hz);

class Timer final : public RegisterMapped<Timer> {
 public:
  // Register offsets.
  static constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10,
                                 kEgr = 0x14, kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20,
                                 kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34,
                                 kCcr2 = 0x38, kCcr3 = 0x3C, kCcr4 = 0x40, kBdtr = 0x44,
                                 kDcr = 0x48, kDmar = 0x4C, kOr1 = 0x50, kCcmr3 = 0x54,
                                 kCcr5 = 0x58, kCcr6 = 0x5C, kAf1 = 0x60, kAf2 = 0x64,
                                 kTisel = 0x68;
  // CR1 bits and fields.
  static constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3,
                                 kDir = 1u << 4, kArpe = 1u << 7, kUifremap = 1u << 11;
  static constexpr Field<> kCms{5, 2};  // centre-aligned modes (not modelled)
  // The clock of the digital filters: t_DTS is 2^CKD timer clocks (11 is reserved).
  static constexpr Field<> kCkd{8, 2};
  static constexpr std::uint32_t kLongestCkd = 2;

  // CR2: what the trigger output TRGO carries (MMS), and on TIM1 the second
  // trigger output TRGO2 (MMS2, whose first eight encodings are MMS's).
  enum class MasterMode : std::uint32_t {
    Reset = 0,         // a pulse at UG
    Enable = 1,        // a pulse when CEN is set
    Update = 2,        // a pulse at every update event
    ComparePulse = 3,  // a pulse at every channel-1 compare match or capture
    Oc1ref = 4,        // the level of OC1REF
    Oc2ref = 5,        // OC2REF .. OC4REF: not modelled
  };
  static constexpr Field<MasterMode> kMms{4, 3}, kMms2{20, 4};

  // SMCR: the slave-mode controller. SMS[3] sits at bit 16, TS[4:3] at 21:20.
  enum class SlaveMode : std::uint32_t {
    Disabled = 0,
    Gated = 5,           // counts while the trigger input is high
    ExternalClock1 = 7,  // counts the trigger input's rising edges
  };
  static constexpr SplitField<SlaveMode> kSms{{0, 3}, {16, 1}};
  // The trigger input: ITR0..ITR3, then the channel and external inputs (not modelled).
  static constexpr SplitField<> kTs{{4, 3}, {20, 2}};
  static constexpr unsigned kInternalTriggers = 4;
  static constexpr std::uint32_t kEce = 1u << 14;

  // SR flags. DIER enables each interrupt at its flag's bit; EGR generates
  // each event at its flag's bit.
  static constexpr std::uint32_t kUif = 1u << 0, kCc1if = 1u << 1, kCc2if = 1u << 2,
                                 kCc3if = 1u << 3, kCc4if = 1u << 4, kComif = 1u << 5,
                                 kTif = 1u << 6, kBif = 1u << 7, kCc1of = 1u << 9;
  static constexpr std::uint32_t kUie = 1u << 0, kCc1ie = 1u << 1;
  static constexpr std::uint32_t kDierDmaRequests = 0x7F00;  // UDE, CC1DE..CC4DE, COMDE, TDE
  static constexpr std::uint32_t kUg = 1u << 0, kCc1g = 1u << 1, kCc2g = 1u << 2, kCc3g = 1u << 3,
                                 kCc4g = 1u << 4, kTg = 1u << 6;

  // CCMR1, channel 1: CC1S selects output or input; as an output OC1PE and
  // OC1M (OC1M[3] at bit 16), as an input IC1PSC and IC1F.
  enum class Channel1Mode : std::uint32_t {
    Output = 0,
    InputTi1 = 1,  // captures TI1
    InputTi2 = 2,  // TI2 and TRC: not modelled
    InputTrc = 3,
  };
  static constexpr Field<Channel1Mode> kCc1s{0, 2};
  static constexpr std::uint32_t kOc1pe = 1u << 3;
  enum class OutputCompareMode : std::uint32_t {
    Frozen = 0,
    ActiveOnMatch = 1,
    InactiveOnMatch = 2,
    Toggle = 3,
    ForcedInactive = 4,
    ForcedActive = 5,
    Pwm1 = 6,  // active while the counter is below CCR1
    Pwm2 = 7,  // inactive while the counter is below CCR1
  };
  static constexpr SplitField<OutputCompareMode> kOc1m{{4, 3}, {16, 1}};
  // The input prescaler (a capture every 2^IC1PSC edges) and the input filter.
  static constexpr Field<> kIc1psc{2, 2}, kIc1f{4, 4};

  // CCER, channel 1.
  static constexpr std::uint32_t kCc1e = 1u << 0, kCc1p = 1u << 1, kCc1np = 1u << 3;
  // BDTR: the main output enable.
  static constexpr std::uint32_t kMoe = 1u << 15;
  // CNT: the copy of UIF in bit 31 (16-bit counters, with UIFREMAP).
  static constexpr std::uint32_t kUifcpy = 1u << 31;

  Timer(SimContext& ctx, TimerKind kind);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::string_view name() const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t peek(std::uint32_t offset) override;
  void reset() override;
  // While it counts its own clock, the counter moves at every tick and the
  // flags are set at wraps and matches no event needs to mark.
  bool changes_unprompted(std::uint32_t offset) const override;

  TimerKind kind() const { return kind_; }

  // Trigger outputs: one call per pulse.
  void set_trgo_listener(std::function<void()> fn) { trgo_ = std::move(fn); }
  void set_trgo2_listener(std::function<void()> fn) { trgo2_ = std::move(fn); }
  // A rising edge on internal trigger input ITRn; counts in external clock
  // mode 1 (SMCR SMS = 0111) when TS selects ITRn. The board wires TIM1's TRGO
  // to TIM3's ITR0: no G0 table of the ITR connections was found (the
  // assignment is unverified), but the sample counter relies on exactly that.
  void itr_pulse(int itr);
  // The level of internal trigger input ITRn; gates the counter in gated mode
  // (SMCR SMS = 0101) when TS selects ITRn. The board wires TIM3's TRGO to
  // TIM1's ITR2 (like ITR0 above, an unverified assignment the firmware's
  // sample-clock gate relies on).
  void set_itr_level(int itr, bool high);
  // TRGO as a level (CR2 MMS = 100, OC1REF): called whenever it changes.
  void set_trgo_level_listener(std::function<void(bool)> fn) {
    trgo_level_listener_ = std::move(fn);
  }
  bool oc1ref() const { return oc1ref_; }
  // The level on timer input TI1 (the channel-1 pin), changing now.
  void set_ti1_level(bool high);
  // The timer clock changed (RCC): re-base the counter on the new clock.
  void clock_changed();

  // Channel-1 output (after CC1E, CC1P and MOE). The timer schedules no event
  // per output edge; whoever follows the output (Pins) asks for the next edge.
  OutputWave waveform() const;
  bool output_level_at(std::uint64_t cycle) const { return waveform().level_at(cycle); }
  std::optional<std::uint64_t> next_output_edge(std::uint64_t after) const {
    return waveform().next_edge(after);
  }
  bool channel1_is_input() const { return kCc1s.of(regs_[kCcmr1]) != Channel1Mode::Output; }
  // Called whenever something changes the output waveform.
  void set_output_change_listener(std::function<void()> fn) { output_changed_ = std::move(fn); }

 private:
  static RegisterFile<Timer>::Table register_table(TimerKind kind);
  bool cr1_guard(const RegisterWrite& w);
  void cr1_written(const RegisterWrite& w);
  void cr2_written(const RegisterWrite& w);
  void smcr_written(const RegisterWrite& w);
  void dier_written(const RegisterWrite& w);
  void egr_written(const RegisterWrite& w);
  void ccmr1_written(const RegisterWrite& w);
  void ccer_written(const RegisterWrite& w);
  std::uint32_t cnt_value(unsigned) const;
  void cnt_written(const RegisterWrite& w);
  void arr_written(const RegisterWrite& w);
  void rcr_written(const RegisterWrite& w);
  bool ccr1_guard(const RegisterWrite& w);
  void ccr1_written(const RegisterWrite& w);
  void ccr1_read(unsigned);

  bool counting_internal() const;
  bool ext_clock_mode() const;
  bool gate_open() const;
  MasterMode mms() const { return kMms.of(regs_[kCr2]); }
  MasterMode mms2() const { return kMms2.of(regs_[kCr2]); }
  OutputCompareMode oc1m() const { return kOc1m.of(regs_[kCcmr1]); }
  SlaveMode sms() const;
  // The internal trigger input (0..3) SMCR TS selects, or -1 for another input.
  int selected_itr() const;
  std::uint64_t now_tick() const;
  // The counter's last value before it wraps: ARR, or its full width while above ARR.
  std::uint64_t top() const { return anchor_.count <= arr_active_ ? arr_active_ : max_; }
  std::uint64_t wrap_tick() const;
  // The tick of the counter's `m`-th increment from the anchor.
  std::uint64_t inc_tick(std::uint64_t m) const {
    return anchor_.tick + (prescaler_ratio_ - anchor_.prescaler_count) + (m - 1) * prescaler_ratio_;
  }
  std::uint64_t count_now() const;
  // The counter at timer-clock tick `tick` (not before the anchor), while it counts.
  std::uint64_t count_at(std::uint64_t tick) const;
  // Counter increments in `ticks` of the timer clock. The prescaler's ratio
  // is most often 1 (or another power of two): a shift instead of a 64-bit
  // division, which is most of a counter read's cost.
  std::uint64_t increments(std::uint64_t ticks) const {
    return prescaler_shift_ >= 0 ? ticks >> prescaler_shift_ : ticks / prescaler_ratio_;
  }
  void set_prescaler_ratio(std::uint64_t ratio) {
    prescaler_ratio_ = ratio;
    prescaler_shift_ = std::has_single_bit(ratio) ? std::countr_zero(ratio) : -1;
  }

  void sync();
  void anchor_now();
  void wrap(std::uint64_t tick);
  void update_event(bool from_ug);
  void compare_match(bool from_comparator = true);
  void update_oc1ref(bool at_match);
  void report_trgo_level();
  void count_one();
  bool wraps_unobserved() const;
  void reschedule();
  void on_event();
  void update_irq();
  void trgo_pulse(MasterMode mode);
  void notify_output();
  void ti1_recognised();
  void check_clock_erratum();
  void capture();
  std::uint64_t filter_delay_ticks(std::uint64_t tick) const;

  SimContext& ctx_;
  TimerKind kind_;
  const TimerVariant& variant_;
  std::uint64_t max_;  // counter width mask

  // The registers (regs_) hold the preload values of PSC, ARR and CCR1;
  // these are the active (shadow) values.
  std::uint64_t prescaler_ratio_ = 1;  // PSC + 1
  std::uint64_t arr_active_ = 0, ccr1_active_ = 0;
  int prescaler_shift_ = 0;  // log2 of the ratio when it is a power of two, else -1

  // The counter at its last re-anchoring, on the timer clock of `clock_hz_`
  // (the current state while it does not count the clock).
  std::uint64_t clock_hz_ = 0;
  CounterAnchor anchor_;
  std::uint64_t last_cnt_ = 0;  // counter value at the last compare check

  Event event_{ctx_.scheduler};  // the next wrap or compare match that matters

  bool ti1_raw_ = false, ti1_filtered_ = false;
  Event filter_event_{ctx_.scheduler};  // the input filter accepting a change of TI1
  unsigned ic_events_ = 0;              // input prescaler count

  bool irq_level_ = false, cc_irq_level_ = false;

  bool itr_level_[4] = {};
  bool in_sync_ = false;     // a wrap in progress re-anchors the counter itself
  bool oc1ref_ = false;      // channel 1's reference level
  bool trgo_level_ = false;  // the TRGO level last reported

  std::function<void()> trgo_, trgo2_, output_changed_;
  std::function<void(bool)> trgo_level_listener_;
};

}  // namespace g0lab::sim

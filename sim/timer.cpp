#include "sim/timer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

// What sets the four timers apart.
struct TimerVariant {
  const char* name;
  std::uint32_t counter_mask;  // the width of CNT, ARR and the CCRx
  // CR1 DIR and CMS (down and centre-aligned counting, not modelled).
  bool counts_down;
  // SMCR, CCMR2, CCR2..CCR4, OR1: the slave-mode controller and four channels.
  bool slave_controller;
  // RCR and BDTR: the repetition counter, and BDTR's MOE gating the outputs.
  bool break_dead_time;
  // CCMR3, CCR5, CCR6, AF2 and the second trigger output TRGO2 (CR2 MMS2).
  bool advanced;
  // The bits the registers whose fields differ between the timers store.
  struct {
    std::uint32_t cr1, cr2, smcr, dier, sr, ccmr, ccer, bdtr, rcr;
  } writable;
  // The fields of the registers that store no bit of their own (EGR), or
  // whose fields differ between the timers and are not modelled (OR1, AF1,
  // AF2, TISEL): every other bit is reserved.
  struct {
    std::uint32_t egr, or1, af1, af2, tisel;
  } fields;
  // AF1 and AF2 at reset: TIM1's break inputs are enabled (BKINE, BK2INE).
  std::uint32_t af_reset;
  int irq;  // the update line (TIM1: break, update, trigger, commutation)
  // TIM1's capture/compare line; without one the capture/compare flags drive `irq`.
  int cc_irq;
};

namespace {

constexpr int kNoLine = -1;

using T = Timer;
// The bits the timers store besides the fields the model reads, register by
// register (names in the order of the bits).
// CR1 of the timers that count down and centre-aligned, and of TIM17.
constexpr std::uint32_t kCr1Fields = T::kCen | T::kUdis | T::kUrs | T::kOpm | T::kDir |
                                     T::kCms.mask() | T::kArpe | T::kCkd.mask() | T::kUifremap;
constexpr std::uint32_t kCr1UpOnly = kCr1Fields & ~(T::kDir | T::kCms.mask());
// CR2: TIM1's CCPC, CCUS, CCDS, TI1S, OIS1..OIS4, OIS5, OIS6; TIM2's CCDS,
// TI1S; TIM17's CCPC, CCUS, CCDS, OIS1, OIS1N.
constexpr std::uint32_t kTim1Cr2Stored = 0x00057F8D, kTim2Cr2Stored = 0x88, kTim17Cr2Stored = 0x30D;
// SMCR: OCCS, MSM, ETF, ETPS, ETP.
constexpr std::uint32_t kSmcrStored = 0xBF88;
constexpr std::uint32_t kSmcrFields = T::kSms.mask() | T::kTs.mask() | T::kEce | kSmcrStored;
// CCMR1 channel 1, as an output: CC1S, OC1FE, OC1PE, OC1M and OC1CE (as an
// input IC1PSC and IC1F share OC1FE..OC1CE's bits); channel 2 the same a byte
// higher (OC2M[3] at 24).
constexpr std::uint32_t kOc1fe = 1u << 2, kOc1ce = 1u << 7;
constexpr std::uint32_t kCcmrChannel1 =
    T::kCc1s.mask() | kOc1fe | T::kOc1pe | T::kOc1m.mask() | kOc1ce;
constexpr std::uint32_t kCcmrChannels1And2 = kCcmrChannel1 | (kCcmrChannel1 << 8);

constexpr TimerVariant kTim1{
    .name = "TIM1",
    .counter_mask = 0xFFFF,
    .counts_down = true,
    .slave_controller = true,
    .break_dead_time = true,
    .advanced = true,
    .writable = {.cr1 = kCr1Fields,
                 .cr2 = T::kMms.mask() | T::kMms2.mask() | kTim1Cr2Stored,
                 .smcr = kSmcrFields,
                 .dier = 0x7FFF,
                 .sr = 0x33FFF,
                 .ccmr = kCcmrChannels1And2,
                 // CC1E..CC4P and CC4NP (15), CC5E/CC5P, CC6E/CC6P: channel 4
                 // has no complementary output, so no CC4NE (14).
                 .ccer = 0x0033BFFF,
                 .bdtr = 0x3FFFFFFF,
                 .rcr = 0xFFFF},
    // EGR UG..B2G; OR1 OCREF_CLR; AF1 BKINE, BKCMP1E/2E, BKINP, BKCMP1P/2P,
    // ETRSEL 17:14; AF2 the same for break 2 without ETRSEL; TISEL TI1SEL
    // .. TI4SEL, four bits each at 3:0, 11:8, 19:16, 27:24.
    .fields = {.egr = 0x1FF, .or1 = 0x3, .af1 = 0x0003CE07, .af2 = 0x00000E07, .tisel = 0x0F0F0F0F},
    .af_reset = 1,
    .irq = board_map::irq::kTim1BrkUpTrgCom,
    .cc_irq = board_map::irq::kTim1Cc,
};
constexpr TimerVariant kTim2{
    .name = "TIM2",
    .counter_mask = 0xFFFFFFFF,
    .counts_down = true,
    .slave_controller = true,
    .break_dead_time = false,
    .advanced = false,
    .writable = {.cr1 = kCr1Fields,
                 .cr2 = T::kMms.mask() | kTim2Cr2Stored,
                 .smcr = kSmcrFields,
                 .dier = 0x5F5F,
                 .sr = 0x1E5F,
                 .ccmr = kCcmrChannels1And2,
                 .ccer = 0xBBBB,
                 .bdtr = 0,
                 .rcr = 0},
    // EGR UG, CC1G..CC4G, TG; OR1 OCREF_CLR; AF1 ETRSEL 17:14; no AF2;
    // TISEL TI1SEL 3:0, TI2SEL 11:8.
    .fields = {.egr = 0x5F, .or1 = 0x3, .af1 = 0x0003C000, .af2 = 0, .tisel = 0x0F0F},
    .af_reset = 0,
    .irq = board_map::irq::kTim2,
    .cc_irq = kNoLine,
};
// TIM3 is TIM2 with a 16-bit counter.
constexpr TimerVariant kTim3{
    .name = "TIM3",
    .counter_mask = 0xFFFF,
    .counts_down = kTim2.counts_down,
    .slave_controller = kTim2.slave_controller,
    .break_dead_time = kTim2.break_dead_time,
    .advanced = kTim2.advanced,
    .writable = kTim2.writable,
    .fields = kTim2.fields,
    .af_reset = kTim2.af_reset,
    .irq = board_map::irq::kTim3,
    .cc_irq = kNoLine,
};
constexpr TimerVariant kTim17{
    .name = "TIM17",
    .counter_mask = 0xFFFF,
    .counts_down = false,
    .slave_controller = false,
    .break_dead_time = true,
    .advanced = false,
    .writable = {.cr1 = kCr1UpOnly,
                 .cr2 = kTim17Cr2Stored,
                 .smcr = 0,
                 .dier = 0x22E3,
                 .sr = 0x2E3,
                 .ccmr = kCcmrChannel1,
                 .ccer = 0x000F,
                 // DTG .. BKF 19:16, BKDSRM 26, BKBID 28: one break input,
                 // none of break 2's bits (BK2F, BK2E, BK2P, BK2DSRM, BK2BID).
                 .bdtr = 0x140FFFFF,
                 .rcr = 0xFF},
    // EGR UG, CC1G, COMG, TG, BG; no OR1; AF1 BKINE, BKCMP1E/2E, BKINP,
    // BKCMP1P/2P; no AF2; TISEL TI1SEL 3:0.
    .fields = {.egr = 0xE3, .or1 = 0, .af1 = 0x00000E07, .af2 = 0, .tisel = 0xF},
    .af_reset = 0,
    .irq = board_map::irq::kTim17,
    .cc_irq = kNoLine,
};

constexpr const TimerVariant& variant_of(TimerKind k) {
  switch (k) {
    case TimerKind::Tim1: return kTim1;
    case TimerKind::Tim2: return kTim2;
    case TimerKind::Tim3: return kTim3;
    case TimerKind::Tim17: break;
  }
  return kTim17;
}

// With a capture/compare line of its own, the update line carries the
// update, commutation, trigger and break flags, the other line channels 1..4.
constexpr std::uint32_t kUpdateLineFlags = Timer::kUif | Timer::kComif | Timer::kTif | Timer::kBif;
constexpr std::uint32_t kCcLineFlags =
    Timer::kCc1if | Timer::kCc2if | Timer::kCc3if | Timer::kCc4if;
// The flags that DIER's interrupt enables gate (DIER 7:0 against SR 7:0).
constexpr std::uint32_t kInterruptFlags = 0xFF;

// Counter value `m` increments after `cnt0`: up to ARR (or, from above ARR, up
// to the counter's full width) and from 0 in laps of ARR + 1 counts.
std::uint64_t advance(std::uint64_t cnt0, std::uint64_t m, std::uint64_t arr, std::uint64_t max) {
  const std::uint64_t top = cnt0 <= arr ? arr : max;
  const std::uint64_t lead = top - cnt0;
  if (m <= lead) return cnt0 + m;
  return (m - lead - 1) % (arr + 1);
}

// A trigger output that pulses once a period: at the update, or at the compare match.
constexpr bool pulses_every_period(Timer::MasterMode m) {
  return m == Timer::MasterMode::Update || m == Timer::MasterMode::ComparePulse;
}

// The modes in which OC1REF changes at a compare match (and only there).
constexpr bool is_match_mode(Timer::OutputCompareMode m) {
  return m == Timer::OutputCompareMode::ActiveOnMatch ||
         m == Timer::OutputCompareMode::InactiveOnMatch || m == Timer::OutputCompareMode::Toggle;
}

// IC1F = 0000: the input is sampled at the timer clock, unfiltered.
constexpr std::uint32_t kNoInputFilter = 0;

}  // namespace

std::uint64_t ticks_at(std::uint64_t cycle, std::uint64_t hz) {
  if (hz == kCyclesPerSecond) return cycle;
  if (hz == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(cycle) * hz / kCyclesPerSecond);
}

std::uint64_t cycle_of_tick(std::uint64_t tick, std::uint64_t hz) {
  if (hz == kCyclesPerSecond) return tick;
  if (hz == 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(tick) * kCyclesPerSecond + hz - 1) / hz);
}

// ---------------------------------------------------------------- OutputWave

std::uint64_t OutputWave::seq(std::uint64_t m) const { return advance(anchor.count, m, arr, max); }

bool OutputWave::level_at(std::uint64_t cycle) const {
  if (!pwm) return constant;
  if (!counting || hz == 0) return level_of(anchor.count);
  std::uint64_t tick = ticks_at(cycle, hz);
  if (tick < anchor.tick) tick = anchor.tick;
  return level_of(seq((anchor.prescaler_count + (tick - anchor.tick)) / prescaler_ratio));
}

std::optional<std::uint64_t> OutputWave::next_edge(std::uint64_t after) const {
  if (!counting || !pwm || hz == 0) return std::nullopt;
  const std::uint64_t p = prescaler_ratio, cnt0 = anchor.count;
  const std::uint64_t first =
      anchor.tick + (p - anchor.prescaler_count);  // tick of the first increment
  const std::uint64_t kmin = ticks_at(after, hz) + 1;
  std::uint64_t m = 1;
  if (kmin > first) m = 1 + (kmin - first + p - 1) / p;

  const std::uint64_t top = cnt0 <= arr ? arr : max;
  const std::uint64_t lead = top - cnt0;
  // The first increment index >= ms at which the counter becomes v.
  const auto find = [&](std::uint64_t v, std::uint64_t ms) -> std::optional<std::uint64_t> {
    if (ms <= lead && v >= cnt0 + ms && v <= top) return v - cnt0;
    if (v > arr) return std::nullopt;
    const std::uint64_t from = std::max(ms, lead + 1);
    const std::uint64_t lap = arr + 1;
    const std::uint64_t at = (from - lead - 1) % lap;
    return from + (v + lap - at) % lap;
  };
  // The level can only change where the counter becomes CCR1 or 0; a few
  // candidates cover the first lap and one whole steady lap.
  for (int i = 0; i < 8; ++i) {
    const auto a = find(ccr, m);
    const auto b = find(0, m);
    std::optional<std::uint64_t> c = a;
    if (!c || (b && *b < *c)) c = b;
    if (!c) return std::nullopt;
    if (level_of(seq(*c)) != level_of(seq(*c - 1))) return cycle_of_tick(first + (*c - 1) * p, hz);
    m = *c + 1;
  }
  return std::nullopt;
}

// --------------------------------------------------------------------- Timer

RegisterFile<Timer>::Table Timer::register_table(TimerKind kind) {
  static constexpr auto table = [](const TimerVariant& v) {
    const std::uint32_t width = v.counter_mask;
    // The registers a write to which may change the channel-1 output are `observed`.
    return std::array<Register<Timer>, 27>{{
        {.offset = kCr1,
         .name = "CR1",
         .writable = v.writable.cr1,
         .reserved = ~v.writable.cr1,
         .observed = true,
         .guard = &Timer::cr1_guard,
         .written = &Timer::cr1_written},
        {.offset = kCr2,
         .name = "CR2",
         .writable = v.writable.cr2,
         .reserved = ~v.writable.cr2,
         .written = &Timer::cr2_written},
        {.offset = kSmcr,
         .name = "SMCR",
         .writable = v.writable.smcr,
         .reserved = ~v.writable.smcr,
         .observed = true,
         .absent = !v.slave_controller,
         .written = &Timer::smcr_written},
        {.offset = kDier,
         .name = "DIER",
         .writable = v.writable.dier,
         .reserved = ~v.writable.dier,
         .interrupt = true,
         .written = &Timer::dier_written},
        // The flags are set by the timer and cleared by writing 0 (rc_w0).
        {.offset = kSr,
         .name = "SR",
         .reserved = ~v.writable.sr,
         .clear_on_0 = v.writable.sr,
         .interrupt = true},
        {.offset = kEgr,
         .name = "EGR",
         .reserved = ~v.fields.egr,
         .write_only = true,
         .interrupt = true,
         .observed = true,
         .written = &Timer::egr_written},
        {.offset = kCcmr1,
         .name = "CCMR1",
         .writable = v.writable.ccmr,
         .reserved = ~v.writable.ccmr,
         .observed = true,
         .written = &Timer::ccmr1_written},
        {.offset = kCcmr2,
         .name = "CCMR2",
         .writable = v.writable.ccmr,
         .reserved = ~v.writable.ccmr,
         .absent = !v.slave_controller},
        {.offset = kCcer,
         .name = "CCER",
         .writable = v.writable.ccer,
         .reserved = ~v.writable.ccer,
         .observed = true,
         .written = &Timer::ccer_written},
        // The counter is computed from time, not stored. On the 16-bit
        // counters bit 31 is the read-only UIF copy.
        {.offset = kCnt,
         .name = "CNT",
         .reserved = ~width & ~kUifcpy,
         .observed = true,
         .value = &Timer::cnt_value,
         .written = &Timer::cnt_written},
        // Preloaded: takes effect at the next update event.
        {.offset = kPsc,
         .name = "PSC",
         .writable = 0xFFFF,
         .reserved = 0xFFFF0000,
         .observed = true},
        // ARR resets to all ones of its width, as the reference manual gives it
        // (one register-description source says 0). The firmware relies on
        // this: TIM3 as sample counter wraps at 0xFFFF and the meter uses
        // TIM2's full 32-bit range.
        {.offset = kArr,
         .name = "ARR",
         .reset = width,
         .writable = width,
         .reserved = ~width,
         .observed = true,
         .written = &Timer::arr_written},
        {.offset = kRcr,
         .name = "RCR",
         .writable = v.writable.rcr,
         .reserved = ~v.writable.rcr,
         .absent = !v.break_dead_time,
         .written = &Timer::rcr_written},
        // Read-only while channel 1 captures; reading the captured value acknowledges it.
        {.offset = kCcr1,
         .name = "CCR1",
         .writable = width,
         .reserved = ~width,
         .observed = true,
         .was_read = &Timer::ccr1_read,
         .guard = &Timer::ccr1_guard,
         .written = &Timer::ccr1_written},
        {.offset = kCcr2,
         .name = "CCR2",
         .writable = width,
         .reserved = ~width,
         .absent = !v.slave_controller},
        {.offset = kCcr3,
         .name = "CCR3",
         .writable = width,
         .reserved = ~width,
         .absent = !v.slave_controller},
        {.offset = kCcr4,
         .name = "CCR4",
         .writable = width,
         .reserved = ~width,
         .absent = !v.slave_controller},
        {.offset = kBdtr,
         .name = "BDTR",
         .writable = v.writable.bdtr,
         .reserved = ~v.writable.bdtr,
         .observed = true,
         .absent = !v.break_dead_time},
        {.offset = kDcr, .name = "DCR", .writable = 0x1F1F, .reserved = ~0x1F1Fu},
        {.offset = kDmar, .name = "DMAR", .write_only = true},
        {.offset = kOr1,
         .name = "OR1",
         .writable = v.fields.or1,
         .reserved = ~v.fields.or1,
         .absent = !v.slave_controller},
        // OC5FE .. OC6CE and OC5M[3] (16), OC6M[3] (24): channels 5 and 6
        // are outputs only, with no CC5S/CC6S (1:0, 9:8).
        {.offset = kCcmr3,
         .name = "CCMR3",
         .writable = 0x0101FCFC,
         .reserved = ~0x0101FCFCu,
         .absent = !v.advanced},
        // CCR5 15:0 and the group bits GC5C1..GC5C3 (31:29).
        {.offset = kCcr5,
         .name = "CCR5",
         .writable = 0xE000FFFF,
         .reserved = ~0xE000FFFFu,
         .absent = !v.advanced},
        {.offset = kCcr6,
         .name = "CCR6",
         .writable = 0xFFFF,
         .reserved = 0xFFFF0000,
         .absent = !v.advanced},
        {.offset = kAf1,
         .name = "AF1",
         .reset = v.af_reset,
         .writable = v.fields.af1,
         .reserved = ~v.fields.af1},
        {.offset = kAf2,
         .name = "AF2",
         .reset = v.af_reset,
         .writable = v.fields.af2,
         .reserved = ~v.fields.af2,
         .absent = !v.advanced},
        {.offset = kTisel,
         .name = "TISEL",
         .writable = v.fields.tisel,
         .reserved = ~v.fields.tisel},
    }};
  };
  static constexpr auto kTim1Registers = table(kTim1), kTim2Registers = table(kTim2),
                        kTim3Registers = table(kTim3), kTim17Registers = table(kTim17);
  switch (kind) {
    case TimerKind::Tim1: return kTim1Registers;
    case TimerKind::Tim2: return kTim2Registers;
    case TimerKind::Tim3: return kTim3Registers;
    case TimerKind::Tim17: break;
  }
  return kTim17Registers;
}

Timer::Timer(SimContext& ctx, TimerKind kind)
    : RegisterMapped(register_table(kind), Unlisted::ReadsZero, &Timer::update_irq),
      ctx_(ctx),
      kind_(kind),
      variant_(variant_of(kind)),
      max_(variant_.counter_mask) {
  set_fault_reporter(ctx_.fault);
  reset();
}

std::string_view Timer::name() const { return variant_.name; }

void Timer::reset() {
  event_.cancel();
  filter_event_.cancel();
  regs_.reset();
  set_prescaler_ratio(1);
  arr_active_ = max_;
  ccr1_active_ = 0;
  clock_hz_ = ctx_.clocks.timer_clock_hz();
  anchor_.tick = now_tick();
  anchor_.count = anchor_.prescaler_count = last_cnt_ = 0;
  ti1_filtered_ = ti1_raw_;
  ic_events_ = 0;
  oc1ref_ = false;
  update_irq();
  report_trgo_level();
  notify_output();
}

// These few (and sms(), selected_itr() under them) are asked at every
// access of a timer and at every catch-up: inline, so the compiler folds them
// into sync() and count_now() instead of calling out each time.
inline Timer::SlaveMode Timer::sms() const { return kSms.of(regs_[kSmcr]); }
inline int Timer::selected_itr() const {
  const std::uint32_t ts = kTs.of(regs_[kSmcr]);
  return ts < kInternalTriggers ? static_cast<int>(ts) : -1;
}
inline bool Timer::ext_clock_mode() const {
  return variant_.slave_controller && sms() == SlaveMode::ExternalClock1;
}
// Gated mode: the counter counts while the selected trigger input is high
// (and CEN is set); it stops, keeping its value, while the input is low.
inline bool Timer::gate_open() const {
  if (!variant_.slave_controller || sms() != SlaveMode::Gated) return true;
  const int itr = selected_itr();
  return itr < 0 || itr_level_[itr];
}
// The counter is also blocked while the active auto-reload value is 0: it
// holds its value and makes no events.
inline bool Timer::counting_internal() const {
  return (regs_[kCr1] & kCen) && !ext_clock_mode() && gate_open() && arr_active_ != 0;
}
inline std::uint64_t Timer::now_tick() const { return ticks_at(ctx_.now(), clock_hz_); }

std::uint64_t Timer::wrap_tick() const { return inc_tick(top() - anchor_.count + 1); }

std::uint64_t Timer::count_now() const {
  return counting_internal() ? count_at(now_tick()) : anchor_.count;
}

std::uint64_t Timer::count_at(std::uint64_t tick) const {
  const std::uint64_t from_anchor = std::max(tick, anchor_.tick) - anchor_.tick;
  return advance(anchor_.count, increments(anchor_.prescaler_count + from_anchor), arr_active_,
                 max_);
}

// Brings the model up to now: every counter wrap that is due (each an update
// event unless it is the roll-over of a counter above ARR), and the compare
// flag when the counter passed CCR1. Everything it does is what the chip did
// at those instants, so calling it more often changes nothing.
void Timer::sync() {
  if (clock_hz_ == 0 || !counting_internal()) return;
  const std::uint64_t tnow = now_tick();
  const bool oc = !channel1_is_input();
  for (;;) {
    const std::uint64_t wt = wrap_tick();
    if (wt > tnow) break;
    in_sync_ = true;
    if (oc && last_cnt_ < ccr1_active_ && ccr1_active_ <= top()) compare_match();
    wrap(wt);
    in_sync_ = false;
    // One-pulse mode, or a gate closed by what the update drove (TRGO to a
    // timer whose OC1REF gates this one), stopped it at the wrap.
    if (!counting_internal()) return;
    // The whole periods still due would each repeat this one exactly (the
    // counter is at 0 with no prescaler phase): all but the last are passed
    // at once, so a fast timer costs no more than a slow one.
    if (wraps_unobserved()) {
      const std::uint64_t period = prescaler_ratio_ * (arr_active_ + 1);
      const std::uint64_t next = anchor_.tick + period;
      if (next <= tnow) anchor_.tick += (tnow - next) / period * period;
    }
  }
  // Still counting (checked after the last wrap): count_now() without
  // asking again, at every read of the timer.
  const std::uint64_t c = count_at(tnow);
  if (oc && last_cnt_ < ccr1_active_ && ccr1_active_ <= c) compare_match();
  last_cnt_ = c;
  if (ctx_.clocks.timer_clock_hz() != clock_hz_) {
    // The clock changed since the last look (clock_changed() pins the instant).
    anchor_now();
    notify_output();
  }
}

// Re-anchors the counter at now (after sync()), on the current timer clock.
void Timer::anchor_now() {
  if (counting_internal() && clock_hz_ != 0) {
    const std::uint64_t tick = std::max(now_tick(), anchor_.tick);
    const std::uint64_t total = anchor_.prescaler_count + (tick - anchor_.tick);
    const std::uint64_t m = increments(total);
    anchor_.count = advance(anchor_.count, m, arr_active_, max_);
    anchor_.prescaler_count = total - m * prescaler_ratio_;
  }
  clock_hz_ = ctx_.clocks.timer_clock_hz();
  anchor_.tick = now_tick();
}

void Timer::clock_changed() {
  sync();
  anchor_now();
  reschedule();
  notify_output();
  check_clock_erratum();
}

// On some revisions of the chip TIM16 and TIM17 count SYSCLK instead of the
// timer clock (an erratum). It shows only where the two differ (an AHB
// prescaler, or an APB prescaler with the AHB one dividing): the simulated
// TIM17 counts the timer clock, as a chip without the erratum does, so
// running it there is reported.
void Timer::check_clock_erratum() {
  if (kind_ != TimerKind::Tim17 || !(regs_[kCr1] & kCen)) return;
  if (ctx_.clocks.sysclk_hz() == ctx_.clocks.timer_clock_hz()) return;
  ctx_.fault(std::string(name()) +
             " counts while the timer clock differs from SYSCLK: some revisions of the chip "
             "clock TIM16/TIM17 from SYSCLK then (erratum); keep the AHB and APB prescalers at 1");
}

void Timer::wrap(std::uint64_t tick) {
  const bool overflow = anchor_.count <= arr_active_;
  anchor_.tick = tick;
  anchor_.count = anchor_.prescaler_count = last_cnt_ = 0;
  if (overflow && !(regs_[kCr1] & kUdis)) update_event(false);
  if (!channel1_is_input() && ccr1_active_ == 0) compare_match();
  update_oc1ref(false);
}

void Timer::update_event(bool from_ug) {
  bool changed = false;
  if (regs_[kPsc] + 1u != prescaler_ratio_) {
    set_prescaler_ratio(regs_[kPsc] + 1u);
    changed = true;
  }
  if ((regs_[kCr1] & kArpe) && arr_active_ != regs_[kArr]) {
    arr_active_ = regs_[kArr];
    changed = true;
  }
  if (!channel1_is_input() && (regs_[kCcmr1] & kOc1pe) && ccr1_active_ != regs_[kCcr1]) {
    ccr1_active_ = regs_[kCcr1];
    changed = true;
  }
  if (!(from_ug && (regs_[kCr1] & kUrs))) {
    regs_[kSr] |= kUif;
    update_irq();
  }
  const MasterMode mms = this->mms();
  if (trgo_ && (mms == MasterMode::Update || (mms == MasterMode::Reset && from_ug))) trgo_();
  if (variant_.advanced) {
    const MasterMode mms2 = this->mms2();
    if (trgo2_ && (mms2 == MasterMode::Update || (mms2 == MasterMode::Reset && from_ug))) trgo2_();
  }
  if (!from_ug && (regs_[kCr1] & kOpm)) {
    regs_[kCr1] &= ~kCen;
    changed = true;
  }
  if (changed) notify_output();
}

// A compare match of channel 1 (or the software compare event CC1G, which
// sets the flag but is no match for the reference level).
void Timer::compare_match(bool from_comparator) {
  regs_[kSr] |= kCc1if;
  update_irq();
  trgo_pulse(MasterMode::ComparePulse);
  if (from_comparator) update_oc1ref(true);
}

// OC1REF by output-compare mode: the match modes change it only at a match,
// the forced modes at once, the PWM modes follow the counter.
void Timer::update_oc1ref(bool at_match) {
  if (channel1_is_input()) return;
  bool ref = oc1ref_;
  const std::uint64_t cnt = counting_internal() ? count_now() : anchor_.count;
  switch (oc1m()) {
    case OutputCompareMode::ActiveOnMatch:
      if (at_match) ref = true;
      break;
    case OutputCompareMode::InactiveOnMatch:
      if (at_match) ref = false;
      break;
    case OutputCompareMode::Toggle:
      if (at_match) ref = !ref;
      break;
    case OutputCompareMode::ForcedInactive: ref = false; break;
    case OutputCompareMode::ForcedActive: ref = true; break;
    case OutputCompareMode::Pwm1: ref = cnt < ccr1_active_; break;
    case OutputCompareMode::Pwm2: ref = cnt >= ccr1_active_; break;
    case OutputCompareMode::Frozen: break;  // keeps its level
  }
  if (ref == oc1ref_) return;
  oc1ref_ = ref;
  report_trgo_level();
  notify_output();
}

void Timer::report_trgo_level() {
  const bool level = mms() == MasterMode::Oc1ref && oc1ref_;
  if (level == trgo_level_) return;
  trgo_level_ = level;
  if (trgo_level_listener_) trgo_level_listener_(level);
}

// A pulse on the trigger outputs whose mode is `mode` (an enable or a compare pulse).
void Timer::trgo_pulse(MasterMode mode) {
  if (trgo_ && mms() == mode) trgo_();
  if (variant_.advanced && trgo2_ && mms2() == mode) trgo2_();
}

// One increment from the slave-mode controller (external clock mode 1).
void Timer::count_one() {
  if (++anchor_.prescaler_count < prescaler_ratio_) return;
  anchor_.prescaler_count = 0;
  if (anchor_.count == arr_active_) {
    anchor_.count = 0;
    if (!(regs_[kCr1] & kUdis)) update_event(false);
  } else {
    anchor_.count = (anchor_.count + 1) & max_;
  }
  last_cnt_ = anchor_.count;
  if (!channel1_is_input() && anchor_.count == ccr1_active_) compare_match();
  update_oc1ref(false);
}

void Timer::itr_pulse(int itr) {
  if (!(regs_[kCr1] & kCen) || !ext_clock_mode() || selected_itr() != itr) return;
  if (arr_active_ == 0) return;  // blocked
  count_one();
}

void Timer::set_itr_level(int itr, bool high) {
  if (itr < 0 || itr > 3 || itr_level_[itr] == high) return;
  const bool was_open = gate_open();
  const bool ours = variant_.slave_controller && sms() == SlaveMode::Gated && selected_itr() == itr;
  // Up to now the counter ran (or stood) under the old level. Inside a wrap
  // the counter is already anchored at that wrap.
  if (ours && !in_sync_) {
    sync();
    anchor_now();
  }
  itr_level_[itr] = high;
  if (!ours || gate_open() == was_open) return;
  regs_[kSr] |= kTif;  // gated mode flags both edges of the trigger input
  update_irq();
  if (in_sync_) return;
  anchor_now();
  reschedule();
  notify_output();
}

// Whether a wrap of the counter from now on changes nothing outside the
// timer's flags (which sync() computes whenever they are looked at): no
// update interrupt to raise, no preload to transfer (the output would
// change), no one-pulse stop, no trigger output on the update or the
// compare, no TRGO following OC1REF, no toggling reference. Then no event is
// planned per period.
bool Timer::wraps_unobserved() const {
  const std::uint32_t cr1 = regs_[kCr1];
  if (cr1 & kOpm) return false;
  const bool output = !channel1_is_input();
  if (!(cr1 & kUdis)) {
    if ((regs_[kDier] & kUie) && !(regs_[kSr] & kUif)) return false;
    if (prescaler_ratio_ != regs_[kPsc] + 1u) return false;
    if ((cr1 & kArpe) && arr_active_ != regs_[kArr]) return false;
    if (output && (regs_[kCcmr1] & kOc1pe) && ccr1_active_ != regs_[kCcr1]) return false;
  }
  const MasterMode mms = this->mms();
  if (mms == MasterMode::Oc1ref || (trgo_ && pulses_every_period(mms))) return false;
  if (variant_.advanced && trgo2_ && pulses_every_period(mms2())) return false;
  if (output && is_match_mode(oc1m())) return false;
  return true;
}

void Timer::reschedule() {
  if (!counting_internal() || clock_hz_ == 0) {
    event_.cancel();
    return;
  }
  std::uint64_t tick = wrap_tick();
  const MasterMode mms = this->mms();
  // A match matters to whoever sees the flag, a compare pulse, or OC1REF
  // (the match modes on the pin, OC1REF on TRGO).
  const bool compare_needed = (regs_[kDier] & kCc1ie) ||
                              (trgo_ && mms == MasterMode::ComparePulse) ||
                              mms == MasterMode::Oc1ref || is_match_mode(oc1m()) ||
                              (variant_.advanced && trgo2_ && mms2() == MasterMode::ComparePulse);
  const bool compare_due = compare_needed && !channel1_is_input() && ccr1_active_ > last_cnt_ &&
                           ccr1_active_ > anchor_.count && ccr1_active_ <= top();
  if (compare_due) {
    tick = std::min(tick, inc_tick(ccr1_active_ - anchor_.count));
  } else if (!compare_needed && wraps_unobserved()) {
    event_.cancel();  // the wraps are computed when the counter or the flags are read
    return;
  }
  const std::uint64_t cycle = cycle_of_tick(tick, clock_hz_);
  if (event_.armed() && event_.cycle() == cycle) return;
  event_.arm_at(cycle, [this] { on_event(); });
}

void Timer::on_event() {
  sync();
  reschedule();
}

void Timer::update_irq() {
  const std::uint32_t active = regs_[kSr] & regs_[kDier] & kInterruptFlags;
  bool main = active != 0;
  if (variant_.cc_irq != kNoLine) {
    main = (active & kUpdateLineFlags) != 0;
    const bool cc = (active & kCcLineFlags) != 0;
    if (cc != cc_irq_level_) {
      cc_irq_level_ = cc;
      ctx_.nvic.set_level(variant_.cc_irq, cc);
    }
  }
  if (main != irq_level_) {
    irq_level_ = main;
    ctx_.nvic.set_level(variant_.irq, main);
  }
}

OutputWave Timer::waveform() const {
  OutputWave w;
  w.counting = counting_internal() && clock_hz_ != 0;
  w.hz = clock_hz_;
  w.anchor = anchor_;
  w.prescaler_ratio = prescaler_ratio_;
  w.arr = arr_active_;
  w.max = max_;
  w.ccr = ccr1_active_;
  const bool enabled = !channel1_is_input() && (regs_[kCcer] & kCc1e) &&
                       (!variant_.break_dead_time || (regs_[kBdtr] & kMoe));
  if (!enabled) return w;  // inactive: low
  const bool inverted = regs_[kCcer] & kCc1p;
  switch (oc1m()) {
    case OutputCompareMode::Pwm1:
      w.pwm = true;
      w.high_below = !inverted;
      break;
    case OutputCompareMode::Pwm2:
      w.pwm = true;
      w.high_below = inverted;
      break;
    default: w.constant = oc1ref_ != inverted; break;  // forced, frozen, match modes
  }
  return w;
}

void Timer::notify_output() {
  if (output_changed_) output_changed_();
}

// ------------------------------------------------------------ input capture

// When the digital filter recognises a change of TI1 seen at `tick`: the new
// level must be seen on N consecutive samples at f_SAMPLING (CKD = 00 makes
// f_DTS the timer clock).
std::uint64_t Timer::filter_delay_ticks(std::uint64_t tick) const {
  struct Filter {
    std::uint64_t div_dts;  // 0: sampled at the timer clock itself
    std::uint64_t n;
  };
  static constexpr Filter kTable[16] = {{0, 0},  {0, 2},  {0, 4},  {0, 8}, {2, 6},  {2, 8},
                                        {4, 6},  {4, 8},  {8, 6},  {8, 8}, {16, 5}, {16, 6},
                                        {16, 8}, {32, 5}, {32, 6}, {32, 8}};
  const Filter f = kTable[kIc1f.of(regs_[kCcmr1])];
  if (f.n == 0) return tick;
  // CKD 11 is reserved: taken as the longest, t_DTS = 4 timer clocks.
  const unsigned dts_shift = std::min(kCkd.of(regs_[kCr1]), kLongestCkd);
  // The sampling period d is a power of two: every edge of a filtered input
  // comes here, so by shifts rather than a 64-bit division.
  const unsigned d_shift =
      f.div_dts == 0 ? 0u : static_cast<unsigned>(std::countr_zero(f.div_dts)) + dts_shift;
  const std::uint64_t d = std::uint64_t{1} << d_shift;
  const std::uint64_t first = ((tick >> d_shift) + 1) << d_shift;  // first sample after the change
  return first + (f.n - 1) * d;
}

void Timer::set_ti1_level(bool high) {
  if (high == ti1_raw_) return;
  ti1_raw_ = high;
  // Back to the filtered level before the filter accepted the change: the
  // pulse was too short and is suppressed.
  filter_event_.cancel();
  if (ti1_raw_ == ti1_filtered_) return;
  if (!channel1_is_input() || kIc1f.of(regs_[kCcmr1]) == kNoInputFilter) {
    ti1_recognised();
    return;
  }
  const std::uint64_t hz = ctx_.clocks.timer_clock_hz();
  const std::uint64_t at = filter_delay_ticks(ticks_at(ctx_.now(), hz));
  filter_event_.arm_at(cycle_of_tick(at, hz), [this] { ti1_recognised(); });
}

void Timer::ti1_recognised() {
  ti1_filtered_ = ti1_raw_;
  if (kCc1s.of(regs_[kCcmr1]) != Channel1Mode::InputTi1 || !(regs_[kCcer] & kCc1e)) return;
  const bool p = regs_[kCcer] & kCc1p, np = regs_[kCcer] & kCc1np;
  const bool wanted = (p && np) || (p ? !ti1_filtered_ : ti1_filtered_);
  if (!wanted) return;
  const unsigned every = 1u << kIc1psc.of(regs_[kCcmr1]);  // input prescaler
  if (++ic_events_ < every) return;
  ic_events_ = 0;
  capture();
}

void Timer::capture() {
  sync();
  if (regs_[kSr] & kCc1if) regs_[kSr] |= kCc1of;
  regs_[kCcr1] = count_now();
  regs_[kSr] |= kCc1if;
  update_irq();
  trgo_pulse(MasterMode::ComparePulse);
}

// ------------------------------------------------------------ register access

std::uint32_t Timer::peek(std::uint32_t off) {
  if (regs_.find(off) == nullptr) return 0;
  // Catching up with time only does what the chip did by now; it is not a
  // side effect of the access.
  sync();
  return regs_.peek(*this, off);
}

bool Timer::changes_unprompted(std::uint32_t off) const {
  return (off == kCnt || off == kSr) && counting_internal() && clock_hz_ != 0;
}

std::uint32_t Timer::read(std::uint32_t off) {
  const Register<Timer>* r = regs_.find(off);
  if (r == nullptr) {
    ctx_.fault(std::string(name()) + ": read of offset " + hex32(off) + ", no register there");
    return 0;
  }
  sync();
  return regs_.read(*this, *r, off);
}

void Timer::write(std::uint32_t off, std::uint32_t v) {
  const Register<Timer>* r = regs_.find(off);
  if (r == nullptr) {
    ctx_.fault(std::string(name()) + ": write of offset " + hex32(off) + ", no register there");
    return;
  }
  sync();
  anchor_now();
  const bool output_may_change = regs_.write(*this, *r, off, v);
  reschedule();
  if (output_may_change) notify_output();
}

bool Timer::cr1_guard(const RegisterWrite& w) {
  if (variant_.counts_down && (w.value & (kDir | kCms.mask())))
    ctx_.fault(std::string(name()) +
               ": down or centre-aligned counting (CR1 DIR/CMS) is not modelled");
  return true;
}

void Timer::cr1_written(const RegisterWrite& w) {
  if (!(w.old & kCen) && (w.value & kCen)) {
    trgo_pulse(MasterMode::Enable);
    check_clock_erratum();
  }
}

void Timer::cr2_written(const RegisterWrite&) {
  if (variant_.slave_controller && mms() > MasterMode::Oc1ref)
    ctx_.fault(std::string(name()) +
               ": trigger output from OC2REF..OC4REF (CR2 MMS >= 101) is not modelled");
  report_trgo_level();
  if (variant_.advanced && mms2() > MasterMode::ComparePulse)
    ctx_.fault(std::string(name()) + ": trigger output 2 mode (CR2 MMS2 >= 0100) is not modelled");
}

void Timer::smcr_written(const RegisterWrite&) {
  const std::string who(name());
  const SlaveMode sms = this->sms();
  if (sms != SlaveMode::Disabled && sms != SlaveMode::Gated && sms != SlaveMode::ExternalClock1)
    ctx_.fault(who +
               ": slave mode (SMCR SMS) other than gated and external clock mode 1 is not "
               "modelled");
  if ((sms == SlaveMode::Gated || sms == SlaveMode::ExternalClock1) && selected_itr() < 0)
    ctx_.fault(who + ": a slave mode triggered by other than ITR0..ITR3 is not modelled");
  if (regs_[kSmcr] & kEce) ctx_.fault(who + ": external clock mode 2 (SMCR ECE) is not modelled");
}

void Timer::dier_written(const RegisterWrite&) {
  if (regs_[kDier] & kDierDmaRequests)
    ctx_.fault(std::string(name()) + ": timer DMA requests (DIER UDE/CCxDE/TDE) are not modelled");
}

void Timer::egr_written(const RegisterWrite& w) {
  if (w.value & kUg) {
    anchor_.count = anchor_.prescaler_count = last_cnt_ = 0;
    if (!(regs_[kCr1] & kUdis)) update_event(true);
    update_oc1ref(false);
  }
  if (w.value & kCc1g) {
    if (channel1_is_input())
      capture();
    else
      compare_match(false);
  }
  if (w.value & kTg) regs_[kSr] |= kTif;
  regs_[kSr] |= w.value & (kCc2g | kCc3g | kCc4g) & variant_.writable.sr;
}

void Timer::ccmr1_written(const RegisterWrite& w) {
  const bool was_input = kCc1s.of(w.old) != Channel1Mode::Output;
  const std::uint32_t ccmr1 = regs_[kCcmr1];
  if (channel1_is_input()) {
    if (kCc1s.of(ccmr1) != Channel1Mode::InputTi1)
      ctx_.fault(std::string(name()) +
                 ": capture from TI2 or TRC (CCMR1 CC1S = 10/11) is not modelled");
    if (!was_input) {
      filter_event_.cancel();
      ti1_filtered_ = ti1_raw_;
    }
    ic_events_ = 0;
  } else {
    const OutputCompareMode m = oc1m();
    if (m > OutputCompareMode::Pwm2)
      ctx_.fault(std::string(name()) + ": output compare mode OC1M = " +
                 std::to_string(static_cast<unsigned>(m)) + " is not modelled");
    if (was_input || !(ccmr1 & kOc1pe)) ccr1_active_ = regs_[kCcr1];
    update_oc1ref(false);
  }
}

void Timer::ccer_written(const RegisterWrite&) {
  if (!(regs_[kCcer] & kCc1e)) ic_events_ = 0;  // the input prescaler is reset while CC1E is 0
}

std::uint32_t Timer::cnt_value(unsigned) const {
  std::uint32_t v = static_cast<std::uint32_t>(count_now());
  if (max_ == 0xFFFF && (regs_[kCr1] & kUifremap) && (regs_[kSr] & kUif)) v |= kUifcpy;
  return v;
}

void Timer::cnt_written(const RegisterWrite& w) {
  // The count restarts from the written value; the prescaler keeps its phase.
  anchor_.count = last_cnt_ = w.value & max_;
  update_oc1ref(false);
}

void Timer::arr_written(const RegisterWrite&) {
  if (!(regs_[kCr1] & kArpe)) arr_active_ = regs_[kArr];
}

void Timer::rcr_written(const RegisterWrite&) {
  if (regs_[kRcr] != 0)
    ctx_.fault(std::string(name()) + ": the repetition counter (RCR) is not modelled");
}

bool Timer::ccr1_guard(const RegisterWrite&) { return !channel1_is_input(); }

void Timer::ccr1_written(const RegisterWrite&) {
  if (!(regs_[kCcmr1] & kOc1pe)) ccr1_active_ = regs_[kCcr1];
  update_oc1ref(false);
}

void Timer::ccr1_read(unsigned) {
  if (channel1_is_input() && (regs_[kSr] & kCc1if)) {
    regs_[kSr] &= ~kCc1if;
    update_irq();
  }
}

}  // namespace g0lab::sim

#include "sim/timer.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {

// CR1
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3,
                        kDir = 1u << 4, kCms = 3u << 5, kArpe = 1u << 7, kUifremap = 1u << 11;
// SR / DIER / EGR
constexpr std::uint32_t kUif = 1u << 0, kCc1if = 1u << 1, kTif = 1u << 6, kCc1of = 1u << 9;
constexpr std::uint32_t kCc1ie = 1u << 1;
constexpr std::uint32_t kUg = 1u << 0, kCc1g = 1u << 1, kTg = 1u << 6;
// CCMR1 / CCER / BDTR
constexpr std::uint32_t kOc1pe = 1u << 3;
constexpr std::uint32_t kCc1e = 1u << 0, kCc1p = 1u << 1, kCc1np = 1u << 3;
constexpr std::uint32_t kMoe = 1u << 15;

struct KindInfo {
  const char* name;
  std::uint64_t width;  // counter / ARR / CCR mask
  std::uint32_t cr1, cr2, smcr, dier, sr, ccmr, ccer, bdtr;
  bool general;  // SMCR, CCMR2, CCR2..4, OR1
  bool advanced;  // TIM1 extras
  bool has_bdtr;
  int irq;     // the update (TIM1: break, update, trigger, commutation) line
  int cc_irq;  // TIM1's capture/compare line; -1: the capture/compare flags drive `irq`
};

const KindInfo& info(TimerKind k) {
  static const KindInfo tim1{"TIM1",      0xFFFF,     0x0BFF,  0x00F57FFD, 0x0031FFFF,
                             0x7FFF,      0x33FFF,    0x0101FFFF, 0x0033FFFF, 0x3FFFFFFF,
                             true,        true,       true,    board_map::irq::kTim1BrkUpTrgCom,
                             board_map::irq::kTim1Cc};
  static const KindInfo tim2{"TIM2",      0xFFFFFFFF, 0x0BFF,  0xF8,       0x0031FFFF,
                             0x5F5F,      0x1E5F,     0x0101FFFF, 0xBBBB,  0,
                             true,        false,      false,   board_map::irq::kTim2, -1};
  static const KindInfo tim3{"TIM3",      0xFFFF,     0x0BFF,  0xF8,       0x0031FFFF,
                             0x5F5F,      0x1E5F,     0x0101FFFF, 0xBBBB,  0,
                             true,        false,      false,   board_map::irq::kTim3, -1};
  static const KindInfo tim17{"TIM17",    0xFFFF,     0x0B8F,  0x30D,      0,
                              0x22E3,     0x2E3,      0x000100FF, 0x000F,  0x3FFFFFFF,
                              false,      false,      true,    board_map::irq::kTim17, -1};
  switch (k) {
    case TimerKind::Tim1: return tim1;
    case TimerKind::Tim2: return tim2;
    case TimerKind::Tim3: return tim3;
    case TimerKind::Tim17: break;
  }
  return tim17;
}

// Counter value `m` increments after `cnt0`: up to ARR (or, from above ARR, up
// to the counter's full width) and from 0 in laps of ARR + 1 counts.
std::uint64_t advance(std::uint64_t cnt0, std::uint64_t m, std::uint64_t arr, std::uint64_t max) {
  const std::uint64_t top = cnt0 <= arr ? arr : max;
  const std::uint64_t lead = top - cnt0;
  if (m <= lead) return cnt0 + m;
  return (m - lead - 1) % (arr + 1);
}

unsigned oc1m_of(std::uint32_t ccmr1) { return ((ccmr1 >> 4) & 7u) | (((ccmr1 >> 16) & 1u) << 3); }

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

std::uint64_t OutputWave::seq(std::uint64_t m) const { return advance(cnt0, m, arr, max); }

bool OutputWave::level_at(std::uint64_t cycle) const {
  if (!pwm) return constant;
  if (!counting || hz == 0) return level_of(cnt0);
  std::uint64_t tick = ticks_at(cycle, hz);
  if (tick < t0) tick = t0;
  return level_of(seq((pscc0 + (tick - t0)) / p));
}

std::optional<std::uint64_t> OutputWave::next_edge(std::uint64_t after) const {
  if (!counting || !pwm || hz == 0) return std::nullopt;
  const std::uint64_t first = t0 + (p - pscc0);  // tick of the first increment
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

Timer::Timer(SimContext& ctx, TimerKind kind)
    : ctx_(ctx), kind_(kind), max_(info(kind).width) {
  reset();
}

std::string_view Timer::name() const { return info(kind_).name; }

void Timer::reset() {
  event_.cancel();
  filter_event_.cancel();
  cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccmr1_ = ccmr2_ = ccmr3_ = ccer_ = psc_ = rcr_ = bdtr_ = 0;
  dcr_ = or1_ = tisel_ = 0;
  // TIM1's break inputs are enabled at reset (BKINE, BK2INE).
  af1_ = af2_ = kind_ == TimerKind::Tim1 ? 1u : 0u;
  // ARR resets to all ones of its width, as the reference manual gives it (one
  // register-description source says 0). The firmware relies on this: TIM3 as
  // sample counter wraps at 0xFFFF and the meter uses TIM2's full 32-bit range.
  arr_ = max_;
  std::fill(std::begin(ccr_), std::end(ccr_), 0);
  p_ = 1;
  arr_active_ = max_;
  ccr1_active_ = 0;
  hz_ = ctx_.clocks.timer_clock_hz();
  t0_ = now_tick();
  cnt0_ = pscc0_ = last_cnt_ = 0;
  ti1_filtered_ = ti1_raw_;
  ic_events_ = 0;
  oc1ref_ = false;
  update_irq();
  report_trgo_level();
  notify_output();
}

bool Timer::has_register(std::uint32_t off) const {
  const KindInfo& k = info(kind_);
  switch (off) {
    case kCr1: case kCr2: case kDier: case kSr: case kEgr: case kCcmr1: case kCcer: case kCnt:
    case kPsc: case kArr: case kCcr1: case kDcr: case kDmar: case kAf1: case kTisel:
      return true;
    case kSmcr: case kCcmr2: case kCcr2: case kCcr3: case kCcr4: case kOr1:
      return k.general;
    case kRcr: case kBdtr:
      return k.has_bdtr;
    case kCcmr3: case kCcr5: case kCcr6: case kAf2:
      return k.advanced;
    default:
      return false;
  }
}

unsigned Timer::sms() const { return (smcr_ & 7u) | (((smcr_ >> 16) & 1u) << 3); }
unsigned Timer::ts() const { return ((smcr_ >> 4) & 7u) | (((smcr_ >> 20) & 3u) << 3); }
bool Timer::ext_clock_mode() const { return info(kind_).general && sms() == 7; }
// Gated mode: the counter counts while the selected trigger input is high
// (and CEN is set); it stops, keeping its value, while the input is low.
bool Timer::gate_open() const {
  if (!info(kind_).general || sms() != 5 || ts() > 3) return true;
  return itr_level_[ts()];
}
// The counter is also blocked while the active auto-reload value is 0: it
// holds its value and makes no events.
bool Timer::counting_internal() const {
  return (cr1_ & kCen) && !ext_clock_mode() && gate_open() && arr_active_ != 0;
}
std::uint64_t Timer::now_tick() const { return ticks_at(ctx_.now(), hz_); }

std::uint64_t Timer::wrap_tick() const { return inc_tick(top() - cnt0_ + 1); }

std::uint64_t Timer::count_now() const {
  if (!counting_internal()) return cnt0_;
  const std::uint64_t tick = std::max(now_tick(), t0_);
  return advance(cnt0_, (pscc0_ + (tick - t0_)) / p_, arr_active_, max_);
}

// Brings the model up to now: every counter wrap that is due (each an update
// event unless it is the roll-over of a counter above ARR), and the compare
// flag when the counter passed CCR1. Everything it does is what the chip did
// at those instants, so calling it more often changes nothing.
void Timer::sync() {
  if (!counting_internal() || hz_ == 0) return;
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
  }
  const std::uint64_t c = count_now();
  if (oc && last_cnt_ < ccr1_active_ && ccr1_active_ <= c) compare_match();
  last_cnt_ = c;
  if (ctx_.clocks.timer_clock_hz() != hz_) {
    // The clock changed since the last look (clock_changed() pins the instant).
    anchor_now();
    notify_output();
  }
}

// Re-anchors the counter at now (after sync()), on the current timer clock.
void Timer::anchor_now() {
  if (counting_internal() && hz_ != 0) {
    const std::uint64_t tick = std::max(now_tick(), t0_);
    const std::uint64_t total = pscc0_ + (tick - t0_);
    cnt0_ = advance(cnt0_, total / p_, arr_active_, max_);
    pscc0_ = total % p_;
  }
  hz_ = ctx_.clocks.timer_clock_hz();
  t0_ = now_tick();
}

void Timer::clock_changed() {
  sync();
  anchor_now();
  reschedule();
  notify_output();
}

void Timer::wrap(std::uint64_t tick) {
  const bool overflow = cnt0_ <= arr_active_;
  t0_ = tick;
  cnt0_ = pscc0_ = last_cnt_ = 0;
  if (overflow && !(cr1_ & kUdis)) update_event(false);
  if (!channel1_is_input() && ccr1_active_ == 0) compare_match();
  update_oc1ref(false);
}

void Timer::update_event(bool from_ug) {
  bool changed = false;
  if (psc_ + 1u != p_) {
    p_ = psc_ + 1u;
    changed = true;
  }
  if ((cr1_ & kArpe) && arr_active_ != arr_) {
    arr_active_ = arr_;
    changed = true;
  }
  if (!channel1_is_input() && (ccmr1_ & kOc1pe) && ccr1_active_ != ccr_[0]) {
    ccr1_active_ = ccr_[0];
    changed = true;
  }
  if (!(from_ug && (cr1_ & kUrs))) {
    sr_ |= kUif;
    update_irq();
  }
  const unsigned mms = this->mms();
  if (trgo_ && (mms == 2 || (mms == 0 && from_ug))) trgo_();
  if (kind_ == TimerKind::Tim1) {
    const unsigned mms2 = (cr2_ >> 20) & 0xFu;
    if (trgo2_ && (mms2 == 2 || (mms2 == 0 && from_ug))) trgo2_();
  }
  if (!from_ug && (cr1_ & kOpm)) {
    cr1_ &= ~kCen;
    changed = true;
  }
  if (changed) notify_output();
}

// A compare match of channel 1 (or the software compare event CC1G, which
// sets the flag but is no match for the reference level).
void Timer::compare_match(bool from_comparator) {
  sr_ |= kCc1if;
  update_irq();
  trgo_pulse(3);
  if (from_comparator) update_oc1ref(true);
}

// OC1REF by output-compare mode: the match modes change it only at a match,
// the forced modes at once, the PWM modes follow the counter.
void Timer::update_oc1ref(bool at_match) {
  if (channel1_is_input()) return;
  bool ref = oc1ref_;
  const std::uint64_t cnt = counting_internal() ? count_now() : cnt0_;
  switch (oc1m_of(ccmr1_)) {
    case 1: if (at_match) ref = true; break;    // active on match
    case 2: if (at_match) ref = false; break;   // inactive on match
    case 3: if (at_match) ref = !ref; break;    // toggle
    case 4: ref = false; break;                 // forced inactive
    case 5: ref = true; break;                  // forced active
    case 6: ref = cnt < ccr1_active_; break;    // PWM mode 1
    case 7: ref = cnt >= ccr1_active_; break;   // PWM mode 2
    default: break;                             // frozen: keeps its level
  }
  if (ref == oc1ref_) return;
  oc1ref_ = ref;
  report_trgo_level();
  notify_output();
}

void Timer::report_trgo_level() {
  const bool level = mms() == 4 && oc1ref_;
  if (level == trgo_level_) return;
  trgo_level_ = level;
  if (trgo_level_listener_) trgo_level_listener_(level);
}

// A pulse on the trigger outputs whose mode is `mode_bits` (001 enable, 011 compare pulse).
void Timer::trgo_pulse(unsigned mode_bits) {
  if (trgo_ && mms() == mode_bits) trgo_();
  if (kind_ == TimerKind::Tim1 && trgo2_ && ((cr2_ >> 20) & 0xFu) == mode_bits) trgo2_();
}

// One increment from the slave-mode controller (external clock mode 1).
void Timer::count_one() {
  if (++pscc0_ < p_) return;
  pscc0_ = 0;
  if (cnt0_ == arr_active_) {
    cnt0_ = 0;
    if (!(cr1_ & kUdis)) update_event(false);
  } else {
    cnt0_ = (cnt0_ + 1) & max_;
  }
  last_cnt_ = cnt0_;
  if (!channel1_is_input() && cnt0_ == ccr1_active_) compare_match();
  update_oc1ref(false);
}

void Timer::itr_pulse(int itr) {
  if (!(cr1_ & kCen) || !ext_clock_mode() || ts() != static_cast<unsigned>(itr)) return;
  if (arr_active_ == 0) return;  // blocked
  count_one();
}

void Timer::set_itr_level(int itr, bool high) {
  if (itr < 0 || itr > 3 || itr_level_[itr] == high) return;
  const bool was_open = gate_open();
  const bool ours = info(kind_).general && sms() == 5 && ts() == static_cast<unsigned>(itr);
  // Up to now the counter ran (or stood) under the old level. Inside a wrap
  // the counter is already anchored at that wrap.
  if (ours && !in_sync_) {
    sync();
    anchor_now();
  }
  itr_level_[itr] = high;
  if (!ours || gate_open() == was_open) return;
  sr_ |= kTif;  // gated mode flags both edges of the trigger input
  update_irq();
  if (in_sync_) return;
  anchor_now();
  reschedule();
  notify_output();
}

void Timer::reschedule() {
  if (!counting_internal() || hz_ == 0) {
    event_.cancel();
    return;
  }
  std::uint64_t tick = wrap_tick();
  const unsigned mms = this->mms();
  const unsigned oc1m = oc1m_of(ccmr1_);
  // A match matters to whoever sees the flag, a compare pulse, or OC1REF
  // (the match modes on the pin, OC1REF on TRGO).
  const bool compare_needed =
      (dier_ & kCc1ie) || (trgo_ && mms == 3) || mms == 4 || (oc1m >= 1 && oc1m <= 3) ||
      (kind_ == TimerKind::Tim1 && trgo2_ && ((cr2_ >> 20) & 0xFu) == 3);
  if (compare_needed && !channel1_is_input() && ccr1_active_ > last_cnt_ &&
      ccr1_active_ > cnt0_ && ccr1_active_ <= top()) {
    tick = std::min(tick, inc_tick(ccr1_active_ - cnt0_));
  }
  const std::uint64_t cycle = cycle_of_tick(tick, hz_);
  if (event_.armed() && event_.cycle() == cycle) return;
  event_.arm_at(cycle, [this] { on_event(); });
}

void Timer::on_event() {
  sync();
  reschedule();
}

void Timer::update_irq() {
  const std::uint32_t active = sr_ & dier_ & 0xFFu;
  bool main = active != 0;
  const KindInfo& k = info(kind_);
  if (k.cc_irq >= 0) {
    main = (active & 0xE1u) != 0;  // update, COM, trigger, break
    const bool cc = (active & 0x1Eu) != 0;
    if (cc != cc_irq_level_) {
      cc_irq_level_ = cc;
      ctx_.nvic.set_level(k.cc_irq, cc);
    }
  }
  if (main != irq_level_) {
    irq_level_ = main;
    ctx_.nvic.set_level(k.irq, main);
  }
}

OutputWave Timer::waveform() const {
  OutputWave w;
  w.counting = counting_internal() && hz_ != 0;
  w.hz = hz_;
  w.t0 = t0_;
  w.cnt0 = cnt0_;
  w.pscc0 = pscc0_;
  w.p = p_;
  w.arr = arr_active_;
  w.max = max_;
  w.ccr = ccr1_active_;
  const bool enabled = !channel1_is_input() && (ccer_ & kCc1e) &&
                       (!info(kind_).has_bdtr || (bdtr_ & kMoe));
  if (!enabled) return w;  // inactive: low
  const bool inverted = ccer_ & kCc1p;
  switch (oc1m_of(ccmr1_)) {
    case 6: w.pwm = true; w.high_below = !inverted; break;  // PWM mode 1
    case 7: w.pwm = true; w.high_below = inverted; break;   // PWM mode 2
    default: w.constant = oc1ref_ != inverted; break;       // forced, frozen, match modes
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
  static constexpr Filter kTable[16] = {{0, 0},  {0, 2},  {0, 4},  {0, 8},  {2, 6},  {2, 8},
                                        {4, 6},  {4, 8},  {8, 6},  {8, 8},  {16, 5}, {16, 6},
                                        {16, 8}, {32, 5}, {32, 6}, {32, 8}};
  const Filter f = kTable[(ccmr1_ >> 4) & 0xFu];
  if (f.n == 0) return tick;
  const std::uint64_t dts = std::uint64_t{1} << std::min<std::uint32_t>((cr1_ >> 8) & 3u, 2u);
  const std::uint64_t d = f.div_dts == 0 ? 1 : f.div_dts * dts;
  const std::uint64_t first = (tick / d + 1) * d;  // first sample after the change
  return first + (f.n - 1) * d;
}

void Timer::set_ti1_level(bool high) {
  if (high == ti1_raw_) return;
  ti1_raw_ = high;
  // Back to the filtered level before the filter accepted the change: the
  // pulse was too short and is suppressed.
  filter_event_.cancel();
  if (ti1_raw_ == ti1_filtered_) return;
  if (!channel1_is_input() || ((ccmr1_ >> 4) & 0xFu) == 0) {
    ti1_recognised();
    return;
  }
  const std::uint64_t hz = ctx_.clocks.timer_clock_hz();
  const std::uint64_t at = filter_delay_ticks(ticks_at(ctx_.now(), hz));
  filter_event_.arm_at(cycle_of_tick(at, hz), [this] { ti1_recognised(); });
}

void Timer::ti1_recognised() {
  ti1_filtered_ = ti1_raw_;
  if ((ccmr1_ & 3u) != 1u || !(ccer_ & kCc1e)) return;
  const bool p = ccer_ & kCc1p, np = ccer_ & kCc1np;
  const bool wanted = (p && np) || (p ? !ti1_filtered_ : ti1_filtered_);
  if (!wanted) return;
  const unsigned every = 1u << ((ccmr1_ >> 2) & 3u);  // input prescaler
  if (++ic_events_ < every) return;
  ic_events_ = 0;
  capture();
}

void Timer::capture() {
  sync();
  if (sr_ & kCc1if) sr_ |= kCc1of;
  ccr_[0] = count_now();
  sr_ |= kCc1if;
  update_irq();
  trgo_pulse(3);
}

// ------------------------------------------------------------ register access

void Timer::fault_if_unmodelled_cr1(std::uint32_t v) {
  if (kind_ != TimerKind::Tim17 && (v & (kDir | kCms)))
    ctx_.fault(std::string(name()) + ": down or centre-aligned counting (CR1 DIR/CMS) is not modelled");
}

std::uint32_t Timer::peek(std::uint32_t off) {
  if (!has_register(off)) return 0;
  // Catching up with time only does what the chip did by now; it is not a
  // side effect of the access.
  sync();
  if (off == kCcr1) return static_cast<std::uint32_t>(ccr_[0]);
  return read(off);
}

std::uint32_t Timer::read(std::uint32_t off) {
  if (!has_register(off)) {
    ctx_.fault(std::string(name()) + ": read of offset " + hex32(off) + ", no register there");
    return 0;
  }
  sync();
  switch (off) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;
    case kCcmr1: return ccmr1_;
    case kCcmr2: return ccmr2_;
    case kCcmr3: return ccmr3_;
    case kCcer: return ccer_;
    case kCnt: {
      std::uint32_t v = static_cast<std::uint32_t>(count_now());
      if (max_ == 0xFFFF && (cr1_ & kUifremap) && (sr_ & kUif)) v |= 1u << 31;
      return v;
    }
    case kPsc: return psc_;
    case kArr: return static_cast<std::uint32_t>(arr_);
    case kRcr: return rcr_;
    case kCcr1:
      if (channel1_is_input() && (sr_ & kCc1if)) {
        sr_ &= ~kCc1if;  // reading the captured value acknowledges it
        update_irq();
      }
      return static_cast<std::uint32_t>(ccr_[0]);
    case kCcr2: return static_cast<std::uint32_t>(ccr_[1]);
    case kCcr3: return static_cast<std::uint32_t>(ccr_[2]);
    case kCcr4: return static_cast<std::uint32_t>(ccr_[3]);
    case kCcr5: return static_cast<std::uint32_t>(ccr_[4]);
    case kCcr6: return static_cast<std::uint32_t>(ccr_[5]);
    case kBdtr: return bdtr_;
    case kDcr: return dcr_;
    case kDmar: return 0;
    case kOr1: return or1_;
    case kAf1: return af1_;
    case kAf2: return af2_;
    case kTisel: return tisel_;
    default: return 0;
  }
}

void Timer::write(std::uint32_t off, std::uint32_t v) {
  if (!has_register(off)) {
    ctx_.fault(std::string(name()) + ": write of offset " + hex32(off) + ", no register there");
    return;
  }
  const KindInfo& k = info(kind_);
  const std::string who(name());
  sync();
  anchor_now();
  bool wave = true;  // the write may change the output waveform
  switch (off) {
    case kCr1: {
      fault_if_unmodelled_cr1(v);
      const bool started = !(cr1_ & kCen) && (v & kCen);
      cr1_ = v & k.cr1;
      if (started) trgo_pulse(1);
      break;
    }
    case kCr2: {
      cr2_ = v & k.cr2;
      if (k.general && mms() > 4)
        ctx_.fault(who + ": trigger output from OC2REF..OC4REF (CR2 MMS >= 101) is not modelled");
      report_trgo_level();
      if (kind_ == TimerKind::Tim1 && ((cr2_ >> 20) & 0xFu) > 3)
        ctx_.fault(who + ": trigger output 2 mode (CR2 MMS2 >= 0100) is not modelled");
      wave = false;
      break;
    }
    case kSmcr:
      smcr_ = v & k.smcr;
      if (sms() != 0 && sms() != 5 && sms() != 7)
        ctx_.fault(who + ": slave mode (SMCR SMS) other than gated and external clock mode 1 is not "
                         "modelled");
      if ((sms() == 5 || sms() == 7) && ts() > 3)
        ctx_.fault(who + ": a slave mode triggered by other than ITR0..ITR3 is not modelled");
      if (smcr_ & (1u << 14)) ctx_.fault(who + ": external clock mode 2 (SMCR ECE) is not modelled");
      break;
    case kDier:
      dier_ = v & k.dier;
      if (dier_ & 0x7F00u) ctx_.fault(who + ": timer DMA requests (DIER UDE/CCxDE/TDE) are not modelled");
      update_irq();
      wave = false;
      break;
    case kSr:
      sr_ &= v | ~k.sr;  // rc_w0: writing 0 clears, 1 keeps
      update_irq();
      wave = false;
      break;
    case kEgr:
      if (v & kUg) {
        cnt0_ = pscc0_ = last_cnt_ = 0;
        if (!(cr1_ & kUdis)) update_event(true);
        update_oc1ref(false);
      }
      if (v & kCc1g) {
        if (channel1_is_input())
          capture();
        else
          compare_match(false);
      }
      if (v & kTg) sr_ |= kTif;
      sr_ |= v & 0x1Cu & k.sr;  // CC2G..CC4G
      update_irq();
      break;
    case kCcmr1: {
      const bool was_input = channel1_is_input();
      ccmr1_ = v & k.ccmr;
      if (channel1_is_input()) {
        if ((ccmr1_ & 3u) != 1u)
          ctx_.fault(who + ": capture from TI2 or TRC (CCMR1 CC1S = 10/11) is not modelled");
        if (!was_input) {
          filter_event_.cancel();
          ti1_filtered_ = ti1_raw_;
        }
        ic_events_ = 0;
      } else {
        const unsigned m = oc1m_of(ccmr1_);
        if (m > 7)
          ctx_.fault(who + ": output compare mode OC1M = " + std::to_string(m) + " is not modelled");
        if (was_input || !(ccmr1_ & kOc1pe)) ccr1_active_ = ccr_[0];
        update_oc1ref(false);
      }
      break;
    }
    case kCcmr2: ccmr2_ = v & k.ccmr; wave = false; break;
    case kCcmr3: ccmr3_ = v & 0x0101FFFFu; wave = false; break;
    case kCcer:
      ccer_ = v & k.ccer;
      if (!(ccer_ & kCc1e)) ic_events_ = 0;  // the input prescaler is reset while CC1E is 0
      break;
    case kCnt:
      // The count restarts from the written value; the prescaler keeps its phase.
      cnt0_ = last_cnt_ = v & max_;
      update_oc1ref(false);
      break;
    case kPsc: psc_ = v & 0xFFFFu; break;  // takes effect at the next update event
    case kArr:
      arr_ = v & max_;
      if (!(cr1_ & kArpe)) arr_active_ = arr_;
      break;
    case kRcr:
      rcr_ = v & (kind_ == TimerKind::Tim1 ? 0xFFFFu : 0xFFu);
      if (rcr_ != 0) ctx_.fault(who + ": the repetition counter (RCR) is not modelled");
      wave = false;
      break;
    case kCcr1:
      if (channel1_is_input()) {
        wave = false;  // read-only while channel 1 captures
        break;
      }
      ccr_[0] = v & max_;
      if (!(ccmr1_ & kOc1pe)) ccr1_active_ = ccr_[0];
      update_oc1ref(false);
      break;
    case kCcr2: ccr_[1] = v & max_; wave = false; break;
    case kCcr3: ccr_[2] = v & max_; wave = false; break;
    case kCcr4: ccr_[3] = v & max_; wave = false; break;
    case kCcr5: ccr_[4] = v; wave = false; break;
    case kCcr6: ccr_[5] = v & 0xFFFFu; wave = false; break;
    case kBdtr: bdtr_ = v & k.bdtr; break;
    case kDcr: dcr_ = v & 0x1F1Fu; wave = false; break;
    case kDmar: wave = false; break;
    case kOr1: or1_ = v; wave = false; break;
    case kAf1: af1_ = v; wave = false; break;
    case kAf2: af2_ = v; wave = false; break;
    case kTisel: tisel_ = v; wave = false; break;
    default: wave = false; break;
  }
  reschedule();
  if (wave) notify_output();
}

}  // namespace g0lab::sim

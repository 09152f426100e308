/*
 * Keeps a cycle-stamped history of what PA15 and PB9 put out, and drives the meter input on PA15
 * from a chosen digital source. Timer and GPIO listeners call in on each change; record() turns
 * the change into a segment, a wave and its routing from a start cycle on, and level(), edges()
 * and measure() answer from those segments. The meter side plans one event at a time:
 * replan_meter() applies the present level and arms the next edge, and meter_edge() carries on
 * from there. A jumpered source reads the same history, so a change must be recorded before the
 * meter is replanned.
 */
#include "sim/pins.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if __has_include("sim/gpio.hpp")
#include "sim/gpio.hpp"
#define G0LAB_PINS_HAVE_GPIO 1
#endif

namespace g0lab::sim {

#ifdef G0LAB_PINS_HAVE_GPIO
Pins::Pins(SimContext& ctx, Gpio& gpioa, Gpio& gpiob, Timer& tim2, Timer& tim17)
    : Pins(ctx,
           PinPort{[&gpioa](int pin) { return std::string(gpioa.connection(pin)); },
                   [&gpioa](int pin, bool high) { gpioa.set_input_level(pin, high); }},
           PinPort{[&gpiob](int pin) { return std::string(gpiob.connection(pin)); },
                   [&gpiob](int pin, bool high) { gpiob.set_input_level(pin, high); }},
           tim2, tim17) {
  gpioa.set_config_listener([this](auto&&...) { gpio_config_changed(); });
  gpiob.set_config_listener([this](auto&&...) { gpio_config_changed(); });
}
#endif

// The order matters: record_pa15() and record_pb9() use the cached routing flags, and the meter
// plan may look at the histories they start.
Pins::Pins(SimContext& ctx, PinPort a, PinPort b, Timer& tim2, Timer& tim17)
    : ctx_(ctx), a_(std::move(a)), b_(std::move(b)), tim2_(tim2), tim17_(tim17) {
  tim2_.set_output_change_listener([this] { record_pa15(); });
  tim17_.set_output_change_listener([this] { on_tim17_change(); });
  follow_gpio_routing();
  record_pa15();
  record_pb9();
  replan_meter();
}

// The timers' callbacks capture this object, so both are emptied before it goes; the timers must
// outlive it.
Pins::~Pins() {
  tim2_.set_output_change_listener({});
  tim17_.set_output_change_listener({});
}

// ------------------------------------------------------------------ outputs

void Pins::follow_gpio_routing() {
  // Cached so that the pin names are compared only when the configuration changes, not on every
  // timer change. A port without a connection callback counts as unrouted.
  pa15_is_tim2_ch1_ = a_.connection && a_.connection(15) == "TIM2_CH1";
  pb9_is_tim17_ch1_ = b_.connection && b_.connection(9) == "TIM17_CH1";
}

bool Pins::routed_pa15() const { return pa15_is_tim2_ch1_ && !tim2_.channel1_is_input(); }
bool Pins::routed_pb9() const { return pb9_is_tim17_ch1_; }

void Pins::record(Observed& o, bool routed, const OutputWave& w) {
  const std::uint64_t now = ctx_.now();
  if (!o.history.empty()) {
    Segment& last = o.history.back();
    // An unrouted pin is low whatever its timer does (a meter's capture
    // settings change the timer's snapshot at every edge): one run.
    if (last.routed == routed && (!routed || last.wave == w)) return;
    // A second change in the same cycle replaces the first, so segment starts strictly increase
    // and the binary searches find one segment per cycle.
    if (last.start == now) {
      last.routed = routed;
      last.wave = w;
      return;
    }
  }
  // Trimming half at once keeps the erase rare. Cycles before the oldest kept segment then read
  // low.
  if (o.history.size() >= 2 * kHistorySegments)
    o.history.erase(o.history.begin(),
                    o.history.begin() + static_cast<std::ptrdiff_t>(kHistorySegments));
  o.history.push_back(Segment{now, routed, w});
}

void Pins::record_pa15() { record(pa15_, routed_pa15(), tim2_.waveform()); }
void Pins::record_pb9() { record(pb9_, routed_pb9(), tim17_.waveform()); }

void Pins::on_tim17_change() {
  record_pb9();
  if (source_.kind == DigitalSource::Jumper && source_.from_pin == "PB9") replan_meter();
}

void Pins::gpio_config_changed() {
  follow_gpio_routing();
  record_pa15();
  record_pb9();
  // TI1 depends on PA15's routing as well as on the level, so it is refreshed even for sources
  // that need no new plan.
  route_meter();
  if (source_.kind == DigitalSource::Jumper) replan_meter();
}

const Pins::Observed& Pins::observed(std::string_view pin) const {
  if (pin == "PA15") return pa15_;
  if (pin == "PB9") return pb9_;
  throw std::invalid_argument("no observable output on pin " + std::string(pin));
}

bool Pins::level(std::string_view pin, std::uint64_t cycle) const {
  const auto& h = observed(pin).history;
  // Finds the first segment starting after the cycle; the one before it is in force. With starts
  // 100 and 250, cycle 249 uses the first, 250 the second, and 99 reads low.
  auto it = std::upper_bound(h.begin(), h.end(), cycle,
                             [](std::uint64_t c, const Segment& s) { return c < s.start; });
  if (it == h.begin()) return false;
  return std::prev(it)->level_at(cycle);
}

// Covers the cycles after `from` up to and including `to`: a change exactly at `from` is already
// in the starting level.
std::vector<PinEdge> Pins::edges(std::string_view pin, std::uint64_t from, std::uint64_t to) const {
  std::vector<PinEdge> out;
  const auto& h = observed(pin).history;
  if (h.empty() || to <= from) return out;
  auto it = std::upper_bound(h.begin(), h.end(), from,
                             [](std::uint64_t c, const Segment& s) { return c < s.start; });
  std::size_t i = it == h.begin() ? 0 : static_cast<std::size_t>(it - h.begin()) - 1;
  bool cur = level(pin, from);
  for (; i < h.size(); ++i) {
    const Segment& s = h[i];
    if (s.start > to) break;
    const std::uint64_t begin = std::max(from, s.start);
    // An edge falling on the next segment's start is left to that segment, whose own start check
    // reports it once, and only if the level really differs.
    const std::uint64_t end = i + 1 < h.size() ? h[i + 1].start : UINT64_MAX;  // exclusive
    if (s.start > from) {
      const bool l = s.level_at(s.start);
      if (l != cur) out.push_back(PinEdge{s.start, l});
      cur = l;
    }
    std::uint64_t t = begin;
    for (;;) {
      const auto e = s.next_edge(t);
      if (!e || *e >= end || *e > to) break;
      cur = s.level_at(*e);
      out.push_back(PinEdge{*e, cur});
      t = *e;
    }
  }
  return out;
}

namespace {
// A toggling pin's figures from whole periods: `periods` of them spanning
// `span` cycles, high for `high` cycles in all.
WaveMeasure summary(std::uint64_t periods, std::uint64_t span, std::uint64_t high) {
  WaveMeasure m;
  m.toggles = true;
  m.frequency_hz = static_cast<double>(periods) * static_cast<double>(kCyclesPerSecond) /
                   static_cast<double>(span);
  m.duty = static_cast<double>(high) / static_cast<double>(span);
  // Rounded to the nearest cycle: 3 periods over 1000 cycles, 500 of them high, give 333 and 167.
  m.period_cycles = (span + periods / 2) / periods;
  m.high_cycles = (high + periods / 2) / periods;
  return m;
}
}  // namespace

// Works the figures out from one rise and one fall instead of walking every edge. It gives up with
// nullopt, leaving measure() to walk, unless a single routed, counting PWM segment covers the
// whole window.
std::optional<WaveMeasure> Pins::measure_periodic(const Observed& o, std::uint64_t from,
                                                  std::uint64_t to) const {
  const auto& h = o.history;
  auto it = std::upper_bound(h.begin(), h.end(), from,
                             [](std::uint64_t c, const Segment& s) { return c < s.start; });
  if (it == h.begin() || (it != h.end() && it->start <= to)) return std::nullopt;
  const Segment& s = *std::prev(it);
  const OutputWave& w = s.wave;
  if (!s.routed || !w.pwm || !w.counting || w.hz != kCyclesPerSecond || to <= from)
    return std::nullopt;
  // Ticks are cycles. From the first wrap on the level repeats every
  // (PSC + 1)(ARR + 1) cycles.
  const CounterAnchor& a = w.anchor;
  const std::uint64_t p = w.prescaler_ratio;
  // A count already past ARR runs on to the counter's maximum before it wraps.
  const std::uint64_t top = a.count <= w.arr ? w.arr : w.max;
  // With tick 1000, ratio 4, prescaler count 1, count 7 and ARR 9, the wrap comes at 1000 + 3 + 2
  // * 4 = 1011, and the period is 40.
  const std::uint64_t first_wrap = a.tick + (p - a.prescaler_count) + (top - a.count) * p;
  const std::uint64_t period = p * (w.arr + 1);
  auto rise = w.next_edge(from);
  if (rise && !w.level_at(*rise)) rise = w.next_edge(*rise);
  if (!rise || *rise < first_wrap || *rise > to) return std::nullopt;
  const auto fall = w.next_edge(*rise);
  if (!fall || *fall - *rise >= period) return std::nullopt;
  // A first rise at 1011 with period 40 and `to` at 1100 gives 1 + 89 / 40 = 3 rises, so 2 whole
  // periods.
  const std::uint64_t rises = 1 + (to - *rise) / period;
  if (rises < 2) return std::nullopt;
  // As measure() counts them: the whole periods from the first rise to the
  // last, each high from its rise to its fall.
  const std::uint64_t periods = rises - 1;
  return summary(periods, periods * period, periods * (*fall - *rise));
}

WaveMeasure Pins::measure(std::string_view pin, std::uint64_t from, std::uint64_t to) const {
  if (const auto periodic = measure_periodic(observed(pin), from, to)) return *periodic;
  WaveMeasure m;
  const auto e = edges(pin, from, to);
  std::vector<std::size_t> rises;
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i].high) rises.push_back(i);
  // Without two rises there is no whole period; the duty is then just the level at `to`, 1 or 0.
  if (rises.size() < 2) {
    m.duty = level(pin, to) ? 1.0 : 0.0;
    return m;
  }
  std::uint64_t high = 0;
  for (std::size_t r = 0; r + 1 < rises.size(); ++r) {
    for (std::size_t i = rises[r] + 1; i < rises[r + 1]; ++i) {
      if (!e[i].high) {
        high += e[i].cycle - e[rises[r]].cycle;
        break;
      }
    }
  }
  return summary(rises.size() - 1, e[rises.back()].cycle - e[rises.front()].cycle, high);
}

// -------------------------------------------------------------- meter input

void Pins::set_meter_input(DigitalSource source) {
  // Checked before the assignment, so an unknown pin throws and leaves the old source in place.
  if (source.kind == DigitalSource::Jumper) (void)observed(source.from_pin);  // validates the name
  source_ = std::move(source);
  replan_meter();
}

void Pins::route_meter() {
  const bool ti1 = pa15_is_tim2_ch1_ && meter_level_;
  // The timer is told only of real changes, and sees low while PA15 is routed elsewhere.
  if (ti1 != ti1_level_) {
    ti1_level_ = ti1;
    tim2_.set_ti1_level(ti1);
  }
}

void Pins::apply_meter_level(bool l) {
  meter_level_ = l;
  if (a_.set_input_level) a_.set_input_level(15, l);
  route_meter();
}

namespace {
// Computed from the period number each time, so rounding does not build up over a long run. Times
// before cycle 0 are clamped to 0.
std::uint64_t square_edge_cycle(const DigitalSource& s, std::int64_t k, bool fall) {
  const double t = s.phase_s + (static_cast<double>(k) + (fall ? s.duty : 0.0)) / s.frequency_hz;
  const long long c = std::llround(t * static_cast<double>(kCyclesPerSecond));
  return c < 0 ? 0 : static_cast<std::uint64_t>(c);
}
}  // namespace

void Pins::replan_meter() {
  meter_event_.cancel();
  const std::uint64_t now = ctx_.now();
  switch (source_.kind) {
    case DigitalSource::Low: apply_meter_level(false); return;
    case DigitalSource::High: apply_meter_level(true); return;
    case DigitalSource::Square: {
      // Written as negated comparisons so that NaN also ends up low.
      if (!(source_.frequency_hz > 0) || !(source_.duty > 0)) {
        apply_meter_level(false);
        return;
      }
      if (source_.duty >= 1) {
        apply_meter_level(true);
        return;
      }
      const double x = (cycles_to_seconds(now) - source_.phase_s) * source_.frequency_hz;
      const double k = std::floor(x);
      const bool high = x - k < source_.duty;
      // At 1000 Hz, duty 0.25 and phase 0, 2.1 ms is in the high part of period 2, so its fall is
      // next; 2.4 ms is in the low part, so the rise of period 3 is.
      square_k_ = static_cast<std::int64_t>(k) + (high ? 0 : 1);
      square_next_fall_ = high;
      apply_meter_level(high);
      meter_event_.arm_at(square_edge_cycle(source_, square_k_, square_next_fall_),
                          [this] { meter_edge(); });
      return;
    }
    case DigitalSource::Jumper: {
      const Observed& o = observed(source_.from_pin);
      apply_meter_level(level(source_.from_pin, now));
      if (o.history.empty()) return;
      if (const auto next = o.history.back().next_edge(now))
        meter_event_.arm_at(*next, [this] { meter_edge(); });
      return;
    }
  }
}

void Pins::meter_edge() {
  if (source_.kind != DigitalSource::Square) {
    replan_meter();
    return;
  }
  apply_meter_level(!square_next_fall_);
  // A fall ends the high part of period k, so the rise after it belongs to k + 1; a rise is
  // followed by the fall of the same period.
  if (square_next_fall_) ++square_k_;
  square_next_fall_ = !square_next_fall_;
  meter_event_.arm_at(square_edge_cycle(source_, square_k_, square_next_fall_),
                      [this] { meter_edge(); });
}

}  // namespace g0lab::sim

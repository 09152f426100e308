#include "sim/sample_hold.hpp"

#include <cmath>

#include "sim/scheduler.hpp"

namespace g0lab::sim {

namespace {

double seconds_between(std::uint64_t from, std::uint64_t to) {
  return to > from ? static_cast<double>(to - from) / static_cast<double>(kCyclesPerSecond) : 0.0;
}

// exp(A t) y for the 2x2 matrix A = [[a, b], [c, d]] with b, c > 0 (an RC
// network: its eigenvalues are real, negative and distinct), by Sylvester's
// formula.
struct Pair {
  double first;
  double second;
};
Pair evolve(double a, double b, double c, double d, double t, Pair y) {
  const double half_trace = (a + d) / 2.0;
  const double s = std::sqrt((a - d) * (a - d) / 4.0 + b * c);
  const double l1 = half_trace + s, l2 = half_trace - s;
  const double e1 = std::exp(l1 * t), e2 = std::exp(l2 * t);
  const double k = 1.0 / (l1 - l2);
  const double m11 = k * (e1 * (a - l2) - e2 * (a - l1));
  const double m12 = k * (e1 - e2) * b;
  const double m21 = k * (e1 - e2) * c;
  const double m22 = k * (e1 * (d - l2) - e2 * (d - l1));
  return {m11 * y.first + m12 * y.second, m21 * y.first + m22 * y.second};
}

}  // namespace

void SampleAndHold::reset() {
  held_volts_ = 0.0;
  pins_.fill(Pin{});
}

SampleAndHold::Deviations SampleAndHold::settle(const Source& source, Deviations before,
                                                double seconds) {
  if (!source.pin) {
    return {0.0, before.held * std::exp(-seconds / ((source.ohms + kSwitchOhms) * kHoldFarads))};
  }
  if (source.ohms <= 0.0) {
    // A stiff source holds its pin: only the switch limits the charge.
    return {0.0, before.held * std::exp(-seconds / (kSwitchOhms * kHoldFarads))};
  }
  const double a = -(1.0 / source.ohms + 1.0 / kSwitchOhms) / kPinFarads;
  const double b = 1.0 / (kSwitchOhms * kPinFarads);
  const double c = 1.0 / (kSwitchOhms * kHoldFarads);
  const Pair after = evolve(a, b, c, -c, seconds, {before.pin, before.held});
  return {after.first, after.second};
}

double SampleAndHold::sample(int input, const Source& source, std::uint64_t start,
                             std::uint64_t end) {
  const bool pin = source.pin && input >= 0 && input < kInputs;
  Deviations before{0.0, held_volts_ - source.volts};
  if (pin) {
    // Since its last sample the pin relaxed towards its source.
    const Pin& p = pins_[static_cast<std::size_t>(input)];
    if (source.ohms > 0.0)
      before.pin =
          p.deviation * std::exp(-seconds_between(p.since, start) / (source.ohms * kPinFarads));
  }
  const Deviations after =
      settle({source.volts, source.ohms, pin}, before, seconds_between(start, end));
  if (pin) pins_[static_cast<std::size_t>(input)] = Pin{after.pin, end};
  held_volts_ = source.volts + after.held;
  return held_volts_;
}

}  // namespace g0lab::sim

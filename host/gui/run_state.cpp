/*
 * Folds the host's events, namely connections, commands sent, freezes and captures received, into
 * a few flags and one time stamp. state() turns these into the indicator's state on demand, so a
 * trigger becomes overdue merely because state() is asked later, with no event needed. The rule
 * for when Run can act reads the same flags.
 */
#include "host/gui/run_state.hpp"

namespace g0lab::gui {
namespace {

// 10 bits a byte at the line's 115200 bit/s; a frame with its header and end
// marker, three channels.
constexpr double kLineBytesPerS = 11'520;
// 6185 bytes at 11520 bytes per second take about 0.54 s on the line.
constexpr double kFrameBytes = 6'185;
constexpr double kMarginS = 0.5;

}  // namespace

double RunState::expected_capture_s(const host::ScopeSettings& s) {
  const double period = host::sample_period(s.rate);
  // The channels share the ring, so three channels leave a third of it to each; the floor of 1
  // avoids dividing by zero.
  const double sequences = static_cast<double>(kRingSamples) / std::max(s.channel_count(), 1);
  return sequences * period + kFrameBytes / kLineBytesPerS + kMarginS;
}

void RunState::connected(bool on, double now_s) {
  connected_ = on;
  // The frozen flag and the last settings outlive a reconnection.
  voltmeter_ = false;
  armed_ = false;
  waiting_since_s_ = now_s;
}

void RunState::settings_sent(const host::ScopeSettings& s, double now_s) {
  single_ = s.single;
  edge_ = s.edge();
  expected_s_ = expected_capture_s(s);
  // Single automatic settings take no capture until a re-arm.
  armed_ = single_ && edge_;
  waiting_since_s_ = now_s;
}

void RunState::rearm_sent(double now_s) {
  if (!single_) return;
  armed_ = true;
  waiting_since_s_ = now_s;
}

void RunState::voltmeter(bool on) { voltmeter_ = on; }
void RunState::frozen(bool on) { frozen_ = on; }

void RunState::capture_arrived(double now_s) {
  if (single_) armed_ = false;
  waiting_since_s_ = now_s;
}

RunState::State RunState::state(double now_s) const {
  // The order is the priority: a frozen display hides an armed single capture.
  if (!connected_) return State::NotConnected;
  if (voltmeter_) return State::Voltmeter;
  if (frozen_) return State::Stopped;
  if (single_) return armed_ ? State::SingleArmed : State::Stopped;
  if (edge_ && now_s - waiting_since_s_ > expected_s_) return State::WaitingForTrigger;
  return State::Running;
}

const char* RunState::name(State state) {
  switch (state) {
    case State::NotConnected: return "not connected";
    case State::Running: return "running";
    case State::WaitingForTrigger: return "waiting for trigger";
    case State::Stopped: return "stopped";
    case State::SingleArmed: return "single armed";
    case State::Voltmeter: return "voltmeter running";
  }
  return "";
}

std::optional<std::string> RunState::why_run_cannot_act(bool have_scope_settings) const {
  if (!connected_) return "Run: not connected; choose a port and press Connect first";
  if (!have_scope_settings)
    return "Run: the scope has no settings yet; set them on the scope's tab and press its Apply";
  // Run has something to undo only after a voltmeter start, a freeze or single settings.
  if (!voltmeter_ && !frozen_ && !single_)
    return "Run: the scope is running already (a trigger that does not come keeps it waiting: "
           "check the level, the edge and the channel it watches)";
  return std::nullopt;
}

}  // namespace g0lab::gui

// What the scope is doing, as the host can tell from what it sent and what
// came back: running, waiting for a trigger, stopped, a single capture
// armed, or the voltmeter holding the sampling chain. The host's own words
// for its run-state indicator, and why Run cannot act when it cannot.
#pragma once

#include <optional>
#include <string>

#include "host/lib/commands.hpp"

namespace g0lab::gui {

class RunState {
 public:
  enum class State { NotConnected, Running, WaitingForTrigger, Stopped, SingleArmed, Voltmeter };

  // Events, each at `now_s` (seconds on any steady clock).
  void connected(bool on, double now_s);
  void settings_sent(const host::ScopeSettings& s, double now_s);
  void rearm_sent(double now_s);
  void voltmeter(bool on);
  void frozen(bool on);
  void capture_arrived(double now_s);

  State state(double now_s) const;
  // The indicator's text: "running", "waiting for trigger", ...
  static const char* name(State state);
  // Why Run does nothing now, or nothing when it can act.
  std::optional<std::string> why_run_cannot_act(bool have_scope_settings) const;

  // How long a capture may take from its start to its last byte on the line
  // before a trigger counts as not come: the capture at its rate (the
  // pretrigger part first), the frame on the line, and a margin.
  static double expected_capture_s(const host::ScopeSettings& s);

 private:
  bool connected_ = false;
  bool voltmeter_ = false;
  bool frozen_ = false;
  bool single_ = false;
  bool armed_ = false;  // single: a capture asked for and not yet come
  bool edge_ = false;
  double waiting_since_s_ = 0;  // the last settings, re-arm or capture
  double expected_s_ = 0;
};

}  // namespace g0lab::gui

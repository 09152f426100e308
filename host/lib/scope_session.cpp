/*
 * Turns an instrument's message stream into captures that belong to one set of settings. start()
 * or rearm() notes the stream offset and sends its command; next() then feeds received messages
 * through the assembler and returns the first capture that began at or after that offset and
 * matches the settings. That offset, since_, also decides whether the device counts as silent. The
 * functions at the end word the reason when a wait gives up.
 */
#include "host/lib/scope_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/lib/units.hpp"

namespace g0lab::host {

ScopeSession::ScopeSession(Instrument& instrument, const ScopeSettings& settings)
    : instrument_(instrument), settings_(settings) {}

ScopeSession::~ScopeSession() { instrument_.on_reconnected({}); }

void ScopeSession::start() {
  // Taken before sending, so that whatever the device answers lies at or past this offset.
  since_ = instrument_.bytes_received();
  instrument_.send(settings_command(settings_));
  if (settings_.single && !settings_.edge()) {
    instrument_.send(rearm_command(settings_));
    // The handler captures the instrument and a copy of the settings instead of `this`, so it
    // reads no session members when it runs.
    Instrument& instrument = instrument_;
    const ScopeSettings settings = settings_;
    instrument_.on_reconnected(
        [&instrument, settings] { instrument.send(rearm_command(settings)); });
  }
}

void ScopeSession::rearm() {
  since_ = instrument_.bytes_received();
  instrument_.send(rearm_command(settings_));
}

std::optional<Capture> ScopeSession::next(double wait_s) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(wait_s));
  // Queued messages are examined before the deadline, so a wait of 0 can still return a capture
  // already received, though it asks the instrument for nothing new. Messages behind a returned
  // capture stay in pending_ for the next call.
  for (;;) {
    while (!pending_.empty()) {
      const Message m = std::move(pending_.front());
      pending_.pop_front();
      auto c = assembler_.add(m);
      if (!c) continue;
      // Frames still on their way from before the settings took effect.
      if (c->offset < since_ || !c->matches(settings_)) {
        ++stale_;
        continue;
      }
      c->settings = settings_;
      return c;
    }
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    for (auto& m : instrument_.receive(left)) pending_.push_back(std::move(m));
  }
}

bool ScopeSession::anything_received() const { return instrument_.bytes_received() > since_; }

std::uint64_t ScopeSession::frame_bytes_received() const {
  return receiving() ? instrument_.bytes_received() - assembler_.receiving_offset() : 0;
}

std::string awaited_capture(const ScopeSettings& s) {
  if (!s.edge()) return s.single ? "a single automatic capture" : "a free-running capture";
  const auto enabled = s.enabled();
  const bool watched_on =
      std::find(enabled.begin(), enabled.end(), s.trigger_channel) != enabled.end();
  char buf[256];
  std::snprintf(buf, sizeof buf, "a %s edge through %.3f V (code %u) on channel %d, which is %s",
                trigger_mode_name(s.trigger), level_volts(s.level), s.level, s.trigger_channel,
                watched_on ? "enabled: does the signal cross that level?"
                           : "not enabled: the device never converts it, so it never triggers");
  return buf;
}

std::string no_capture(const ScopeSettings& s, double waited_s, bool anything_received) {
  std::string why =
      "no capture within " + engineering(waited_s, "s") + ": waited for " + awaited_capture(s);
  if (!anything_received) why += " (the device sent nothing at all meanwhile)";
  return why;
}

}  // namespace g0lab::host

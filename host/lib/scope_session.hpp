// Captures for one set of scope settings, as they come from an instrument:
// the settings sent (with the re-arm a single automatic capture needs), the
// frames still on their way from before them left out, a frame broken off
// dropped. How long to wait, and what to do meanwhile, is the caller's.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/lib/capture.hpp"
#include "host/lib/commands.hpp"
#include "host/lib/instrument.hpp"

namespace g0lab::host {

// What a capture with these settings waits for, for people: "a rising edge
// through 1.650 V (code 2048) on channel 1, which is enabled: does the signal
// cross that level?", "a free-running capture".
std::string awaited_capture(const ScopeSettings& settings);
// Why a wait for such a capture gave up after `waited_s`.
std::string no_capture(const ScopeSettings& settings, double waited_s, bool anything_received);

class ScopeSession {
 public:
  // `settings` must have passed check(); the instrument must outlive the
  // session.
  ScopeSession(Instrument& instrument, const ScopeSettings& settings);
  ScopeSession(const ScopeSession&) = delete;
  ScopeSession& operator=(const ScopeSession&) = delete;
  ~ScopeSession();

  // Sends the settings. In single automatic mode the settings start nothing,
  // so the re-arm that takes the first capture follows; a device that
  // restarts (a reconnect) gets its settings again, and this re-arm too.
  void start();
  // Single shot: arms the next capture.
  void rearm();

  // The next whole capture of these settings, its `settings` filled in, when
  // one completes within `wait_s`; otherwise nothing.
  std::optional<Capture> next(double wait_s);

  const ScopeSettings& settings() const { return settings_; }
  // Whether the device has sent anything since the settings (or the last re-arm).
  bool anything_received() const;
  // A frame is coming in: bytes of it so far, and in all.
  bool receiving() const { return assembler_.receiving(); }
  std::uint64_t frame_bytes_received() const;
  std::size_t frame_size() const { return assembler_.receiving_size(); }
  // Frames left out: from before the settings took effect, and incomplete.
  std::uint64_t stale() const { return stale_; }
  std::uint64_t broken() const { return assembler_.broken(); }

  // What the session waits for (see awaited_capture()).
  std::string awaited() const { return awaited_capture(settings_); }

 private:
  Instrument& instrument_;
  ScopeSettings settings_;
  CaptureAssembler assembler_;
  std::deque<Message> pending_;  // received, not yet looked at
  std::uint64_t since_ = 0;      // stream offset from which frames count
  std::uint64_t stale_ = 0;
};

}  // namespace g0lab::host

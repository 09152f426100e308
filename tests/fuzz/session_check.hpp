// Runs a session on a device and checks what must hold whatever the host
// sent:
//  - the simulated chip reports no fault (an access no model owns, an
//    unclocked peripheral, a DMA write outside the sample buffer, a crash of
//    the image);
//  - every message on the line decodes whole: no skipped byte, no broken
//    message (the checks every session shares: bench/session_checks.hpp);
//  - afterwards the device answers: an overlong command followed by ".;" gets
//    the whole UI description, within the answer bound: the request is
//    executed within 20 ms, except while the device sends a message, when it
//    runs as soon as that message ends (each message the device begins within
//    the 20 ms extends the bound to 20 ms after its end);
//  - with the voltmeter stopped, a settings command then produces a frame
//    with the header it asked for, decoded whole;
//  - when the three signals lie in bands of voltage of their own (the
//    default), every sample of every frame lies in the band of the channel
//    its place in the frame names, and every voltmeter reading in its
//    channel's band: a capture with zeros, stale samples or a broken
//    conversion order shows.
// The sanitizers of the native build check the rest (no access outside a
// buffer, no division by zero, no undefined behaviour).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.hpp"
#include "tests/fuzz/session_input.hpp"

namespace g0lab::fuzz {

struct Outcome {
  std::vector<std::string> violations;  // empty: every property held
  std::vector<Chunk> probe;             // what the checks sent after the session
  double end_seconds = 0;               // simulated time at the end of the run
  // The UI description's answer: how long after the request (or after the
  // end of the message in progress that deferred it) its first byte began.
  double answer_delay_seconds = -1;
  bool answer_deferred = false;  // a message was in progress when it was asked for
  std::size_t messages = 0;      // messages decoded in all
  // With the signals in bands of their own: frames and readings whose
  // contents were checked.
  bool contents_checked = false;
  std::size_t frames = 0;
  std::size_t readings = 0;
  std::uint64_t bytes = 0;  // bytes the device sent

  bool ok() const { return violations.empty(); }
};

Outcome run_session(sim::Device& device, const Session& session);

// What the checks send last: the voltmeter stopped (while it runs the scope
// sends no frames), then a settings command whose frame must come.
inline constexpr const char* kProbeVoltmeterStop = "o;";
inline constexpr const char* kProbeSettings = "a,s,a,2048*1000000,10000a;";

}  // namespace g0lab::fuzz

// Scope captures: a channel header, its sample block and its end marker put
// together into one record with volts and a time axis. Only a whole frame
// the device could have sent becomes a capture; a frame broken off (by a gap
// in the stream, a cut, a new header before its end) or refused is counted
// and dropped, never shown or saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/commands.hpp"
#include "host/lib/frame_decoder.hpp"

namespace g0lab::host {

// The frame index of the trigger sample (the first sample past the level) in
// an edge capture: P − ((P − q) mod k), for pretrigger length P, k enabled
// channels and the watched channel at 0-based place q among them. The frame's
// samples start with the first enabled channel, so this is q plus a whole
// number of sequences.
std::size_t trigger_frame_index(std::uint32_t pretrigger, int channels, int watched_place);

struct Capture {
  std::vector<int> channels;  // as the header lists them, e.g. {1, 3}
  double period_s = 0;        // from the header
  int bits = 12;
  double range_low = 0;
  double range_high = 3.3;
  std::vector<std::vector<std::uint16_t>> codes;  // per channel, parallel to `channels`
  std::uint64_t offset = 0;                       // stream offset of the header
  std::size_t frame_bytes = 0;                    // header + sample block + end marker

  // What the host had asked for when the frame came, when it knows.
  std::optional<ScopeSettings> settings;

  std::size_t rows() const { return codes.empty() ? 0 : codes.front().size(); }
  double volts(std::size_t channel_index, std::size_t row) const;
  std::vector<double> channel_volts(std::size_t channel_index) const;
  // The sample instant of the trigger (edge settings known), else 0: the
  // time axis starts there.
  std::size_t trigger_row() const;
  bool triggered() const { return settings && settings->edge(); }
  // Seconds from the trigger (negative before it) of row `row`.
  double time_s(std::size_t row) const;
  double duration_s() const { return rows() * period_s; }
  // Whether the header matches `s` (channels and the period the device runs
  // at for its rate).
  bool matches(const ScopeSettings& s) const;
};

// Why `capture` is none the device could have sent (see frame_limits.hpp:
// channels, period, bits, range, and every code at most 4095, the same rows
// on every channel), or nullopt. Everything that writes a capture out checks
// it first.
std::optional<std::string> capture_fault(const Capture& capture);

// Takes the decoder's messages in stream order and hands out whole captures.
class CaptureAssembler {
 public:
  // Returns the capture a message completed.
  std::optional<Capture> add(const Message& message);
  // The end of the stream (or of a connection): a frame in progress is broken.
  void finish();

  // A frame is being received: its header offset and bytes expected in all.
  bool receiving() const { return state_ != State::Idle; }
  std::uint64_t receiving_offset() const { return current_.offset; }
  std::size_t receiving_size() const { return expected_bytes_; }

  std::uint64_t completed() const { return completed_; }
  std::uint64_t broken() const { return broken_; }  // frames dropped incomplete

 private:
  enum class State { Idle, HaveHeader, HaveSamples };
  void drop();

  State state_ = State::Idle;
  Capture current_;
  std::size_t expected_bytes_ = 0;
  std::uint64_t completed_ = 0;
  std::uint64_t broken_ = 0;
};

}  // namespace g0lab::host

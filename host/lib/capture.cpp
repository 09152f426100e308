/*
 * Puts decoded messages together into whole captures and converts their codes to volts and to
 * times around the trigger. CaptureAssembler holds one open frame and accepts header, sample block
 * and end marker in that order; anything else inside a frame discards it and counts it as broken.
 * It leaves `settings` to the caller, and the trigger row depends on them.
 */
#include "host/lib/capture.hpp"

#include <algorithm>
#include <cmath>

#include "host/lib/frame_limits.hpp"

namespace g0lab::host {
namespace {

constexpr std::size_t kEndMarkerBytes = 5;  // ";" "$$D" 0x00

}  // namespace

// Zero channels count as one, and the place is held within 0 to k - 1; without the first step the
// clamp's upper bound could fall below its lower one.
std::size_t trigger_frame_index(std::uint32_t pretrigger, int channels, int watched_place) {
  const std::uint32_t k = static_cast<std::uint32_t>(std::max(channels, 1));
  const std::uint32_t q =
      static_cast<std::uint32_t>(std::clamp(watched_place, 0, static_cast<int>(k) - 1));
  return TriggerFrameIndex(pretrigger, k, q);
}

// Gives the first reason found, or nothing for a consistent capture. The ring limit applies to all
// channels together, rows times channels.
std::optional<std::string> capture_fault(const Capture& c) {
  const std::size_t rows = c.rows();
  if (auto why =
          header_fault(c.channels, c.period_s, kRingSamples, c.bits, c.range_low, c.range_high))
    return why;
  if (rows == 0 || c.codes.size() != c.channels.size() || rows * c.channels.size() > kRingSamples)
    return std::string("no samples, or more than a ring holds");
  for (std::size_t i = 0; i < c.codes.size(); ++i) {
    if (c.codes[i].size() != rows) return std::string("channels of different lengths");
    for (std::size_t r = 0; r < rows; ++r)
      if (c.codes[i][r] > kMaxSampleCode)
        return "code " + std::to_string(c.codes[i][r]) + " above " + std::to_string(kMaxSampleCode);
  }
  return std::nullopt;
}

// The highest code stands for range_high: with 12 bits and 0 V to 3.3 V, code 2048 gives 2048 *
// 3.3 / 4095 = 1.65 V. Neither index is checked.
double Capture::volts(std::size_t channel_index, std::size_t row) const {
  const double full = std::ldexp(1.0, bits) - 1.0;
  return range_low + codes[channel_index][row] * (range_high - range_low) / full;
}

std::vector<double> Capture::channel_volts(std::size_t channel_index) const {
  std::vector<double> v(rows());
  for (std::size_t r = 0; r < v.size(); ++r) v[r] = volts(channel_index, r);
  return v;
}

std::size_t Capture::trigger_row() const {
  if (!triggered()) return 0;
  const auto enabled = settings->enabled();
  const auto at = std::find(enabled.begin(), enabled.end(), settings->trigger_channel);
  // A watched channel that is not enabled is never converted: no trigger.
  if (at == enabled.end()) return 0;
  const int q = static_cast<int>(at - enabled.begin());
  const int k = static_cast<int>(enabled.size());
  // The index counts samples across all channels in turn, so the watched channel's place comes off
  // before dividing: index 7, two channels, place 1 gives row (7 - 1) / 2 = 3.
  const std::size_t index = trigger_frame_index(settings->pretrigger, k, q);
  return (index - static_cast<std::size_t>(q)) / static_cast<std::size_t>(k);
}

double Capture::time_s(std::size_t row) const {
  // Both are converted before subtracting, as unsigned values would wrap for rows before the
  // trigger. Without a trigger, time runs from row 0.
  return (static_cast<double>(row) - static_cast<double>(trigger_row())) * period_s;
}

// Tells a frame taken with these settings from one still on its way from earlier ones, as far as
// channels and rate differ.
bool Capture::matches(const ScopeSettings& s) const {
  if (channels != s.enabled()) return false;
  const double expected = sample_period(s.rate);
  return std::fabs(period_s - expected) <= 1e-9 * expected;
}

// Only an open frame counts as broken, so calling this when idle costs nothing.
void CaptureAssembler::drop() {
  if (state_ != State::Idle) ++broken_;
  state_ = State::Idle;
  current_ = Capture{};
  expected_bytes_ = 0;
}

void CaptureAssembler::finish() { drop(); }

std::optional<Capture> CaptureAssembler::add(const Message& m) {
  using Kind = Message::Kind;
  switch (m.kind) {
    case Kind::ChannelHeader:
      drop();
      current_.channels = m.channels;
      current_.period_s = m.period_s;
      current_.bits = m.bits;
      current_.range_low = m.range_low;
      current_.range_high = m.range_high;
      current_.offset = m.offset;
      // Worked out from the announced sample count, two bytes each, and so not changed by the
      // trimming of uneven channels below.
      expected_bytes_ = m.size() + 2u * m.sample_count + kEndMarkerBytes;
      state_ = State::HaveHeader;
      return std::nullopt;
    case Kind::SampleBlock:
      if (state_ != State::HaveHeader) {
        drop();
        return std::nullopt;
      }
      current_.codes = m.per_channel;
      // A sample count the channel count does not divide leaves the last
      // channels one sample short: every channel keeps the same rows.
      if (!current_.codes.empty()) {
        // Seven samples on two channels come as 4 and 3; both are cut to 3.
        std::size_t rows = current_.codes.front().size();
        for (const auto& c : current_.codes) rows = std::min(rows, c.size());
        for (auto& c : current_.codes) c.resize(rows);
      }
      state_ = State::HaveSamples;
      return std::nullopt;
    case Kind::EndMarker: {
      if (state_ != State::HaveSamples) {
        drop();
        return std::nullopt;
      }
      Capture done = std::move(current_);
      done.frame_bytes = expected_bytes_;
      state_ = State::Idle;
      current_ = Capture{};
      expected_bytes_ = 0;
      // The decoder has checked header and codes already; what it let through
      // is checked once more as a whole before it becomes data.
      if (capture_fault(done)) {
        // Counted here directly: the state is already Idle, so drop() would not count it.
        ++broken_;
        return std::nullopt;
      }
      ++completed_;
      return done;
    }
    case Kind::Error: drop(); return std::nullopt;
    default:
      // Text messages arrive between frames; one inside a frame means the
      // frame was cut (the decoder has already resynchronised).
      if (state_ != State::Idle) drop();
      return std::nullopt;
  }
}

}  // namespace g0lab::host

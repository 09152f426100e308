/*
 * Turns the byte stream of a simulated session into messages and line spans, and checks samples
 * and readings against per-channel bands. Feeding decodes the new bytes, then records each
 * finished message's span before storing the message. The band checks keep no state and work on
 * one decoded message at a time.
 */
#include "bench/session_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace g0lab::checks {

std::uint64_t SessionLine::feed(const std::vector<sim::LineByte>& bytes,
                                std::uint64_t first_index) {
  // With 100 bytes fed and a buffer starting at byte 150, 50 are lost and feeding resumes at 150;
  // bytes already fed are passed over.
  const std::uint64_t dropped = fed_ < first_index ? first_index - fed_ : 0;
  fed_ += dropped;
  for (; fed_ < first_index + bytes.size(); ++fed_) {
    const sim::LineByte& b = bytes[fed_ - first_index];
    decoder_.feed(b.value, b.cycle);
  }
  for (Message& m : decoder_.take()) {
    // Must precede both the increment and the move: the span stores decoded_ as this message's
    // index.
    record(m);
    done_to_ = m.offset + m.size();
    ++decoded_;
    (keep_messages_ ? kept_ : fresh_).push_back(std::move(m));
  }
  return dropped;
}

std::vector<Message> SessionLine::take() {
  if (keep_messages_) return {};
  return std::exchange(fresh_, {});
}

void SessionLine::record(const Message& m) {
  switch (m.kind) {
    case MessageKind::SampleBlock:
    case MessageKind::EndMarker:
      // The merged span keeps the header's kind, so later blocks and the end marker extend it too;
      // without a preceding header they get spans of their own.
      if (!spans_.empty() && spans_.back().kind == MessageKind::ChannelHeader) {
        spans_.back().end = m.last_cycle;
        return;
      }
      break;
    default: break;
  }
  spans_.push_back(Span{message_start(m), m.last_cycle, m.kind, decoded_});
  if (span_limit_ != 0 && spans_.size() > span_limit_) spans_.pop_front();
}

std::string undecoded(const host::FrameDecoder& decoder, const Message* first_broken) {
  if (decoder.skipped() == 0 && decoder.errors() == 0) return {};
  std::string what = "the line carried " + std::to_string(decoder.skipped()) +
                     " bytes that were no message and " + std::to_string(decoder.errors()) +
                     " broken messages";
  if (first_broken) {
    char at[32];
    std::snprintf(at, sizeof at, "%.6f s", sim::cycles_to_seconds(first_broken->first_cycle));
    what += ": first at " + std::string(at) + ": " + first_broken->error;
  }
  return what;
}

int code_of(double volts) {
  // 1.65 V gives 2047.5, rounded to 2048; voltages out of range clamp to the end codes.
  return std::clamp(static_cast<int>(std::lround(volts / kFullScaleVolts * kMaxSampleCode)), 0,
                    static_cast<int>(kMaxSampleCode));
}

double volts_of(double code) { return code * kFullScaleVolts / kMaxSampleCode; }

bool apart(const CodeBands& bands) {
  for (std::size_t a = 0; a < bands.size(); ++a) {
    for (std::size_t b = a + 1; b < bands.size(); ++b) {
      // Both ends are inclusive, so bands sharing a single code overlap.
      if (bands[a].low <= bands[b].high && bands[b].low <= bands[a].high) return false;
    }
  }
  return true;
}

Misplaced misplaced_samples(const Message& block, const CodeBands& bands) {
  Misplaced out;
  const std::size_t k = block.channels.size();
  if (k == 0) return out;
  for (std::size_t i = 0; i < block.samples.size(); ++i) {
    // Samples interleave by channel: with channels 1 and 3, sample 5 belongs to channel 3.
    const int channel = block.channels[i % k];
    const bool known = channel >= 1 && channel <= static_cast<int>(bands.size());
    if (!known || !bands[static_cast<std::size_t>(channel - 1)].holds(block.samples[i])) {
      if (out.count++ == 0) out.first = i;
    }
  }
  return out;
}

int reading_outside(const Message& reading, const VoltBands& bands) {
  for (std::size_t c = 0; c < bands.size(); ++c) {
    if (!bands[c].holds(reading.volts[c])) return static_cast<int>(c);
  }
  return -1;
}

}  // namespace g0lab::checks

// What every session on the simulated instrument must show on its line,
// whoever drives it: the checks the soak (bench/soak_*) and the fuzzer's
// session check (tests/fuzz/session_check.*) share.
//  - every byte belongs to a message that decodes whole;
//  - a request is answered within the answer bound: 20 ms, except while the
//    device sends a message, when it runs as soon as that message ends (each
//    message the device begins within the bound extends it to 20 ms after its
//    end);
//  - with the signals in bands of voltage of their own, every sample lies in
//    the band of the channel its place in the frame names, and every
//    voltmeter reading in its channel's band.
// The line's messages are decoded once, here (SessionLine), and kept as the
// spans they occupied on the line, for the answer bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"
#include "host/lib/frame_decoder.hpp"
#include "sim/device.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::checks {

using host::Message;
using MessageKind = host::Message::Kind;

// One character on the device's line: 10 bits of 556 cycles (USART1 BRR).
inline constexpr std::uint64_t kDeviceCharacterCycles = 10 * 556;
inline constexpr std::uint64_t kMillisecond = sim::kCyclesPerSecond / 1000;
// The answer bound: 20 ms on the chip.
inline constexpr double kAnswerBoundSeconds = 0.020;

// The cycle at which a message's first start bit began (the decoder stamps
// each byte with the end of its stop bit).
inline std::uint64_t message_start(const Message& m) {
  return m.first_cycle > kDeviceCharacterCycles ? m.first_cycle - kDeviceCharacterCycles : 0;
}

// A message as it occupied the line, from the start bit of its first byte to
// the stop bit of its last. A frame (header, samples, end marker) is one.
struct Span {
  std::uint64_t start;
  std::uint64_t end;
  MessageKind kind;
  std::size_t message;  // index of its first message among all decoded
};

// The device's output, decoded as it arrives: the messages (all of them, or
// only handed on), and the spans they occupied (all, or the latest few).
class SessionLine {
 public:
  // `keep_messages`: keep every message (else take() hands each on once);
  // `span_limit`: keep that many spans at the most (0: every one).
  SessionLine(bool keep_messages, std::size_t span_limit)
      : keep_messages_(keep_messages), span_limit_(span_limit) {}

  // Feeds the bytes of the run not fed yet (the line may hold only its latest
  // bytes: `bytes` starts at byte `first_index` of the run). Returns how many
  // bytes the line dropped before they could be fed.
  std::uint64_t feed(const std::vector<sim::LineByte>& bytes, std::uint64_t first_index = 0);
  // The messages decoded since the last take() (handed on), in order.
  std::vector<Message> take();

  const std::vector<Message>& messages() const { return kept_; }
  const std::deque<Span>& spans() const { return spans_; }
  const host::FrameDecoder& decoder() const { return decoder_; }
  std::size_t decoded() const { return decoded_; }
  // Stream offset right after the last complete message.
  std::uint64_t done_to() const { return done_to_; }

 private:
  void record(const Message& m);

  bool keep_messages_;
  std::size_t span_limit_;
  host::FrameDecoder decoder_;
  std::uint64_t fed_ = 0;  // bytes of the run fed so far
  std::uint64_t done_to_ = 0;
  std::size_t decoded_ = 0;
  std::vector<Message> kept_, fresh_;
  std::deque<Span> spans_;
};

// "" when every byte on the line belonged to a message that decoded whole;
// else what was wrong, with the first broken message if one is given.
std::string undecoded(const host::FrameDecoder& decoder, const Message* first_broken = nullptr);

// How a request asked for at `asked` was answered by a message whose first
// byte began at `answered`, against the spans of what the line carried.
struct Answer {
  double delay_seconds;  // after the request, or after the end of what deferred it
  bool deferred;         // a message was in progress or began within the bound
  bool in_time;          // within the answer bound
};
template <class Spans>
Answer answer_within_bound(const Spans& spans, std::uint64_t asked, std::uint64_t answered) {
  const std::uint64_t bound = sim::seconds_to_cycles(kAnswerBoundSeconds);
  std::uint64_t deadline = asked + bound;
  std::uint64_t from = asked;  // the later of the request and the end of what deferred it
  bool deferred = false;
  for (const Span& s : spans) {
    if (s.end <= asked || s.start >= answered) continue;
    if (s.start > deadline) break;
    deadline = std::max(deadline, s.end + bound);
    from = std::max(from, s.end);
    deferred = true;
  }
  return {sim::cycles_to_seconds(answered - from), deferred, answered <= deadline};
}

// Converter codes 0..4095 for 0..3.3 V, as a sample of `volts` reads.
int code_of(double volts);
double volts_of(double code);

// The codes a channel's samples may take.
struct CodeBand {
  int low = 0;
  int high = kMaxSampleCode;
  bool holds(int code) const { return code >= low && code <= high; }
};
// The volts a channel's voltmeter readings may give.
struct VoltBand {
  double low = 0;
  double high = kFullScaleVolts;
  bool holds(double v) const { return !(v < low || v > high); }
};
using CodeBands = std::array<CodeBand, kMaxScopeChannels>;
using VoltBands = std::array<VoltBand, kMaxScopeChannels>;
// Whether no two bands overlap (else a sample does not tell its channel).
bool apart(const CodeBands& bands);

// The samples of a sample block outside the band of the channel their place
// names (or of no channel at all).
struct Misplaced {
  std::size_t count = 0;
  std::size_t first = 0;  // index of the first one
};
Misplaced misplaced_samples(const Message& block, const CodeBands& bands);
// The first channel (0 for channel 1) whose reading lies outside its band, or -1.
int reading_outside(const Message& reading, const VoltBands& bands);

// The first fault the simulated chip reported, "" if none.
inline std::string first_fault(sim::Device& device) {
  return device.faults().empty() ? std::string() : device.faults().front();
}

}  // namespace g0lab::checks

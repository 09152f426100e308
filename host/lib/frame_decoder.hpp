// The device's byte stream, turned into messages.
//
// Every message the device sends begins with "$$" and a letter: "C" channel
// header, "S" clear-channel message, "V" named value, "P" voltmeter reading,
// "Q" UI description. A channel header is followed by a raw sample block of
// exactly the size the header announces (its bytes may spell anything, ";"
// included) and by the end marker ";" "$$D" 0x00; the decoder reports
// header, sample block and end marker as three messages.
//
// The decoder is incremental: feed bytes as they arrive, take() what became
// complete. A message is only reported once its last byte is in. Bytes that
// are no message (garbage, the remains of a message cut by another one) are
// skipped up to the next "$$" that starts a known kind; the decoder counts
// them and drops them as it goes.
//
// What the device sends is untrusted input, and only what the device could
// have sent becomes a message. A message that starts well but breaks its own
// grammar, or holds what the device cannot send (a header with a period the
// sample clock never runs at, a sample code above 4095, a named value of an
// unknown name or out of its range, a UI description without its zero byte
// within the block's length), is reported as an Error entry that says what
// was refused, counted by its kind of fault, and the hunt resumes behind its
// "$$". A UI description is opaque to the end: a "$$Q" holds back what
// follows it until its zero byte or the block's full length has come. The
// decoder's memory is bounded whatever arrives: it holds at most
// one message in progress and the bytes of one feed (fed in slices of a
// fixed size), and an Error keeps only the first bytes it covers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"

namespace g0lab::host {

// Why an Error entry was refused.
enum class Fault {
  None,
  Grammar,            // a message that breaks its own grammar (a bad field, cut by another)
  ImplausibleHeader,  // a well-formed channel header the device cannot send
  SampleCode,         // a sample block with a code above the converter's 4095
  EndMarker,          // a sample block not followed by its end marker
  UnknownName,        // a named value of a name the device never sends
  BadValue,           // a value that is no plain decimal number within its range
  UiBlock,            // a UI description without its zero byte within the block's length
  Truncated,          // the stream ended inside the message (no fault of the message)
};
inline constexpr std::size_t kFaultKinds = static_cast<std::size_t>(Fault::Truncated) + 1;

// What the fault refuses, for people: "channel headers the device cannot send".
const char* fault_description(Fault fault);

struct Message {
  enum class Kind {
    ChannelHeader,
    SampleBlock,
    EndMarker,
    ClearChannel,
    NamedValue,
    VoltmeterReading,
    UiDescription,
    Error,
  };

  Kind kind = Kind::Error;
  Fault fault = Fault::None;      // an Error's kind of fault
  std::uint64_t offset = 0;       // stream offset of the first byte
  std::size_t length = 0;         // bytes of the stream it covers (an Error: the bytes examined)
  std::vector<std::uint8_t> raw;  // those bytes (an Error: at most kMaxErrorBytes of them)
  // Time of the first and last byte, when every byte so far was fed with a time.
  bool timed = false;
  std::uint64_t first_cycle = 0;
  std::uint64_t last_cycle = 0;

  // ChannelHeader; `channels` also on the SampleBlock that follows it.
  std::vector<int> channels;                   // e.g. {1, 3}
  double period_s = 0;                         // time between two sample instants
  bool period_binary = false;                  // "f8" + 8 raw bytes (else decimal text)
  std::array<std::uint8_t, 8> period_bytes{};  // the raw bytes, when binary
  std::uint32_t sample_count = 0;
  int bits = 0;
  double range_low = 0;
  double range_high = 0;
  std::string encoding;  // "u2"

  // SampleBlock: the samples in stream order, and split per channel: sample i
  // belongs to channels[i % channels.size()] (conversion order, interleaved).
  std::vector<std::uint16_t> samples;
  std::vector<std::vector<std::uint16_t>> per_channel;  // parallel to `channels`

  // ClearChannel
  int channel = 0;

  // NamedValue: "$$V" name ":" text ";", one of the names the device sends
  // with its number checked (an Error for others; a refused value's name is
  // kept there too).
  std::string name;
  std::string text;
  double number = std::numeric_limits<double>::quiet_NaN();

  // VoltmeterReading: "$$P-auto,a,b,c;"
  std::array<double, 3> volts{};

  // Error: what was wrong. `cut_off`: the stream ended inside the message
  // (finish()), which is no fault of the message.
  std::string error;
  bool cut_off = false;

  std::size_t size() const { return length; }
};

const char* kind_name(Message::Kind kind);

// One line of text for diagnostics: kind and content, e.g.
// "value measured_frequency=1000", "header 1+2 period=1e-05 f8[..] 3072x12 0..3.3 u2",
// "samples 3072 [2048 2050 ...] fnv=..." . With `with_position`, the offset
// (and the time, when known) come first. Every byte that came from the device
// and is not printable ASCII is written as "\xNN": the line is safe to print
// on a terminal.
std::string to_text(const Message& message, bool with_position = true);

// Same kind and same bytes (position and time ignored).
bool same_content(const Message& a, const Message& b);

class FrameDecoder {
 public:
  // Limits on what is taken for one message; beyond them it is malformed.
  // A UI description is at most the device's stored block ("$$Q" to its zero).
  static constexpr std::size_t kMaxTextMessage = 128;
  static constexpr std::size_t kMaxUiDescription = ::kUiDescriptionSize;
  // The bytes of an Error kept in its `raw` (its `length` says how many it covers).
  static constexpr std::size_t kMaxErrorBytes = 64;
  // A feed larger than this is decoded slice by slice, so that what the
  // decoder holds does not grow with the caller's buffer.
  static constexpr std::size_t kFeedSlice = 65536;

  void feed(const std::uint8_t* data, std::size_t size);
  void feed(const std::string& bytes) {
    feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // One byte and the time (reference cycles) it arrived.
  void feed(std::uint8_t byte, std::uint64_t cycle);

  // The end of the stream: a message still incomplete is reported as an Error
  // ("truncated ...") marked `cut_off`, and its bytes are counted as skipped.
  // The decoder can take a new stream after it.
  void finish();

  // Messages completed since the last take(), in stream order.
  std::vector<Message> take();

  std::uint64_t skipped() const { return skipped_; }    // bytes that were no message
  std::uint64_t resyncs() const { return resyncs_; }    // runs of such bytes
  std::uint64_t errors() const { return errors_; }      // Error entries reported, cut-offs not
  std::uint64_t cut_offs() const { return cut_offs_; }  // messages cut off by finish()
  // Error entries of one kind of fault, and the first one's error text.
  std::uint64_t faults(Fault fault) const { return tally_[index(fault)].count; }
  const std::string& first_fault(Fault fault) const { return tally_[index(fault)].first; }
  // What was refused, for people, or "" when nothing was: e.g. "refused 3
  // channel headers the device cannot send (first: period 0 s is not a
  // positive number)".
  std::string refusal_summary() const;
  std::uint64_t bytes_fed() const { return base_ + buf_.size(); }
  // Bytes held back because the message they start is not complete yet.
  std::size_t pending() const { return buf_.size() - pos_; }
  // What the decoder holds for the stream (its buffers' capacity, messages
  // not yet taken aside): bounded by kFeedSlice and the largest message,
  // whatever was fed.
  std::size_t memory_held() const {
    return buf_.capacity() + cycles_.capacity() * sizeof(std::uint64_t);
  }

 private:
  enum class State { Hunt, Samples, EndMarker };
  enum class Parse { Ok, NeedMore, Malformed };
  // What was wrong with a malformed message.
  struct Broken {
    std::string why;
    Fault fault = Fault::Grammar;
  };
  struct Tally {
    std::uint64_t count = 0;
    std::string first;
  };
  static std::size_t index(Fault f) { return static_cast<std::size_t>(f); }

  void decode_slice(const std::uint8_t* data, std::size_t size);
  void step();
  bool hunt();
  bool samples();
  bool end_marker();
  Parse parse_message(std::size_t at, Message& m, std::size_t& length, Broken& broken);
  Parse parse_header(std::size_t at, Message& m, std::size_t& length, Broken& broken);
  Parse parse_text(std::size_t at, Message& m, std::size_t& length, Broken& broken);
  Parse parse_ui(std::size_t at, Message& m, std::size_t& length, Broken& broken);
  void deliver(Message m, std::size_t at, std::size_t length);
  void error_at(std::size_t at, std::size_t examined, Broken broken);
  void skip(std::size_t count);
  void compact();

  std::vector<std::uint8_t> buf_;      // bytes not yet dropped; buf_[0] is stream offset base_
  std::vector<std::uint64_t> cycles_;  // parallel to buf_, while timed_
  std::uint64_t base_ = 0;
  std::size_t pos_ = 0;  // first byte not yet consumed
  bool timed_ = true;

  State state_ = State::Hunt;
  bool in_skip_run_ = false;
  // Stream offsets [from, to) known to hold no zero byte: a run of "$$Q"
  // without zeros is searched once, not once per "$$Q".
  std::uint64_t zero_free_from_ = 0;
  std::uint64_t zero_free_to_ = 0;
  std::vector<int> frame_channels_;
  std::size_t sample_bytes_ = 0;

  std::vector<Message> out_;
  std::uint64_t skipped_ = 0;
  std::uint64_t resyncs_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t cut_offs_ = 0;
  std::array<Tally, kFaultKinds> tally_{};
};

// Everything at once: feed, finish, take.
std::vector<Message> decode(const std::uint8_t* data, std::size_t size);
std::vector<Message> decode(const std::string& bytes);

}  // namespace g0lab::host

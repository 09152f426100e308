// The device's byte stream, turned into messages.
//
// Every message the device sends begins with "$$" and a letter: "C" channel
// header, "S" clear-channel message, "V" named value, "P" voltmeter reading,
// "Q" UI description. A channel header is followed by a raw sample block of
// exactly the size the header announces (its bytes may spell anything, ";" and
// "$$" included) and by the end marker ";" "$$D" 0x00; the decoder reports
// header, sample block and end marker as three messages.
//
// The decoder is incremental: feed bytes as they arrive, take() what became
// complete. A message is only reported once its last byte is in. Bytes that
// are no message (garbage, the remains of a message cut by another one) are
// skipped up to the next "$$" that starts a known kind; the decoder counts
// them. A message that starts well but breaks its own grammar (a wrong end
// marker, a named value without ":") is reported as an Error entry, and the
// decoder resynchronises behind its first byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace g0lab::host {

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
  std::uint64_t offset = 0;       // stream offset of the first byte
  std::vector<std::uint8_t> raw;  // the bytes it covers (an Error: the bytes examined)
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

  // NamedValue: "$$V" name ":" text ";"
  std::string name;
  std::string text;
  double number = std::numeric_limits<double>::quiet_NaN();  // NaN if text is no number

  // VoltmeterReading: "$$P-auto,a,b,c;"
  std::array<double, 3> volts{};

  // Error: what was wrong. `cut_off`: the stream ended inside the message
  // (finish()), which is no fault of the message.
  std::string error;
  bool cut_off = false;

  std::size_t size() const { return raw.size(); }
};

const char* kind_name(Message::Kind kind);

// One line of text for diagnostics: kind and content, e.g.
// "value measured_frequency=1000", "header 1+2 period=1e-05 f8[..] 3072x12 0..3.3 u2",
// "samples 3072 [2048 2050 ...] fnv=..." . With `with_position`, the offset
// (and the time, when known) come first.
std::string to_text(const Message& message, bool with_position = true);

// Same kind and same bytes (position and time ignored).
bool same_content(const Message& a, const Message& b);

class FrameDecoder {
 public:
  // Limits on what is taken for one message; beyond them it is malformed.
  static constexpr std::size_t kMaxTextMessage = 128;
  static constexpr std::size_t kMaxUiDescription = 65536;
  static constexpr std::uint32_t kMaxSampleCount = 1u << 20;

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
  std::uint64_t bytes_fed() const { return base_ + buf_.size(); }
  // Bytes held back because the message they start is not complete yet.
  std::size_t pending() const { return buf_.size() - pos_; }

 private:
  enum class State { Hunt, Samples, EndMarker };
  enum class Parse { Ok, NeedMore, Malformed };

  void step();
  bool hunt();
  Parse parse_message(std::size_t at, Message& m, std::size_t& length, std::string& why);
  Parse parse_header(std::size_t at, Message& m, std::size_t& length, std::string& why);
  Parse parse_text(std::size_t at, Message& m, std::size_t& length, std::string& why);
  Parse parse_ui(std::size_t at, Message& m, std::size_t& length, std::string& why);
  void emit(Message m, std::size_t at, std::size_t length);
  void error_at(std::size_t at, std::size_t examined, std::string why);
  void skip(std::size_t count);
  void compact();

  std::vector<std::uint8_t> buf_;      // bytes not yet dropped; buf_[0] is stream offset base_
  std::vector<std::uint64_t> cycles_;  // parallel to buf_, while timed_
  std::uint64_t base_ = 0;
  std::size_t pos_ = 0;  // first byte not yet consumed
  bool timed_ = true;

  State state_ = State::Hunt;
  bool in_skip_run_ = false;
  std::size_t ui_scanned_ = 0;  // how far the current UI description was searched for its zero
  std::vector<int> frame_channels_;
  std::size_t sample_bytes_ = 0;

  std::vector<Message> out_;
  std::uint64_t skipped_ = 0;
  std::uint64_t resyncs_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t cut_offs_ = 0;
};

// Everything at once: feed, finish, take.
std::vector<Message> decode(const std::uint8_t* data, std::size_t size);
std::vector<Message> decode(const std::string& bytes);

}  // namespace g0lab::host

/*
 * Cuts a byte stream into messages, however the bytes are split between calls. Both feed() forms
 * append to buf_ and run step(), which works through three states: hunt() looks for "$$" with a
 * known letter and parses the message, an accepted header leads to samples(), the block to
 * end_marker(), and then the hunt resumes. The parsers answer Ok, NeedMore or Malformed and leave
 * the position alone; deliver() and skip() advance pos_. Refused bytes become Error messages in
 * the same output list. Callers collect with take(), after finish() once the input has ended.
 */
#include "host/lib/frame_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/lib/frame_limits.hpp"
#include "host/lib/named_values.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/terminal_text.hpp"

namespace g0lab::host {
namespace {

// Time stamps fed with bytes count cycles of the device's reference, the
// clock its core and timers run at.
constexpr double kCyclesPerSecond = kTimerClockHz;

constexpr std::uint8_t kEndMarker[5] = {';', '$', '$', 'D', 0x00};

// The first byte after a message's "$$".
constexpr std::size_t kPrefix = 2;

// Consumed bytes are moved out of the buffer once there are at least this
// many and at least as many as are still pending: each byte is moved a
// bounded number of times, and the buffer stays within twice the largest
// message plus one feed slice.
constexpr std::size_t kCompactAt = 4096;

// An error text keeps at most this much of what it quotes.
constexpr std::size_t kMaxFaultText = 160;

// 'D' is not among them: the end marker is accepted only in its place after a sample block, and
// the hunt passes over a stray "$$D". A letter added here also needs its parser, since
// parse_text() reads whatever is neither 'S' nor 'V' as a voltmeter reading.
bool known_kind(std::uint8_t letter) {
  return letter == 'C' || letter == 'S' || letter == 'V' || letter == 'P' || letter == 'Q';
}

bool parse_unsigned(const std::string& text, std::uint64_t& out) {
  // With ten digits at most the largest value, 9,999,999,999, cannot overflow 64 bits, but it can
  // exceed 32, which callers must allow for. On failure out keeps its old value.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// A short fingerprint of the bytes for the text form; the unsigned product wraps at 32 bits, as
// this hash needs. Equal results suggest equal bytes but do not prove it.
std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::string channel_list(const std::vector<int>& channels) {
  std::string s;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i) s += '+';
    s += std::to_string(channels[i]);
  }
  return s;
}

// Bytes of a message (a string or the raw bytes) from `from` on, for a line.
template <typename Bytes>
std::string printable(const Bytes& raw, std::size_t from, std::size_t limit) {
  // substr() throws for a start beyond the end, so from is limited to the size: a message shorter
  // than from gives an empty text.
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  return escaped_ascii(bytes.substr(std::min(from, bytes.size())), limit);
}

std::string shortened(std::string text) {
  // Cutting at 157 and adding three dots gives exactly 160 characters.
  if (text.size() > kMaxFaultText) text.replace(kMaxFaultText - 3, std::string::npos, "...");
  return text;
}

}  // namespace

const char* kind_name(Message::Kind kind) {
  switch (kind) {
    case Message::Kind::ChannelHeader: return "header";
    case Message::Kind::SampleBlock: return "samples";
    case Message::Kind::EndMarker: return "end";
    case Message::Kind::ClearChannel: return "clearch";
    case Message::Kind::NamedValue: return "value";
    case Message::Kind::VoltmeterReading: return "voltmeter";
    case Message::Kind::UiDescription: return "ui";
    case Message::Kind::Error: return "error";
  }
  return "?";
}

// The phrases follow a count in refusal_summary(), as in "refused 2 broken messages", so each has
// to read as a plural.
const char* fault_description(Fault fault) {
  switch (fault) {
    case Fault::None: return "messages";
    case Fault::Grammar: return "broken messages";
    case Fault::ImplausibleHeader: return "channel headers the device cannot send";
    case Fault::SampleCode: return "sample blocks with codes above 4095";
    case Fault::EndMarker: return "sample blocks without their end marker";
    case Fault::UnknownName: return "named values of names the device never sends";
    case Fault::BadValue: return "values that are no decimal number within their range";
    case Fault::UiBlock: return "UI description blocks without their zero byte";
    case Fault::Truncated: return "messages cut off at the end of the stream";
  }
  return "?";
}

// Long content is shown by its first samples or its size, plus a hash over all raw bytes, so that
// lines normally differ even when only a late byte does.
std::string to_text(const Message& m, bool with_position) {
  std::string s;
  char buf[160];
  if (with_position) {
    std::snprintf(buf, sizeof buf, "@%llu ", static_cast<unsigned long long>(m.offset));
    s += buf;
    if (m.timed) {
      std::snprintf(buf, sizeof buf, "t=%.6fs ", m.first_cycle / kCyclesPerSecond);
      s += buf;
    }
  }
  if (m.kind == Message::Kind::Error && m.cut_off) {
    // Not a fault: the run (or the connection) ended inside the message.
    return s +
           format_text("cut off at the end of the run: %zu bytes of a message (%s) [", m.size(),
                       printable(m.error, 0, kMaxFaultText).c_str()) +
           printable(m.raw, 0, 48) + "]";
  }
  s += kind_name(m.kind);
  switch (m.kind) {
    case Message::Kind::ChannelHeader: {
      std::snprintf(buf, sizeof buf, " %s period=%.9g", channel_list(m.channels).c_str(),
                    m.period_s);
      s += buf;
      if (m.period_binary) {
        s += " f8[";
        for (std::size_t i = 0; i < m.period_bytes.size(); ++i) {
          std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", m.period_bytes[i]);
          s += buf;
        }
        s += "]";
      }
      std::snprintf(buf, sizeof buf, " %ux%d %g..%g %s", m.sample_count, m.bits, m.range_low,
                    m.range_high, m.encoding.c_str());
      s += buf;
      break;
    }
    case Message::Kind::SampleBlock: {
      std::snprintf(buf, sizeof buf, " %zu ch%s [", m.samples.size(),
                    channel_list(m.channels).c_str());
      s += buf;
      for (std::size_t i = 0; i < m.samples.size() && i < 8; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %u" : "%u", m.samples[i]);
        s += buf;
      }
      if (m.samples.size() > 8) s += " ...";
      std::snprintf(buf, sizeof buf, "] fnv=%08x", fnv1a(m.raw.data(), m.raw.size()));
      s += buf;
      break;
    }
    case Message::Kind::EndMarker: break;
    case Message::Kind::ClearChannel: s += " " + std::to_string(m.channel); break;
    case Message::Kind::NamedValue:
      s += " " + printable(m.name, 0, kMaxFaultText) + "=" + printable(m.text, 0, kMaxFaultText);
      break;
    // Starts at byte 3, past "$$P", and so shows the reading as it was sent, with its closing ';'.
    case Message::Kind::VoltmeterReading: s += " " + printable(m.raw, 3, 64); break;
    case Message::Kind::UiDescription:
      std::snprintf(buf, sizeof buf, " %zu bytes fnv=%08x", m.raw.size(),
                    fnv1a(m.raw.data(), m.raw.size()));
      s += buf;
      break;
    case Message::Kind::Error:
      s += " " + printable(m.error, 0, kMaxFaultText) + " [" + printable(m.raw, 0, 48) + "]";
      break;
  }
  return s;
}

// Offsets and times do not count, so the same bytes fed in other portions compare equal. Neither
// do the channels of a sample block, which come from the header before it and not from the block's
// own bytes.
bool same_content(const Message& a, const Message& b) {
  return a.kind == b.kind && a.raw == b.raw && a.error == b.error;
}

// ------------------------------------------------------------------ decoder

void FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // cycles_ must hold one stamp for each byte in buf_, at the same index. Bytes without stamps
  // would break that, so the stamps are dropped and the single-byte feed() adds no more of them.
  timed_ = false;
  cycles_.clear();
  while (size > 0) {
    // Each slice is decoded and the buffer compacted before the next is copied in, so one large
    // feed does not put its whole input into buf_ at once.
    const std::size_t n = std::min(size, kFeedSlice);
    decode_slice(data, n);
    data += n;
    size -= n;
  }
}

void FrameDecoder::decode_slice(const std::uint8_t* data, std::size_t size) {
  buf_.insert(buf_.end(), data, data + size);
  step();
}

void FrameDecoder::feed(std::uint8_t byte, std::uint64_t cycle) {
  buf_.push_back(byte);
  if (timed_) cycles_.push_back(cycle);
  step();
}

// Hands over the messages gathered since the last call and leaves an empty list, so each message
// is given out once.
std::vector<Message> FrameDecoder::take() { return std::exchange(out_, {}); }

std::string FrameDecoder::refusal_summary() const {
  std::string s;
  for (std::size_t i = 0; i < kFaultKinds; ++i) {
    const Fault f = static_cast<Fault>(i);
    // Truncated is left out because finish() marks such a message as cut off, not as refused by
    // the decoder.
    if (f == Fault::None || f == Fault::Truncated || tally_[i].count == 0) continue;
    s += s.empty() ? "refused " : "; ";
    s += std::to_string(tally_[i].count) + " " + fault_description(f) +
         " (first: " + printable(tally_[i].first, 0, kMaxFaultText) + ")";
  }
  return s;
}

void FrameDecoder::skip(std::size_t count) {
  if (count == 0) return;
  skipped_ += count;
  // Adjacent skips count as one resync, however many calls they take; only an accepted message or
  // finish() ends the run. skipped_ counts the bytes themselves.
  if (!in_skip_run_) {
    ++resyncs_;
    in_skip_run_ = true;
  }
  pos_ += count;
}

void FrameDecoder::compact() {
  // With 5000 bytes consumed of 9000, the remaining 4000 move to the front; with 5000 of 12,000
  // nothing moves yet. base_ grows by what was removed, so base_ plus an index is still the offset
  // in the whole stream.
  if (pos_ < kCompactAt || 2 * pos_ < buf_.size()) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  if (timed_) cycles_.erase(cycles_.begin(), cycles_.begin() + static_cast<std::ptrdiff_t>(pos_));
  base_ += pos_;
  pos_ = 0;
}

// Completes a message with its position, raw bytes and times, and queues it. An accepted message
// is consumed here; an Error leaves pos_ where it is, so the caller decides how much to skip. The
// raw bytes of an Error may be capped, while length still tells how many were examined.
void FrameDecoder::deliver(Message m, std::size_t at, std::size_t length) {
  m.offset = base_ + at;
  m.length = length;
  const bool error = m.kind == Message::Kind::Error;
  const std::size_t kept = error ? std::min(length, kMaxErrorBytes) : length;
  m.raw.assign(buf_.begin() + static_cast<std::ptrdiff_t>(at),
               buf_.begin() + static_cast<std::ptrdiff_t>(at + kept));
  // The length can be 0 when the input ends right after a header; the index of the last stamp
  // would then be wrong.
  if (timed_ && length > 0) {
    m.timed = true;
    m.first_cycle = cycles_[at];
    m.last_cycle = cycles_[at + length - 1];
  }
  if (error) {
    ++errors_;
    Tally& t = tally_[index(m.fault)];
    // Only the first text of each fault is kept, as the example in refusal_summary(); later ones
    // just raise the count.
    if (t.count++ == 0) t.first = shortened(m.error);
  } else {
    pos_ = at + length;
    in_skip_run_ = false;
  }
  out_.push_back(std::move(m));
}

void FrameDecoder::error_at(std::size_t at, std::size_t examined, Broken broken) {
  Message m;
  m.kind = Message::Kind::Error;
  m.fault = broken.fault;
  m.error = shortened(std::move(broken.why));
  deliver(std::move(m), at, std::min(examined, buf_.size() - at));
}

// Runs the current state's handler until it reports that it needs more bytes. One new byte can
// complete a message and one feed can hold many, hence the loop. Compacting waits until the end,
// so no handler sees its indexes move.
void FrameDecoder::step() {
  for (;;) {
    bool progressed = false;
    switch (state_) {
      case State::Samples: progressed = samples(); break;
      case State::EndMarker: progressed = end_marker(); break;
      case State::Hunt: progressed = hunt(); break;
    }
    if (!progressed) break;
  }
  compact();
}

bool FrameDecoder::samples() {
  // Nothing is looked at until the whole block is there. Its size comes from the header, so no
  // search for an end is needed.
  if (buf_.size() - pos_ < sample_bytes_) return false;
  const std::uint8_t* block = buf_.data() + pos_;
  const std::size_t count = sample_bytes_ / 2;
  Message m;
  m.kind = Message::Kind::SampleBlock;
  m.samples.resize(count);
  unsigned all_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: the bytes 0x34 0x0A give 0x0A34, which is 2612.
    const auto v = static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    m.samples[i] = v;
    all_bits |= v;
  }
  // Every sample is a 12-bit code: a block with any other value is not one
  // the device sent (and no block it sent can hold "$$": the high bytes are
  // at most 0x0F).
  if (all_bits > kMaxSampleCode) {
    const auto bad = std::find_if(m.samples.begin(), m.samples.end(),
                                  [](std::uint16_t v) { return v > kMaxSampleCode; });
    state_ = State::Hunt;
    error_at(pos_, sample_bytes_,
             {format_text("sample block refused: sample %zu of %zu is code %u, above %u",
                          static_cast<std::size_t>(bad - m.samples.begin()), count, *bad,
                          kMaxSampleCode),
              Fault::SampleCode});
    // The whole block is dropped, not just its start: its bytes are samples, and a chance "$$"
    // among them must not be taken for a message.
    skip(sample_bytes_);
    return true;
  }
  m.channels = frame_channels_;
  const std::size_t k = frame_channels_.size();
  m.per_channel.resize(k);
  for (std::size_t c = 0; c < k; ++c) {
    auto& out = m.per_channel[c];
    out.reserve(count / k + 1);
    // Samples are interleaved in the order of the header's channel list. For channels 1 and 3,
    // samples 0, 2, 4 go to channel 1 and samples 1, 3, 5 to channel 3.
    for (std::size_t i = c; i < count; i += k) out.push_back(m.samples[i]);
  }
  m.sample_count = static_cast<std::uint32_t>(count);
  deliver(std::move(m), pos_, sample_bytes_);
  state_ = State::EndMarker;
  return true;
}

bool FrameDecoder::end_marker() {
  // Compares as many bytes as have arrived, so a wrong one is reported at once instead of after
  // all five.
  const std::size_t n = std::min<std::size_t>(buf_.size() - pos_, sizeof kEndMarker);
  for (std::size_t k = 0; k < n; ++k) {
    if (buf_[pos_ + k] != kEndMarker[k]) {
      // The hunt goes on from here: what came instead may be a message.
      state_ = State::Hunt;
      // The block was already delivered and stays valid; the error covers only the bytes up to the
      // mismatch, and none of them is skipped here.
      error_at(pos_, k + 1, {"bad end marker after sample block", Fault::EndMarker});
      return true;
    }
  }
  if (n < sizeof kEndMarker) return false;
  Message m;
  m.kind = Message::Kind::EndMarker;
  state_ = State::Hunt;
  deliver(std::move(m), pos_, sizeof kEndMarker);
  return true;
}

bool FrameDecoder::hunt() {
  const std::size_t n = buf_.size();
  std::size_t i = pos_;
  bool found = false;
  while (i < n) {
    // Only a '$' can start a message: jump to the next one.
    const void* dollar = std::memchr(buf_.data() + i, '$', n - i);
    if (!dollar) {
      i = n;
      break;
    }
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(dollar) - buf_.data());
    // A '$' at the very end, or "$$" without its letter, stays in the buffer, since the next bytes
    // may complete it.
    if (i + 1 >= n) break;
    if (buf_[i + 1] != '$') {
      // Neither byte can start a message: the second is no '$', and the first is not followed by
      // one.
      i += 2;
      continue;
    }
    if (i + 2 >= n) break;
    if (known_kind(buf_[i + 2])) {
      found = true;
      break;
    }
    // Moves by one only, as the second '$' may be the true start: in "$$$V" the first try sees '$'
    // as the letter, the next finds "$$V".
    ++i;
  }
  // Drops what came before the candidate. The parsers below therefore find their message at pos_.
  skip(i - pos_);
  if (!found) return false;

  Message m;
  std::size_t length = 0;
  Broken broken;
  switch (parse_message(pos_, m, length, broken)) {
    case Parse::Ok:
      // The next state is set up from m before deliver() moves it away. sample_count covers all
      // channels together, at two bytes a sample.
      if (m.kind == Message::Kind::ChannelHeader) {
        frame_channels_ = m.channels;
        sample_bytes_ = static_cast<std::size_t>(m.sample_count) * 2;
        state_ = State::Samples;
      }
      deliver(std::move(m), pos_, length);
      return true;
    case Parse::NeedMore: return false;
    case Parse::Malformed:
      error_at(pos_, length, std::move(broken));
      // Only the "$$" is given up, not all the bytes examined: a real message may begin inside the
      // refused one, for example when a text was cut off and the next message followed.
      skip(kPrefix);
      return true;
  }
  return false;
}

FrameDecoder::Parse FrameDecoder::parse_message(std::size_t at, Message& m, std::size_t& length,
                                                Broken& broken) {
  switch (buf_[at + 2]) {
    case 'C': return parse_header(at, m, length, broken);
    case 'Q': return parse_ui(at, m, length, broken);
    default: return parse_text(at, m, length, broken);
  }
}

// Reads the header from its start on every call. After NeedMore nothing is kept: hunt() passes a
// fresh Message next time, so half-filled lists cannot pile up. The limits on each field keep the
// repeated work small.
FrameDecoder::Parse FrameDecoder::parse_header(std::size_t at, Message& m, std::size_t& length,
                                               Broken& broken) {
  const std::size_t n = buf_.size();
  std::size_t i = at + 3;
  auto bad = [&](const char* what) {
    broken.why = what;
    // The error reaches up to and including the byte at i, where reading stopped, as far as it has
    // arrived.
    length = std::min(i + 1, n) - at;
    return Parse::Malformed;
  };
  // A text field up to `terminator`, of at most `max` characters from `allowed`.
  auto field = [&](char terminator, std::size_t max, const char* allowed, std::string& out,
                   const char* what) {
    out.clear();
    for (;;) {
      if (i >= n) return Parse::NeedMore;
      const char c = static_cast<char>(buf_[i]);
      if (c == terminator) {
        ++i;
        return out.empty() ? bad(what) : Parse::Ok;
      }
      // The zero byte needs its own test, because strchr() also finds the terminator of the
      // allowed set and would let it pass.
      if (out.size() >= max || c == '\0' || !std::strchr(allowed, c)) return bad(what);
      out += c;
      ++i;
    }
  };
  auto decimal = [&](char terminator, std::size_t max, double& out, const char* what) {
    std::string text;
    if (auto r = field(terminator, max, "0123456789.-", text, what); r != Parse::Ok) return r;
    const auto v = parse_decimal(text);
    if (!v) return bad(what);
    out = *v;
    return Parse::Ok;
  };
  m.kind = Message::Kind::ChannelHeader;

  // Channel list: digits joined by "+", ascending.
  for (;;) {
    if (i >= n) return Parse::NeedMore;
    const int c = buf_[i];
    if (c < '1' || c > '3') return bad("channel digit expected in header");
    // Strictly ascending digits from 1 to 3 also rule out duplicates and more than three entries:
    // "1+3" passes, "3+1" and "1+1" do not.
    if (!m.channels.empty() && c - '0' <= m.channels.back())
      return bad("channel list not ascending");
    m.channels.push_back(c - '0');
    ++i;
    if (i >= n) return Parse::NeedMore;
    if (buf_[i] == '+') {
      ++i;
      continue;
    }
    if (buf_[i] != ',') return bad("',' expected after channel list");
    ++i;
    break;
  }

  // Sample period: "f8" + 8 raw bytes of a little-endian double, or decimal text.
  if (i >= n) return Parse::NeedMore;
  if (buf_[i] == 'f') {
    if (i + 1 >= n) return Parse::NeedMore;
    if (buf_[i + 1] != '8') return bad("'f8' expected for a binary period");
    // Eleven bytes: "f8", the eight of the value and the comma. They are taken by count, as raw
    // bytes may look like any separator.
    if (i + 11 > n) return Parse::NeedMore;
    for (int k = 0; k < 8; ++k) m.period_bytes[k] = buf_[i + 2 + k];
    std::uint64_t bits = 0;
    // Puts the value together from the highest byte down, so the result does not depend on the
    // byte order of the host.
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | m.period_bytes[k];
    std::memcpy(&m.period_s, &bits, sizeof bits);
    m.period_binary = true;
    i += 10;
    if (buf_[i] != ',') return bad("',' expected after period");
    ++i;
  } else {
    if (auto r = decimal(',', 24, m.period_s, "bad period text"); r != Parse::Ok) return r;
  }

  std::string text;
  std::uint64_t count = 0;
  if (auto r = field(',', 10, "0123456789", text, "bad sample count"); r != Parse::Ok) return r;
  if (!parse_unsigned(text, count)) return bad("bad sample count");
  // Capped, because a plain cast would wrap: 4,294,967,297 would become 1. header_fault() below
  // gets the uncapped count.
  m.sample_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
  std::uint64_t bits = 0;
  if (auto r = field(',', 2, "0123456789", text, "bad bits per sample"); r != Parse::Ok) return r;
  // Cannot fail: the field has just been limited to one or two digits.
  parse_unsigned(text, bits);
  m.bits = static_cast<int>(bits);
  if (auto r = decimal(',', 16, m.range_low, "bad range low"); r != Parse::Ok) return r;
  if (auto r = decimal(';', 16, m.range_high, "bad range high"); r != Parse::Ok) return r;

  if (i >= n) return Parse::NeedMore;
  if (buf_[i] != 'u') return bad("unknown sample encoding");
  ++i;
  if (i >= n) return Parse::NeedMore;
  if (buf_[i] != '2') return bad("unknown sample encoding");
  ++i;
  m.encoding = "u2";
  // The header has no terminator after "u2"; the very next byte is the first of the samples.
  length = i - at;

  // Tested last, so a refusal covers the complete header. State and sample size are set only after
  // Ok, so a refused count never makes the decoder wait for a block.
  if (auto why = header_fault(m.channels, m.period_s, count, m.bits, m.range_low, m.range_high)) {
    broken = {"channel header refused: " + *why, Fault::ImplausibleHeader};
    return Parse::Malformed;
  }
  return Parse::Ok;
}

FrameDecoder::Parse FrameDecoder::parse_text(std::size_t at, Message& m, std::size_t& length,
                                             Broken& broken) {
  const std::size_t n = buf_.size();
  std::size_t j = at + 3;
  for (;; ++j) {
    // Comes before the test for more input, so an overlong text is refused without waiting for
    // another byte. The limit includes the "$$", the letter and the ';'.
    if (j - at >= kMaxTextMessage) {
      broken.why = "text message too long";
      length = j - at;
      return Parse::Malformed;
    }
    if (j >= n) return Parse::NeedMore;
    const std::uint8_t c = buf_[j];
    if (c == ';') break;
    // A '$' inside a text means that the rest was lost and another message may be starting; the
    // hunt will look at it again.
    if (c == '$' || c < 0x20 || c >= 0x7F) {
      broken.why = "text message cut by another byte";
      length = j + 1 - at;
      return Parse::Malformed;
    }
  }
  length = j + 1 - at;
  const std::string body(buf_.begin() + static_cast<std::ptrdiff_t>(at + 3),
                         buf_.begin() + static_cast<std::ptrdiff_t>(j));
  switch (buf_[at + 2]) {
    case 'S': {
      std::uint64_t channel = 0;
      // The prefix is tested first, so substr(8) runs only on a body that has those eight
      // characters. "clearch:2" gives channel 2.
      if (body.rfind("clearch:", 0) != 0 || !parse_unsigned(body.substr(8), channel) ||
          channel < 1 || channel > kMaxScopeChannels) {
        broken.why = "bad clear-channel message";
        return Parse::Malformed;
      }
      m.kind = Message::Kind::ClearChannel;
      m.channel = static_cast<int>(channel);
      return Parse::Ok;
    }
    case 'V': {
      const std::size_t colon = body.find(':');
      if (colon == std::string::npos || colon == 0) {
        broken.why = "named value without name";
        return Parse::Malformed;
      }
      // Split at the first colon, so any later one belongs to the value and is judged by
      // read_named_value().
      m.name = body.substr(0, colon);
      m.text = body.substr(colon + 1);
      const NamedValueRule* rule = find_named_value(m.name);
      if (!rule) {
        broken = {"named value refused: the device sends no value named '" + m.name + "'",
                  Fault::UnknownName};
        return Parse::Malformed;
      }
      std::string why;
      const auto v = read_named_value(*rule, m.text, why);
      if (!v) {
        broken = {"named value refused: " + m.name + " " + why, Fault::BadValue};
        return Parse::Malformed;
      }
      m.kind = Message::Kind::NamedValue;
      m.number = *v;
      return Parse::Ok;
    }
    default: {  // 'P'
      m.kind = Message::Kind::VoltmeterReading;
      std::string rest = body;
      bool ok = rest.rfind("-auto,", 0) == 0;
      if (ok) rest = rest.substr(6);
      for (int k = 0; ok && k < 3; ++k) {
        const std::size_t comma = rest.find(',');
        // The first two values must be followed by a comma and the third must not. This refuses
        // two values at k = 1, and four at k = 2. A bad number is reported before a wrong shape
        // further on.
        if ((k < 2) != (comma != std::string::npos)) {
          ok = false;
          break;
        }
        std::string why;
        const auto v = read_reading_volts(rest.substr(0, comma), why);
        if (!v) {
          broken = {"voltmeter reading refused: " + why, Fault::BadValue};
          return Parse::Malformed;
        }
        m.volts[static_cast<std::size_t>(k)] = *v;
        if (comma != std::string::npos) rest = rest.substr(comma + 1);
      }
      if (!ok) {
        broken.why = "bad voltmeter reading";
        return Parse::Malformed;
      }
      return Parse::Ok;
    }
  }
}

FrameDecoder::Parse FrameDecoder::parse_ui(std::size_t at, Message& m, std::size_t& length,
                                           Broken& broken) {
  const std::size_t n = buf_.size();
  // The zero byte ends the block at its stored length at the latest.
  const std::size_t end = at + kMaxUiDescription;
  std::size_t from = at + 3;
  std::uint64_t known_from = base_ + from;
  // zero_free_from_ to zero_free_to_ is a range of stream offsets already searched without finding
  // a zero byte. A block arriving in pieces continues behind it: after a search of bytes 3 to 999,
  // the next starts at 1000 instead of 3. Offsets in the stream, not in the buffer, keep the range
  // right after compact().
  if (base_ + from >= zero_free_from_ && base_ + from < zero_free_to_) {
    known_from = zero_free_from_;
    from = static_cast<std::size_t>(zero_free_to_ - base_);
  }
  const std::size_t until = std::min(n, end);
  if (from < until) {
    const void* zero = std::memchr(buf_.data() + from, 0, until - from);
    if (zero) {
      m.kind = Message::Kind::UiDescription;
      length =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - buf_.data()) + 1 - at;
      return Parse::Ok;
    }
    zero_free_from_ = known_from;
    zero_free_to_ = base_ + until;
  }
  // The limit is not reached yet, so the zero byte may still come.
  if (until < end) return Parse::NeedMore;
  // A run of these comes one every three bytes: the text is made once.
  static const std::string why =
      format_text("UI description refused: no zero byte within its %zu bytes", kMaxUiDescription);
  broken = {why, Fault::UiBlock};
  length = kMaxUiDescription;
  return Parse::Malformed;
}

// Ends the input: whatever is pending becomes one last message marked cut_off, and the decoder is
// back in the hunt with nothing pending.
void FrameDecoder::finish() {
  const std::size_t avail = buf_.size() - pos_;
  const std::size_t before = out_.size();
  if (state_ != State::Hunt) {
    // Reported even with no bytes pending, since a header or a block without its successor is
    // incomplete in itself.
    error_at(pos_, avail,
             {state_ == State::Samples ? "truncated sample block" : "truncated end marker",
              Fault::Truncated});
    state_ = State::Hunt;
  } else if (avail >= 3 && buf_[pos_] == '$' && buf_[pos_ + 1] == '$' &&
             known_kind(buf_[pos_ + 2])) {
    error_at(pos_, avail, {"truncated message", Fault::Truncated});
  }
  if (out_.size() > before) {
    out_.back().cut_off = true;
    // deliver() counted it as an error; here it moves to the count of cut-offs instead.
    --errors_;
    ++cut_offs_;
  }
  skip(avail);
  // Bytes fed later belong to a new run, and garbage among them counts as a resync of its own.
  in_skip_run_ = false;
  compact();
}

// For input that is complete: finish() comes before take(), so a message cut off at the end is in
// the result as well.
std::vector<Message> decode(const std::uint8_t* data, std::size_t size) {
  FrameDecoder d;
  d.feed(data, size);
  d.finish();
  return d.take();
}

std::vector<Message> decode(const std::string& bytes) {
  return decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace g0lab::host

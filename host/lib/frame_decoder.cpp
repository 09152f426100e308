/*
 * Cuts a byte stream into messages with a three-state machine over one growing buffer. Both kinds
 * of feed() append to buf_ and run step(), which loops until the current state lacks bytes: Hunt
 * finds a start and parses from it, an accepted channel header leads to Samples, a full block to
 * EndMarker, and the marker back to Hunt. Results go through emit() into out_, where take()
 * collects them. pos_ is the first unconsumed byte; a parser that needs more leaves it alone, so
 * the message is parsed again from its start on the next feed. finish() has to come before the
 * last take() if a partial message is to be reported.
 */
#include "host/lib/frame_decoder.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace g0lab::host {
namespace {

// Time stamps fed with bytes count cycles of the device's 64 MHz reference.
constexpr double kCyclesPerSecond = 64e6;

// Spelled out byte by byte so that the closing zero is compared too and sizeof gives the full
// length of 5.
constexpr std::uint8_t kEndMarker[5] = {';', '$', '$', 'D', 0x00};

// 'D' is absent because the end marker is matched in its own state; a stray "$$D" met while
// hunting is skipped as garbage.
bool known_kind(std::uint8_t letter) {
  return letter == 'C' || letter == 'S' || letter == 'V' || letter == 'P' || letter == 'Q';
}

// A whole string as a finite decimal number; false if anything is left over.
bool parse_number(const std::string& text, double& out) {
  // strtod skips leading white space by itself, so " 5" has to be refused here. An empty text
  // would pass the end check below and come out as 0.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end check refuses leftovers as in "12x"; isfinite refuses "inf", "nan" and an overflow
  // such as "1e999". `out` is untouched on failure.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_unsigned(const std::string& text, std::uint64_t& out) {
  // Ten digits give at most 9999999999, which fits 64 bits, so the sum below cannot wrap. Callers
  // still have to check the range they need.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// 32-bit FNV-1a: xor the byte in, then multiply by the prime, with unsigned wrap-around intended.
// It serves as a short fingerprint in to_text().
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

// `limit` counts output characters and is tested before each byte, so an escape begun at 47 of 48
// still goes in whole and the result is 51 long. The backslash is escaped as well, which keeps a
// literal "\x41" distinct from an escaped byte.
std::string printable(const std::vector<std::uint8_t>& raw, std::size_t from, std::size_t limit) {
  std::string s;
  for (std::size_t i = from; i < raw.size() && s.size() < limit; ++i) {
    const std::uint8_t c = raw[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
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
    std::snprintf(buf, sizeof buf, "cut off at the end of the run: %zu bytes of a message (%s) [",
                  m.raw.size(), m.error.c_str());
    return s + buf + printable(m.raw, 0, 48) + "]";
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
      // The fingerprint covers the whole block, so blocks that agree in the eight samples shown
      // can still be told apart.
      std::snprintf(buf, sizeof buf, "] fnv=%08x", fnv1a(m.raw.data(), m.raw.size()));
      s += buf;
      break;
    }
    case Message::Kind::EndMarker: break;
    case Message::Kind::ClearChannel: s += " " + std::to_string(m.channel); break;
    case Message::Kind::NamedValue: s += " " + m.name + "=" + m.text; break;
    // Starts at byte 3 to leave out the "$$P" that the kind name already expresses.
    case Message::Kind::VoltmeterReading: s += " " + printable(m.raw, 3, 64); break;
    case Message::Kind::UiDescription:
      std::snprintf(buf, sizeof buf, " %zu bytes fnv=%08x", m.raw.size(),
                    fnv1a(m.raw.data(), m.raw.size()));
      s += buf;
      break;
    case Message::Kind::Error: s += " " + m.error + " [" + printable(m.raw, 0, 48) + "]"; break;
  }
  return s;
}

// The raw bytes stand in for the parsed fields. The exception is a sample block's channel split,
// which comes from the header before it: equal blocks under different headers compare equal.
bool same_content(const Message& a, const Message& b) {
  return a.kind == b.kind && a.raw == b.raw && a.error == b.error;
}

// ------------------------------------------------------------------ decoder

void FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // cycles_ must match buf_ index for index. Bytes without a time break that, so timing goes off
  // for the rest of this decoder's life, and later timed bytes are decoded without their times. An
  // empty feed returns above and leaves timing on.
  timed_ = false;
  cycles_.clear();
  buf_.insert(buf_.end(), data, data + size);
  step();
}

void FrameDecoder::feed(std::uint8_t byte, std::uint64_t cycle) {
  buf_.push_back(byte);
  if (timed_) cycles_.push_back(cycle);
  step();
}

std::vector<Message> FrameDecoder::take() { return std::exchange(out_, {}); }

void FrameDecoder::skip(std::size_t count) {
  // hunt() calls this even when it stands on a message start; returning here keeps that from
  // counting as a resync and from losing ui_scanned_.
  if (count == 0) return;
  skipped_ += count;
  // Adjacent skips count as one run until emit() accepts a message. An Error entry does not end
  // the run.
  if (!in_skip_run_) {
    ++resyncs_;
    in_skip_run_ = true;
  }
  pos_ += count;
  ui_scanned_ = 0;
}

void FrameDecoder::compact() {
  // Erasing moves the remaining bytes, so it waits until at least 4096 bytes and half the buffer
  // are consumed, which keeps the copying proportional to the input. Positions shift here, so no
  // index into buf_ may be kept across the call.
  if (pos_ < 4096 || pos_ < buf_.size() / 2) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  if (timed_) cycles_.erase(cycles_.begin(), cycles_.begin() + static_cast<std::ptrdiff_t>(pos_));
  base_ += pos_;
  pos_ = 0;
}

// Copies the bytes and times out of the buffer before anything can drop them. `length` may be 0,
// for a block of no samples or a stream that ends right after a header; such a message gets no
// times, since it has no last byte to look up.
void FrameDecoder::emit(Message m, std::size_t at, std::size_t length) {
  m.offset = base_ + at;
  m.raw.assign(buf_.begin() + static_cast<std::ptrdiff_t>(at),
               buf_.begin() + static_cast<std::ptrdiff_t>(at + length));
  if (timed_ && length > 0) {
    m.timed = true;
    m.first_cycle = cycles_[at];
    m.last_cycle = cycles_[at + length - 1];
  }
  // An Error consumes nothing: pos_ stays put and the caller decides how much to skip. Any other
  // kind moves pos_ behind itself.
  if (m.kind == Message::Kind::Error) {
    ++errors_;
  } else {
    pos_ = at + length;
    in_skip_run_ = false;
  }
  ui_scanned_ = 0;
  out_.push_back(std::move(m));
}

void FrameDecoder::error_at(std::size_t at, std::size_t examined, std::string why) {
  Message m;
  m.kind = Message::Kind::Error;
  m.error = std::move(why);
  emit(std::move(m), at, std::min(examined, buf_.size() - at));
}

void FrameDecoder::step() {
  for (;;) {
    const std::size_t avail = buf_.size() - pos_;
    if (state_ == State::Samples) {
      // The block is taken by length alone, before any search for "$$", because sample bytes may
      // look like a message start. An announced count of 0 passes at once and gives an empty
      // block.
      if (avail < sample_bytes_) return;
      Message m;
      m.kind = Message::Kind::SampleBlock;
      m.channels = frame_channels_;
      m.samples.resize(sample_bytes_ / 2);
      m.per_channel.resize(frame_channels_.size());
      for (std::size_t i = 0; i < m.samples.size(); ++i) {
        // Low byte first: the bytes 00 08 give 0x0800 = 2048.
        const std::uint16_t v =
            static_cast<std::uint16_t>(buf_[pos_ + 2 * i] | (buf_[pos_ + 2 * i + 1] << 8));
        m.samples[i] = v;
        // Samples are dealt out in turn: with channels {1, 3}, samples 0, 2, 4 go to channel 1 and
        // samples 1, 3, 5 to channel 3.
        if (!frame_channels_.empty()) m.per_channel[i % frame_channels_.size()].push_back(v);
      }
      m.sample_count = static_cast<std::uint32_t>(m.samples.size());
      emit(std::move(m), pos_, sample_bytes_);
      state_ = State::EndMarker;
    } else if (state_ == State::EndMarker) {
      const std::size_t n = std::min<std::size_t>(avail, sizeof kEndMarker);
      // Compares as much of the marker as has arrived, so a wrong byte is reported without waiting
      // for all five.
      for (std::size_t k = 0; k < n; ++k) {
        if (buf_[pos_ + k] != kEndMarker[k]) {
          state_ = State::Hunt;
          error_at(pos_, k + 1, "bad end marker after sample block");
          break;
        }
      }
      // The break above left just the inner loop; a changed state means a mismatch. Nothing was
      // consumed, so if a "$$V" message stands where the marker was due, hunt() finds it at this
      // same position.
      if (state_ != State::EndMarker) continue;
      if (n < sizeof kEndMarker) return;
      Message m;
      m.kind = Message::Kind::EndMarker;
      state_ = State::Hunt;
      emit(std::move(m), pos_, sizeof kEndMarker);
    } else {
      if (!hunt()) return;
    }
    compact();
  }
}

// Returns true when it reported something and step() should go on, false when more bytes are
// needed. A '$' or "$$" at the very end stops the scan without being skipped, as the next feed may
// complete it.
bool FrameDecoder::hunt() {
  const std::size_t n = buf_.size();
  std::size_t i = pos_;
  bool found = false;
  while (i < n) {
    if (buf_[i] != '$') {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    if (buf_[i + 1] != '$') {
      ++i;
      continue;
    }
    if (i + 2 >= n) break;
    if (known_kind(buf_[i + 2])) {
      found = true;
      break;
    }
    // Moves on by one byte, not three: in "$$$C" the first pair is followed by '$', and the real
    // start is the second '$'.
    ++i;
  }
  skip(i - pos_);
  if (!found) return false;

  Message m;
  std::size_t length = 0;
  std::string why;
  switch (parse_message(pos_, m, length, why)) {
    case Parse::Ok:
      if (m.kind == Message::Kind::ChannelHeader) {
        // Has to happen before emit() moves `m` away. The header parser caps the count at 1048576,
        // so a block is at most 2097152 bytes.
        frame_channels_ = m.channels;
        sample_bytes_ = static_cast<std::size_t>(m.sample_count) * 2;
        state_ = State::Samples;
      }
      emit(std::move(m), pos_, length);
      return true;
    case Parse::NeedMore: return false;
    case Parse::Malformed:
      error_at(pos_, length, std::move(why));
      // One byte is enough to keep the same start from matching again, and a message that begins
      // inside the broken one can still be found. The Error must be emitted first, because skip()
      // moves pos_.
      skip(1);
      return true;
  }
  return false;
}

FrameDecoder::Parse FrameDecoder::parse_message(std::size_t at, Message& m, std::size_t& length,
                                                std::string& why) {
  switch (buf_[at + 2]) {
    case 'C': return parse_header(at, m, length, why);
    case 'Q': return parse_ui(at, m, length, why);
    default: return parse_text(at, m, length, why);
  }
}

FrameDecoder::Parse FrameDecoder::parse_header(std::size_t at, Message& m, std::size_t& length,
                                               std::string& why) {
  const std::size_t n = buf_.size();
  std::size_t i = at + 3;
  // The reported length includes the offending byte. A field already read to its terminator may
  // have left `i` at the end of the buffer, hence the min.
  auto bad = [&](const char* what) {
    why = what;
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
      // strchr also matches the string's own terminator, so a zero byte needs the separate test or
      // it would count as allowed.
      if (out.size() >= max || c == '\0' || !std::strchr(allowed, c)) return bad(what);
      out += c;
      ++i;
    }
  };
  m.kind = Message::Kind::ChannelHeader;

  // Channel list: digits joined by "+", ascending.
  for (;;) {
    if (i >= n) return Parse::NeedMore;
    const int c = buf_[i];
    if (c < '1' || c > '3') return bad("channel digit expected in header");
    // Strictly ascending also rules out duplicates, so a header names at most three channels.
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
    // 11 bytes are needed from the 'f': "f8", eight value bytes and the comma read below.
    if (i + 11 > n) return Parse::NeedMore;
    for (int k = 0; k < 8; ++k) m.period_bytes[k] = buf_[i + 2 + k];
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | m.period_bytes[k];
    std::memcpy(&m.period_s, &bits, sizeof bits);
    m.period_binary = true;
    i += 10;
    if (buf_[i] != ',') return bad("',' expected after period");
    ++i;
  } else {
    std::string text;
    if (auto r = field(',', 24, "0123456789.-+eE", text, "bad period text"); r != Parse::Ok)
      return r;
    if (!parse_number(text, m.period_s)) return bad("bad period text");
  }

  std::string text;
  std::uint64_t value = 0;
  if (auto r = field(',', 10, "0123456789", text, "bad sample count"); r != Parse::Ok) return r;
  if (!parse_unsigned(text, value) || value > kMaxSampleCount) return bad("bad sample count");
  m.sample_count = static_cast<std::uint32_t>(value);
  if (auto r = field(',', 2, "0123456789", text, "bad bits per sample"); r != Parse::Ok) return r;
  parse_unsigned(text, value);
  m.bits = static_cast<int>(value);
  if (auto r = field(',', 16, "0123456789.-+eE", text, "bad range low"); r != Parse::Ok) return r;
  if (!parse_number(text, m.range_low)) return bad("bad range low");
  if (auto r = field(';', 16, "0123456789.-+eE", text, "bad range high"); r != Parse::Ok) return r;
  if (!parse_number(text, m.range_high)) return bad("bad range high");

  if (i >= n) return Parse::NeedMore;
  if (buf_[i] != 'u') return bad("unknown sample encoding");
  ++i;
  if (i >= n) return Parse::NeedMore;
  if (buf_[i] != '2') return bad("unknown sample encoding");
  ++i;
  m.encoding = "u2";
  length = i - at;
  return Parse::Ok;
}

FrameDecoder::Parse FrameDecoder::parse_text(std::size_t at, Message& m, std::size_t& length,
                                             std::string& why) {
  const std::size_t n = buf_.size();
  std::size_t j = at + 3;
  for (;; ++j) {
    // Tested before the end of the buffer, so text that never ends turns malformed after 128 bytes
    // instead of being held for more. The ';' counts towards the limit.
    if (j - at >= kMaxTextMessage) {
      why = "text message too long";
      length = j - at;
      return Parse::Malformed;
    }
    if (j >= n) return Parse::NeedMore;
    const std::uint8_t c = buf_[j];
    if (c == ';') break;
    // A '$' ends the attempt because it may start the message that cut this one off; hunt() then
    // resumes one byte on and can find it.
    if (c == '$' || c < 0x20 || c >= 0x7F) {
      why = "text message cut by another byte";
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
      if (body.rfind("clearch:", 0) != 0 || !parse_unsigned(body.substr(8), channel)) {
        why = "bad clear-channel message";
        return Parse::Malformed;
      }
      m.kind = Message::Kind::ClearChannel;
      m.channel = static_cast<int>(channel);
      return Parse::Ok;
    }
    case 'V': {
      // The first colon separates; later ones belong to the text. "$$Vmeasured_frequency:1000;"
      // gives that name and the number 1000, while an empty or non-numeric text is accepted and
      // leaves the number NaN.
      const std::size_t colon = body.find(':');
      if (colon == std::string::npos || colon == 0) {
        why = "named value without name";
        return Parse::Malformed;
      }
      m.kind = Message::Kind::NamedValue;
      m.name = body.substr(0, colon);
      m.text = body.substr(colon + 1);
      double v = 0;
      if (parse_number(m.text, v)) m.number = v;
      return Parse::Ok;
    }
    default: {  // 'P'
      m.kind = Message::Kind::VoltmeterReading;
      std::string rest = body;
      bool ok = rest.rfind("-auto,", 0) == 0;
      if (ok) rest = rest.substr(6);
      for (int k = 0; ok && k < 3; ++k) {
        const std::size_t comma = rest.find(',');
        // The first two values must be followed by a comma and the third must not, so both "1,2"
        // and "1,2,3,4" are refused.
        if ((k < 2) != (comma != std::string::npos)) {
          ok = false;
          break;
        }
        ok = parse_number(rest.substr(0, comma), m.volts[k]);
        if (comma != std::string::npos) rest = rest.substr(comma + 1);
      }
      if (!ok) {
        why = "bad voltmeter reading";
        return Parse::Malformed;
      }
      return Parse::Ok;
    }
  }
}

FrameDecoder::Parse FrameDecoder::parse_ui(std::size_t at, Message& m, std::size_t& length,
                                           std::string& why) {
  const std::size_t n = buf_.size();
  // Continues where the previous attempt stopped, so a long description arriving in small pieces
  // is not searched from its start each time. The distance is relative to `at`, which keeps it
  // valid when compact() shifts the buffer.
  std::size_t j = std::max(at + 3, at + ui_scanned_);
  for (; j < n; ++j) {
    if (buf_[j] == 0) {
      m.kind = Message::Kind::UiDescription;
      length = j + 1 - at;
      return Parse::Ok;
    }
    if (j + 1 - at >= kMaxUiDescription) {
      why = "UI description without its zero byte";
      length = j + 1 - at;
      return Parse::Malformed;
    }
  }
  ui_scanned_ = j - at;
  return Parse::NeedMore;
}

// Leftovers too short to show a known kind, such as a lone "$$", are skipped without an entry.
// Stream offsets run on afterwards and are not reset.
void FrameDecoder::finish() {
  const std::size_t avail = buf_.size() - pos_;
  const std::size_t before = out_.size();
  if (state_ != State::Hunt) {
    error_at(pos_, avail,
             state_ == State::Samples ? "truncated sample block" : "truncated end marker");
    state_ = State::Hunt;
  } else if (avail >= 3 && buf_[pos_] == '$' && buf_[pos_ + 1] == '$' &&
             known_kind(buf_[pos_ + 2])) {
    error_at(pos_, avail, "truncated message");
  }
  // emit() has counted the entry as an error; it is moved to the cut-off count here.
  if (out_.size() > before) {
    out_.back().cut_off = true;
    --errors_;
    ++cut_offs_;
  }
  skip(avail);
  // Garbage at the start of the next stream then counts as a run of its own.
  in_skip_run_ = false;
  ui_scanned_ = 0;
}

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

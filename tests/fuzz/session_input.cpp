/*
 * Turns raw fuzz bytes into a timed session, then puts that session on a simulated board or spells
 * it as a g0lab-sim command line. parse_session() walks the bytes with a Reader, gathering plain
 * ones into chunks and letting backtick operations set signals and noise or delay what follows.
 * Numbers are clamped as they are read, so apply() and sim_command() work from the same bounded
 * values. Chunk times are absolute, counted from power-on, so apply() belongs before the device
 * starts to run.
 */
#include "tests/fuzz/session_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/lib/terminal_text.hpp"
#include "sim/analog.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/host_line.hpp"
#include "sim/pins.hpp"

namespace g0lab::fuzz {
namespace {

constexpr double kMaxHz = 5e6;
constexpr double kMinVolts = -1.0, kMaxVolts = 4.3;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ == end_; }
  // Has no bounds check: callers must see done() return false first.
  std::uint8_t next() { return *p_++; }
  bool peek_is(char c) const { return p_ != end_ && *p_ == static_cast<std::uint8_t>(c); }
  // A decimal number, with an optional fraction if `fraction`; 0 when there
  // is none. At most 12 characters, so that a long run of digits stays a
  // number of the bench's range.
  double number(bool fraction = true) {
    // A `scale` of 0 marks the integer part. For "2.5" the point sets it to 0.1, the 5 adds 0.5
    // and `scale` drops to 0.01; a second point then ends the number. The character that stops the
    // loop stays unread, for the caller or to be sent on the line.
    double value = 0, scale = 0;
    for (int n = 0; n < 12 && p_ != end_; ++n, ++p_) {
      const char c = static_cast<char>(*p_);
      if (c >= '0' && c <= '9') {
        if (scale == 0) {
          value = value * 10 + (c - '0');
        } else {
          value += (c - '0') * scale;
          scale /= 10;
        }
      } else if (c == '.' && fraction && scale == 0) {
        scale = 0.1;
      } else {
        break;
      }
    }
    return value;
  }
  // ",N" if a comma follows, else `fallback`.
  double more(double fallback) {
    // Once the comma is there the fallback no longer applies: "q100,0,3" gets a duty of 50, but
    // "q100,0,3," gets 0.
    if (!peek_is(',')) return fallback;
    ++p_;
    return number();
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

double volts(double v) { return std::clamp(v, kMinVolts, kMaxVolts); }
double hz(double f) { return std::clamp(f, 0.0, kMaxHz); }

// Fills a local Signal and stores it only for a known letter, so "`1x" consumes the x and leaves
// channel 1 as it was. A repeated operation replaces the whole signal, omitted fields included.
bool signal(Reader& r, Signal& s) {
  if (r.done()) return false;
  Signal out;
  switch (r.next()) {
    case 'd':
      out.kind = Signal::Kind::Dc;
      out.a = volts(r.number());
      break;
    case 's':
      out.kind = Signal::Kind::Sine;
      out.hz = hz(r.number());
      out.a = volts(r.more(0));
      // The lower limit is 0 rather than kMinVolts: a negative amplitude would swap the ends
      // voltage_span() computes as a - b and a + b.
      out.b = std::clamp(r.more(0), 0.0, kMaxVolts);
      break;
    case 'q':
      out.kind = Signal::Kind::Square;
      out.hz = hz(r.number());
      out.a = volts(r.more(0));
      out.b = volts(r.more(0));
      out.duty = std::clamp(r.more(50), 0.0, 100.0);
      break;
    case 't':
      out.kind = Signal::Kind::Triangle;
      out.hz = hz(r.number());
      out.a = volts(r.more(0));
      out.b = volts(r.more(0));
      break;
    default: return false;
  }
  s = out;
  return true;
}

void meter(Reader& r, MeterInput& m) {
  if (r.done()) return;
  switch (r.next()) {
    case 'q':
      m.kind = MeterInput::Kind::Square;
      m.hz = hz(r.number());
      m.duty = std::clamp(r.more(50), 0.0, 100.0);
      // A square wave of 0 Hz is no signal; g0lab-sim takes it only above 0.
      if (m.hz <= 0) m.kind = MeterInput::Kind::None;
      break;
    case 'p': m.kind = MeterInput::Kind::Pin; break;
    case 'o': m.kind = MeterInput::Kind::None; break;
    default: break;
  }
}

sim::AnalogSource source(const Signal& s) {
  switch (s.kind) {
    case Signal::Kind::Dc: return sim::AnalogSource::dc(s.a);
    case Signal::Kind::Sine: return sim::AnalogSource::sine(s.hz, s.a, s.b);
    // Duty is kept in percent and divided only here, so 50 becomes 0.5; signal_option() prints the
    // percent figure itself.
    case Signal::Kind::Square: return sim::AnalogSource::square(s.hz, s.a, s.b, s.duty / 100.0);
    case Signal::Kind::Triangle: return sim::AnalogSource::triangle(s.hz, s.a, s.b);
  }
  return sim::AnalogSource::dc(0);
}

// Up to nine significant digits without trailing zeros: 0.5 gives "0.5" and 5 MHz gives "5000000",
// not an exponent.
std::string number_text(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string signal_option(const Signal& s) {
  switch (s.kind) {
    case Signal::Kind::Dc: return "dc:" + number_text(s.a);
    case Signal::Kind::Sine:
      return "sine:" + number_text(s.hz) + ":" + number_text(s.a) + ":" + number_text(s.b);
    case Signal::Kind::Square:
      return "square:" + number_text(s.hz) + ":" + number_text(s.a) + ":" + number_text(s.b) + ":" +
             number_text(s.duty);
    case Signal::Kind::Triangle:
      return "triangle:" + number_text(s.hz) + ":" + number_text(s.a) + ":" + number_text(s.b);
  }
  return "dc:0";
}

// A --send text: printable characters as they are, the rest as \xNN, and
// what the shell's single quotes or g0lab-sim's escapes would change escaped.
std::string send_text(const std::string& bytes) {
  return host::escaped_ascii(bytes, std::string::npos, "'");
}

}  // namespace

VoltageSpan voltage_span(const Signal& s) {
  switch (s.kind) {
    case Signal::Kind::Dc: return {s.a, s.a};
    case Signal::Kind::Sine: return {s.a - s.b, s.a + s.b};
    case Signal::Kind::Square:
    // Parsing does not order the two levels: "q100,3,1" keeps a = 3 and b = 1, and the span must
    // still be {1, 3}.
    case Signal::Kind::Triangle: return {std::min(s.a, s.b), std::max(s.a, s.b)};
  }
  return {};
}

std::uint64_t chunk_end_cycle(std::uint64_t at_us, std::size_t count) {
  // Characters are indexed from 0, so three characters end with index 2. A count of 0 is treated
  // like 1, which keeps the unsigned subtraction from wrapping.
  return sim::HostLine::character_end(at_us * sim::kCyclesPerMicrosecond,
                                      count == 0 ? 0 : count - 1);
}

std::uint64_t chunk_end_us(std::uint64_t at_us, std::size_t count) {
  constexpr std::uint64_t kUs = sim::kCyclesPerMicrosecond;
  // Rounds up, so an end at 86.8 us becomes 87; rounding down would start the next chunk before
  // this one's last stop bit is over.
  return (chunk_end_cycle(at_us, count) + kUs - 1) / kUs;
}

Session parse_session(const std::uint8_t* data, std::size_t size) {
  Session s;
  Reader r(data, size);
  std::uint64_t cursor = 0;  // where the next byte starts
  Chunk open;                // bytes collected at `cursor`
  // Ends the current run of bytes and moves `cursor` to its end. With nothing collected it does
  // nothing, so consecutive waits add up without leaving empty chunks.
  auto close = [&] {
    if (open.bytes.empty()) return;
    cursor = chunk_end_us(open.at_us, open.bytes.size());
    s.chunks.push_back(std::move(open));
    open = Chunk{};
  };
  auto send = [&](std::uint8_t byte) {
    // Only the first byte of a run fixes its start. Signal and noise operations do not close the
    // run, so "a`1d2b" sends "ab" as one chunk.
    if (open.bytes.empty()) open.at_us = cursor;
    // Past the session's end nothing more is sent.
    if (chunk_end_us(open.at_us, open.bytes.size() + 1) > kMaxSessionUs) return false;
    open.bytes.push_back(static_cast<char>(byte));
    return true;
  };
  // Set when send() refuses a byte; parsing then stops, and operations later in the input are not
  // read either.
  bool full = false;  // the session's time is used up
  while (!full && !r.done()) {
    const std::uint8_t c = r.next();
    if (c != '`') {
      full = !send(c);
      continue;
    }
    if (r.done()) break;
    const std::uint8_t op = r.next();
    switch (op) {
      case '`': full = !send(op); break;
      case 'w': {
        // Must come before the wait is added: closing later would overwrite `cursor` with the end
        // of the bytes and lose the wait.
        close();
        const auto wait = static_cast<std::uint64_t>(std::min(r.number(false), double(kMaxWaitUs)));
        cursor = std::min(cursor + wait, kMaxSessionUs);
        break;
      }
      case '1':
      case '2':
      case '3': signal(r, s.channels[op - '1']); break;
      case 'm': meter(r, s.meter); break;
      // Millivolts to volts, capped at half a volt: "`n20" gives 0.02.
      case 'n': s.noise_volts = std::clamp(r.number(false), 0.0, 500.0) / 1000.0; break;
      default: break;
    }
  }
  // Input that ends in plain bytes still has them in `open`; without this call they would be lost.
  close();
  // A trailing wait counts: "a`w300" ends 300 us after the a has arrived. Empty input ends at 0.
  s.end_us = std::max(
      cursor,
      s.chunks.empty() ? 0 : chunk_end_us(s.chunks.back().at_us, s.chunks.back().bytes.size()));
  return s;
}

void apply(const Session& session, sim::Board& board) {
  for (int ch = 0; ch < sim::wiring::kAnalogChannels; ++ch)
    board.analog().set(sim::wiring::analog_input(ch + 1), source(session.channels[ch]));
  // The fixed seed makes the noise repeat from run to run, so a failure that depends on it can be
  // reproduced.
  if (session.noise_volts > 0) board.analog().set_noise(session.noise_volts, kSimNoiseSeed);
  switch (session.meter.kind) {
    case MeterInput::Kind::Square:
      board.pins().set_meter_input(
          sim::DigitalSource::square(session.meter.hz, session.meter.duty / 100.0));
      break;
    case MeterInput::Kind::Pin:
      board.pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
      break;
    // Sets nothing, leaving the meter input as the board has it.
    case MeterInput::Kind::None: break;
  }
  for (const Chunk& c : session.chunks)
    board.host().send_at(c.at_us * sim::kCyclesPerMicrosecond, c.bytes);
}

std::string sim_command(const Session& session, const std::vector<Chunk>& more, double for_seconds,
                        const std::string& elf) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", for_seconds);
  std::string cmd = "g0lab-sim --for " + std::string(buf);
  if (!elf.empty()) cmd += " --emulate " + elf;
  for (int ch = 0; ch < 3; ++ch)
    cmd += " --ch" + std::to_string(ch + 1) + " " + signal_option(session.channels[ch]);
  if (session.meter.kind == MeterInput::Kind::Square)
    cmd += " --meter-in square:" + number_text(session.meter.hz) + ":" +
           number_text(session.meter.duty);
  else if (session.meter.kind == MeterInput::Kind::Pin)
    cmd += " --meter-in pin:PB9";
  if (session.noise_volts > 0) cmd += " --noise " + number_text(session.noise_volts);
  auto add = [&](const Chunk& c) {
    // Six decimals hold a whole microsecond exactly: 1500300 becomes "1.500300".
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(c.at_us) / 1e6);
    cmd += " --send '" + std::string(buf) + ":" + send_text(c.bytes) + "'";
  };
  for (const Chunk& c : session.chunks) add(c);
  for (const Chunk& c : more) add(c);
  return cmd + " --decode";
}

}  // namespace g0lab::fuzz

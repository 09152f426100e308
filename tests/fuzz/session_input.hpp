// What a fuzz input means: a session of a host on the serial line, with the
// signals on the instrument's inputs. Every byte string is a valid session, so
// every mutation the fuzzer makes is one more session to try.
//
// The bytes are sent on the line as they stand, back to back at the host's
// 115200 baud, except for a backtick, which starts an operation:
//
//   ``                  one backtick, sent on the line
//   `wN                 wait: the next byte starts N microseconds after the
//                       previous one ended (at most kMaxWaitUs)
//   `1S `2S `3S         the signal on scope channel 1, 2, 3 (from power-on)
//   `mM                 the meter input (from power-on)
//   `nN                 noise of N millivolts RMS on every analog input
//   anything else       the backtick and that byte are dropped
//
// with a signal S one of
//   dV                  DC, V volts
//   sHZ,OFFSET,AMP      sine
//   qHZ,LOW,HIGH[,DUTY] square, DUTY in percent (50 if absent)
//   tHZ,LOW,HIGH        triangle
// and a meter input M one of  qHZ,DUTY (a square wave)  p (generator 2's pin
// PB9 wired to it)  o (nothing). The numbers of signals are decimal with an
// optional fraction; an absent number is 0. Values are clamped to what the bench can
// make (0..5 MHz, -1..4.3 V). N of `w and `n is a whole number: "`w300.;"
// waits 300 us and sends ".;".
//
// Time starts at power-on. A session lasts until its last byte has left the
// host plus its last wait, at most kMaxSessionUs; bytes beyond are dropped.
// Only what g0lab-sim can replay is expressible, so every session has a
// g0lab-sim command line (sim_command).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.hpp"

namespace g0lab::fuzz {

inline constexpr std::uint64_t kMaxWaitUs = 3'000'000;
inline constexpr std::uint64_t kMaxSessionUs = 6'000'000;

struct Signal {
  enum class Kind { Dc, Sine, Square, Triangle };
  Kind kind = Kind::Dc;
  double hz = 0;
  double a = 0;  // Dc: volts; Sine: offset; Square, Triangle: low
  double b = 0;  // Sine: amplitude; Square, Triangle: high
  double duty = 50;
};

struct MeterInput {
  enum class Kind { None, Square, Pin };
  Kind kind = Kind::Pin;
  double hz = 0;
  double duty = 50;
};

// Bytes the host sends, starting at a whole microsecond (so that a g0lab-sim
// --send time with six decimals names the same cycle).
struct Chunk {
  std::uint64_t at_us = 0;
  std::string bytes;
};

struct Session {
  // Without an operation that sets them: three square waves in bands of
  // their own, so that every sample shows its channel (session_check.hpp),
  // with edges for the trigger, and generator 2 on the meter.
  std::array<Signal, 3> channels{
      Signal{Signal::Kind::Square, 1000, 0.5, 1.0},
      Signal{Signal::Kind::Square, 700, 2.0, 2.5},
      Signal{Signal::Kind::Square, 300, 3.0, 3.2},
  };
  MeterInput meter;
  double noise_volts = 0;
  std::vector<Chunk> chunks;
  std::uint64_t end_us = 0;  // the last byte's end plus the last wait
};

Session parse_session(const std::uint8_t* data, std::size_t size);
inline Session parse_session(const std::string& text) {
  return parse_session(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// When the last character of `count` sent back to back from `at_us` has
// arrived (its stop bit ended), in cycles.
std::uint64_t chunk_end_cycle(std::uint64_t at_us, std::size_t count);
// The same, as the next whole microsecond.
std::uint64_t chunk_end_us(std::uint64_t at_us, std::size_t count);

// Puts the session's signals on the board and its bytes on the line.
void apply(const Session& session, sim::Board& board);

// The g0lab-sim command that replays the session and then `more` (what the
// checks sent after it), running for `for_seconds`; on the target image when
// `elf` is not empty. The seed of the noise is g0lab-sim's.
std::string sim_command(const Session& session, const std::vector<Chunk>& more, double for_seconds,
                        const std::string& elf);

// The lowest and highest voltage a signal reaches.
struct VoltageSpan {
  double low = 0;
  double high = 0;
};
VoltageSpan voltage_span(const Signal& s);

inline constexpr std::uint32_t kSimNoiseSeed = 0x6030AB;

}  // namespace g0lab::fuzz

// The flash's wait states, as the core's instruction fetches meet them: the
// one place where the emulated core decides what running from flash costs.
//
// What the chip's manual gives: FLASH_ACR.LATENCY sets 0, 1 or 2 wait states
// (64 MHz needs 2); each flash read returns a 64-bit line (four 16-bit or two
// 32-bit instructions); the line in use sits in a current buffer; with
// PRFTEN the next line in address order is read while the core still runs
// the current one; the instruction cache (ICEN, on after reset) holds two
// such lines, least recently used replaced, filled on every miss, and
// delivers a hit without delay; a fetch from a line that is in none of them
// costs at least the wait states. No cycle model that combines these is
// published, so this one takes them at their word:
// - a line the core moves to costs nothing when it is the current line or
//   in the cache (the current line counts as one of the cache's two: it was
//   filled into it when it was fetched);
// - otherwise it costs the wait states, and becomes the current line (and
//   the cache's most recent);
// - with prefetch on, the line after the current one was being read from the
//   moment the core moved to the current line: it costs the wait states less
//   the cycles the core has spent on the current line since (not below zero);
// - without the cache, only the current line is free.
// Instruction timing at zero wait states already includes the fetch (the
// Cortex-M0+ fetches 32 bits ahead), so only the wait states are added.
// Data reads from flash (the literal pool) are charged the wait states each:
// the cache is for instruction fetches. Code in RAM fetches without wait
// states and leaves the flash's lines as they were.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace g0lab::emu {

class FlashFetch {
 public:
  static constexpr std::uint32_t kLineBytes = 8;
  // Lines are numbered from the flash's start: 4096 of them in 32 KiB.
  using Line = std::uint16_t;
  static constexpr Line kNoLine = 0xFFFF;

  struct Settings {
    unsigned wait_states = 0;
    bool prefetch = false;
    bool cache = true;
    bool operator==(const Settings&) const = default;
  };

  // Where the fetches stand: the current line and the cache's other line,
  // and, with prefetch on, the cycles spent on the current line so far, up
  // to the wait states (more hide no more of the next line's read). The
  // costs of the fetches to come depend on nothing else, so a block that
  // begins where they stood at its last visit costs what it cost then.
  // Eight bytes, compared and kept as one word.
  struct State {
    Line current = kNoLine, other = kNoLine;
    std::uint16_t spent = 0, unused = 0;
    bool operator==(const State& o) const { return key_of(*this) == key_of(o); }
  };
  static std::uint64_t key_of(const State& s) { return std::bit_cast<std::uint64_t>(s); }

  // `offset` bytes from the flash's start.
  static constexpr Line line_of(std::uint32_t offset) {
    return static_cast<Line>(offset / kLineBytes);
  }

  const Settings& settings() const { return settings_; }
  // Which settings the fetches stand under: it changes with them.
  std::uint32_t generation() const { return generation_; }
  void configure(const Settings& s) {
    settings_ = s;
    ++generation_;
  }
  void forget() { state_ = State{}; }

  const State& state() const { return state_; }
  void restore(const State& s) { state_ = s; }
  std::uint64_t key() const { return key_of(state_); }

  // The core spent `cycles` on the current line.
  void spend(std::uint32_t cycles) {
    if (settings_.prefetch)
      state_.spent =
          static_cast<std::uint16_t>(std::min(state_.spent + cycles, settings_.wait_states));
  }

  // The core moves on to `line` (a flash line): the wait, in core cycles.
  std::uint32_t move_to(Line line) {
    if (line == state_.current) return 0;
    std::uint32_t wait = settings_.wait_states;
    if (settings_.cache && line == state_.other) {
      wait = 0;
    } else if (settings_.prefetch && line == static_cast<Line>(state_.current + 1)) {
      wait -= state_.spent;
    }
    state_.other = settings_.cache ? state_.current : kNoLine;
    state_.current = line;
    state_.spent = 0;
    return wait;
  }

 private:
  Settings settings_;
  std::uint32_t generation_ = 1;  // a block timed under none has 0
  State state_;
};

}  // namespace g0lab::emu

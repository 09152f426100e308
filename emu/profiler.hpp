// What the target image's handlers cost, and how long the core waits on the
// line: observed, never steering. The core tells the profiler of every
// exception entry and return and of every register read; the profiler keeps
// per exception number (16 + line) the handler's own instructions and the
// time from entry to return.
//
// Instructions are counted per executed block; a polling wait contributes the
// instructions between repeated identical reads of one register (before the
// clock jumps), and those are subtracted, as are the instructions of
// preempting handlers. Cycles skipped by fast-forward are time, never
// instructions.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace g0lab::emu {

struct HandlerStats {
  std::uint64_t invocations = 0;
  // Instructions executed by the handler itself: without the instructions of
  // handlers that preempted it and without those of its polling waits.
  std::uint64_t instructions = 0;
  std::uint64_t max_instructions = 0;
  // Simulated time from entry to return, preemptions and waits included.
  std::uint64_t cycles = 0;
  std::uint64_t max_cycles = 0;
};

class Profiler {
 public:
  // `line_status` is the register whose polls are waits on the line.
  explicit Profiler(std::uint32_t line_status) : line_status_(line_status) {}

  // The handler of interrupt `line` entered, and the innermost active
  // handler returned, at the core's instruction count and time.
  void entered(int line, std::uint64_t instructions, std::uint64_t now);
  void returned(std::uint64_t instructions, std::uint64_t now);
  // A reset ends every handler without a return: their figures are dropped.
  void reset() { frames_.clear(); }

  // A register read at the core's instruction count and time; `repeat` when
  // it repeats the previous read (a polling wait under way).
  void read(std::uint32_t address, bool repeat, std::uint64_t instructions, std::uint64_t now) {
    if (repeat) {
      poll_instructions_ += instructions - last_read_instructions_;
      if (address == line_status_) line_wait_cycles_ += now - last_read_cycle_;
    }
    last_read_instructions_ = instructions;
    last_read_cycle_ = now;
  }
  // The wait on `address` that the last read belongs to was skipped from
  // `from` to `to`.
  void skipped(std::uint32_t address, std::uint64_t from, std::uint64_t to) {
    if (address == line_status_) line_wait_cycles_ += to - from;
    last_read_cycle_ = to;
  }

  // Per exception number (16 + line).
  const std::map<int, HandlerStats>& handler_stats() const { return handler_stats_; }
  // Instructions spent between repeated reads.
  std::uint64_t poll_instructions() const { return poll_instructions_; }
  // Simulated time the core spent reading the line's status register again
  // and again (waiting on the line), skipped cycles included.
  std::uint64_t line_wait_cycles() const { return line_wait_cycles_; }

 private:
  struct Frame {
    int line;
    std::uint64_t entry_instructions;
    std::uint64_t entry_poll;
    std::uint64_t entry_cycle;
    std::uint64_t child_instructions = 0;
    std::uint64_t child_poll = 0;
  };

  const std::uint32_t line_status_;
  std::vector<Frame> frames_;
  std::map<int, HandlerStats> handler_stats_;
  std::uint64_t poll_instructions_ = 0;
  std::uint64_t line_wait_cycles_ = 0;
  std::uint64_t last_read_instructions_ = 0;
  std::uint64_t last_read_cycle_ = 0;
};

}  // namespace g0lab::emu

/*
 * Charges instructions and time to handlers through a stack of frames: entry records the running
 * counts, return takes the differences and adds the inclusive ones to the frame beneath.
 */
#include "emu/profiler.hpp"

#include <algorithm>

#include "emu/armv6m.hpp"

namespace g0lab::emu {

void Profiler::entered(int line, std::uint64_t instructions, std::uint64_t now) {
  frames_.push_back(Frame{line, instructions, poll_instructions_, now});
}

void Profiler::returned(std::uint64_t instructions, std::uint64_t now) {
  if (frames_.empty()) return;
  const Frame f = frames_.back();
  frames_.pop_back();
  const std::uint64_t inclusive = instructions - f.entry_instructions;
  const std::uint64_t poll = poll_instructions_ - f.entry_poll;
  // The min keeps the unsigned result from wrapping below zero. With 100 inclusive, 30 nested and
  // 20 polled outside nested handlers, own is 50.
  const std::uint64_t own = inclusive - f.child_instructions -
                            std::min(inclusive - f.child_instructions, poll - f.child_poll);
  HandlerStats& s = handler_stats_[armv6m::kFirstLineException + f.line];
  ++s.invocations;
  s.instructions += own;
  s.max_instructions = std::max(s.max_instructions, own);
  s.cycles += now - f.entry_cycle;
  s.max_cycles = std::max(s.max_cycles, now - f.entry_cycle);
  if (!frames_.empty()) {
    frames_.back().child_instructions += inclusive;
    frames_.back().child_poll += poll;
  }
}

}  // namespace g0lab::emu

// The part of the block timing that every block pays, inline in the core's
// block hook: a block that begins where the flash's fetches stood at its
// last visit takes its kept cycles, and the block that ran is charged at
// its end (block_timing.cpp has the rest and says how the cycles are found).
#pragma once

#include "emu/cpu.hpp"

namespace g0lab::emu {

inline void Cpu::start_block(BlockInfo& info, std::uint32_t address) {
  running_.info = &info;
  running_.ended = false;
  running_.address = address;
  running_.next_access = running_.words_done = 0;
  running_.extra = 0;
  if (info.generation == fetch_.generation() && info.fetch_in == fetch_.state()) [[likely]] {
    fetch_.restore(info.fetch_out);
  } else {
    time_block(info);
  }
  clock_.begin_block(info.count);
}

// Taken, a conditional branch costs one cycle more (its refill). When its
// target is also the next instruction, only the flags tell.
inline bool Cpu::branch_taken(const BlockInfo& info, std::uint32_t next) const {
  return info.branch_target != info.end_address ? next == info.branch_target
                                                : condition_holds(info.condition);
}

inline void Cpu::finish_block(std::uint32_t next) {
  BlockInfo* info = running_.info;
  if (info == nullptr || running_.ended) return;
  std::int64_t cycles = std::int64_t{info->cycles} + running_.extra;
  if (info->conditional && branch_taken(*info, next)) ++cycles;
  last_block_ = info;
  last_cycles_ = static_cast<std::uint32_t>(cycles < 0 ? 0 : cycles);
  clock_.finish_block(last_cycles_);
  running_.ended = true;
}

}  // namespace g0lab::emu

#include "waits/idle_loop.hpp"

#include <algorithm>
#include <cstring>

namespace g0lab::waits {

IdleLoop::Verdict IdleLoop::check_at(std::uint32_t address, std::uint64_t instructions,
                                     std::uint64_t cycle, std::uint64_t skipped) {
  instructions_ = instructions;
  cycle_ = cycle;
  skipped_ = skipped;
  timing_now_ = core_.timing();
  return check(address);
}

IdleLoop::Verdict IdleLoop::check(std::uint32_t address) {
  const std::uint64_t instructions = instructions_;
  if (watch_ == kNoWatch) {
    watch_from(core_.core_state(), address);
    return Verdict::Runs;
  }
  if (lap_spoilt_) {
    // Working with the chip's registers, not waiting: look again after a
    // stretch (the registers of the core need not be read to tell).
    missed(instructions);
    return Verdict::Runs;
  }
  const CoreState regs = core_.core_state();
  if (regs != regs_ || !ram_as_at_watch()) {
    // Working, not waiting (or an event changed RAM): look again at once a
    // few times, then only after a longer stretch, so busy code pays little.
    // The state just read is the one to watch from here.
    if (++misses_ < kRetries) {
      watch_from(regs, address);
    } else {
      restart(instructions);
      quiet_stretch_ = kBusyStretch;
      misses_ = 0;
    }
    return Verdict::Runs;
  }
  watch_armed_at_ = instructions;
  // An event during the lap: what the lap read may be stale already. A lap
  // that skipped waiting inside it, or began where the fetches stood
  // elsewhere, may not take the same time again.
  const bool event = scheduler_.events_run() != lap_events_;
  if (event || skipped_ != lap_skipped_ || timing_now_ != timing_) {
    timing_ = timing_now_;
    lap_.clear();
    have_previous_lap_ = false;
    lap_begins();
    return Verdict::Runs;
  }
  // Laps that read registers must repeat their accesses.
  if (!lap_.empty() && (!have_previous_lap_ || lap_ != previous_lap_)) {
    previous_lap_.swap(lap_);
    have_previous_lap_ = true;
    lap_.clear();
    lap_begins();
    return Verdict::Runs;
  }
  idle_lap_cycles_ = cycle_ - lap_cycle_;
  lap_.clear();
  lap_begins();
  return Verdict::Idles;
}

void IdleLoop::missed(std::uint64_t instructions) {
  restart(instructions);
  if (++misses_ >= kRetries) {
    quiet_stretch_ = kBusyStretch;
    misses_ = 0;
  }
}

void IdleLoop::lap_begins() {
  lap_events_ = scheduler_.events_run();
  lap_instructions_ = instructions_;
  lap_cycle_ = cycle_;
  lap_skipped_ = skipped_;
}

void IdleLoop::jumped(std::uint64_t cycles) {
  cycles_ += cycles;
  cycle_ += cycles;
  skipped_ += cycles;
  lap_begins();
  misses_ = 0;
  quiet_stretch_ = kQuietStretch;
}

void IdleLoop::watch_from(const CoreState& regs, std::uint32_t address) {
  regs_ = regs;
  timing_ = timing_now_;
  forget_saved();
  watch_ = address;
  watch_armed_at_ = instructions_;
  lap_.clear();
  lap_spoilt_ = false;
  have_previous_lap_ = false;
  lap_begins();
}

void IdleLoop::save_all() {
  if (saved_chunks_.empty()) {
    std::memcpy(ram_at_watch_, ram_.data(), ram_.size());
  } else {
    for (std::size_t c = 0; c < saved_.size(); ++c) {
      if (!saved_[c]) copy_chunk(c);  // the chunks saved already hold what RAM was
    }
  }
  all_saved_ = true;
}

void IdleLoop::save_chunks(std::size_t first, std::size_t end) {
  end = std::min(end, saved_.size());
  for (std::size_t c = first; c < end; ++c) {
    if (saved_[c]) continue;
    copy_chunk(c);
    saved_[c] = 1;
    saved_chunks_.push_back(c);
  }
}

void IdleLoop::copy_chunk(std::size_t c) {
  const std::size_t from = c * kChunk, to = std::min(from + kChunk, ram_.size());
  std::memcpy(&ram_at_watch_[from], &ram_[from], to - from);
}

void IdleLoop::forget_saved() {
  for (const std::size_t c : saved_chunks_) saved_[c] = 0;
  saved_chunks_.clear();
  all_saved_ = false;
  bytes_changed_ = 0;
}

// Bytes of RAM in the range (saved before) that differ from the state taken.
std::size_t IdleLoop::changed_bytes(std::size_t offset, std::size_t size) const {
  std::size_t n = 0;
  for (std::size_t i = offset; i < offset + size && i < ram_.size(); ++i)
    n += ram_[i] != ram_at_watch_[i];
  return n;
}

bool IdleLoop::ram_as_at_watch() const {
  if (all_saved_) return std::memcmp(ram_at_watch_, ram_.data(), ram_.size()) == 0;
  return bytes_changed_ == 0;
}

void IdleLoop::access(std::uint32_t address, std::uint32_t value, bool write) {
  if (watch_ == kNoWatch) return;
  if (lap_.size() >= kLapAccesses || (write && bus_.peek32(address) != value) ||
      (!write && bus_.changes_unprompted(address))) {
    lap_spoilt_ = true;
    return;
  }
  lap_.push_back(Access{address, value, write});
}

}  // namespace g0lab::waits

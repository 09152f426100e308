// Whether a pass of the native main loop only waited.
//
// The bench runs the native firmware's main loop one pass at a time. A pass
// that touched no register, or that repeated the previous pass access for
// access and value for value, with no event and no interrupt during it and
// no register read that changes unprompted, is a loop waiting: the passes to
// come are that pass again until the next event (landing.hpp). Accesses made
// by handlers that run during a pass count as the pass's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bus.hpp"

namespace g0lab::waits {

class LoopPass {
 public:
  // A pass begins at `cycle`, with `events` run and interrupts taken so far.
  void begin(std::uint64_t cycle, std::uint64_t events) {
    touched_ = false;
    signature_ = kFnvOffsetBasis;
    start_ = cycle;
    events_ = events;
    reads_ = 0;
  }

  void access(std::uint32_t address, std::uint32_t value, bool write) {
    touched_ = true;
    signature_ = (signature_ ^ (address + (write ? kWriteMark : 0))) * kFnvPrime;
    signature_ = (signature_ ^ value) * kFnvPrime;
    if (!write && reads_ < kReadsKept) read_[reads_] = address;
    if (!write) ++reads_;
  }

  // The pass ended at `cycle`: true when it only waited (its length is then
  // lap()).
  bool only_waited(std::uint64_t cycle, std::uint64_t events, const sim::Bus& bus) {
    const bool repeated = !touched_ || signature_ == previous_;
    previous_ = signature_;
    lap_ = cycle - start_;
    return repeated && events == events_ && steady(bus);
  }
  std::uint64_t lap() const { return lap_; }

 private:
  // The pass's fingerprint: 64-bit FNV-1a's offset basis and prime, taken a
  // word (address, then value) at a time instead of a byte.
  static constexpr std::uint64_t kFnvOffsetBasis = 1469598103934665603ull;
  static constexpr std::uint64_t kFnvPrime = 1099511628211ull;
  // Added to a write's address so that it differs from a read of the same
  // register with the same value (2^64 over the golden ratio, whose bits are
  // well mixed).
  static constexpr std::uint64_t kWriteMark = 0x9E3779B97F4A7C15ull;
  // The registers a pass read, looked at only when it repeated; a pass with
  // more reads than this is not taken for a wait.
  static constexpr std::size_t kReadsKept = 16;

  bool steady(const sim::Bus& bus) const {
    if (reads_ > kReadsKept) return false;
    for (std::size_t i = 0; i < reads_; ++i) {
      if (bus.changes_unprompted(read_[i])) return false;
    }
    return true;
  }

  bool touched_ = false;
  std::uint64_t signature_ = kFnvOffsetBasis;
  std::uint64_t previous_ = kFnvOffsetBasis;
  std::uint64_t start_ = 0, events_ = 0, lap_ = 0;
  std::uint32_t read_[kReadsKept] = {};
  std::size_t reads_ = 0;
};

}  // namespace g0lab::waits

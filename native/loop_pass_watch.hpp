// Whether a pass of the main loop only waited.
//
// The bench runs the native firmware's main loop one pass at a time. A pass
// that touches no register, or that repeats the previous pass access for
// access and value for value with no event in between, is a loop waiting: it
// would pass the same way again and again until the next event, so the native
// device lets time pass to that event instead. Accesses made by handlers that
// run during the pass count as the pass's own.
#pragma once

#include <cstdint>

namespace g0lab::native {

class LoopPassWatch {
 public:
  // A pass begins; `events_run` is the scheduler's count of events run.
  void begin(std::uint64_t events_run) {
    touched_ = false;
    signature_ = kFnvOffsetBasis;
    events_before_ = events_run;
  }

  void access(std::uint32_t address, std::uint32_t value, bool write) {
    touched_ = true;
    signature_ = (signature_ ^ (address + (write ? kWriteMark : 0))) * kFnvPrime;
    signature_ = (signature_ ^ value) * kFnvPrime;
  }

  // Whether the pass so far touched a register.
  bool touched() const { return touched_; }

  // The pass ended: true when it only waited.
  bool only_waited(std::uint64_t events_run) {
    const bool repeated = touched_ && signature_ == previous_ && events_run == events_before_;
    previous_ = signature_;
    return !touched_ || repeated;
  }

 private:
  // The pass's fingerprint: 64-bit FNV-1a's offset basis and prime, taken a
  // word (address, then value) at a time instead of a byte.
  static constexpr std::uint64_t kFnvOffsetBasis = 1469598103934665603ull;
  static constexpr std::uint64_t kFnvPrime = 1099511628211ull;
  // Added to a write's address so that it differs from a read of the same
  // register with the same value (2^64 over the golden ratio, whose bits are
  // well mixed).
  static constexpr std::uint64_t kWriteMark = 0x9E3779B97F4A7C15ull;

  bool touched_ = false;
  std::uint64_t signature_ = 0;
  std::uint64_t previous_ = 0;
  std::uint64_t events_before_ = 0;
};

}  // namespace g0lab::native

// What every peripheral model needs from the chip around it: the event queue,
// the interrupt controller, the clock tree and a way to report a fault of the
// firmware under test. Models take this instead of the whole board, so each one
// can be built and tested on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

// The clocks the RCC registers select, in hertz. Models convert their own clock
// periods into the scheduler's 64 MHz reference cycles with ticks_of(). The
// values are plain data that the tree's owner keeps current (the RCC after
// every change of its state): the timers and the line ask after almost every
// access, and a virtual call there cost more than the load.
class ClockTree {
 public:
  struct Frequencies {
    std::uint64_t sysclk = 0, hclk = 0, pclk = 0;
    // Kernel clock of the timers: PCLK, doubled when the APB prescaler divides.
    std::uint64_t timer = 0;
    // Asynchronous ADC kernel clock selected by RCC_CCIPR.ADCSEL.
    std::uint64_t adc_kernel = 0;
  };

  std::uint64_t sysclk_hz() const { return hz_.sysclk; }
  std::uint64_t hclk_hz() const { return hz_.hclk; }
  std::uint64_t pclk_hz() const { return hz_.pclk; }
  std::uint64_t timer_clock_hz() const { return hz_.timer; }
  std::uint64_t adc_kernel_clock_hz() const { return hz_.adc_kernel; }

 protected:
  ClockTree() = default;
  ~ClockTree() = default;
  void set_frequencies(const Frequencies& hz) { hz_ = hz; }

 private:
  Frequencies hz_;
};

// A clock tree fixed at one frequency (all buses undivided): for tests of a
// single model.
class FixedClockTree : public ClockTree {
 public:
  explicit FixedClockTree(std::uint64_t hz = 64'000'000) { set_frequencies({hz, hz, hz, hz, hz}); }
};

// Reference cycles (1/64 MHz) taken by `count` periods of a clock of `hz`.
inline std::uint64_t ticks_of(std::uint64_t count, std::uint64_t hz) {
  return hz == 0 ? 0 : (count * kCyclesPerSecond + hz / 2) / hz;
}

struct SimContext {
  Scheduler& scheduler;
  Nvic& nvic;
  const ClockTree& clocks;
  std::function<void(const std::string&)> fault;

  std::uint64_t now() const { return scheduler.now(); }
};

}  // namespace g0lab::sim

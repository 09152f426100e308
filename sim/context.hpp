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
// periods into the scheduler's 64 MHz reference cycles with ticks_of().
class ClockTree {
 public:
  virtual ~ClockTree() = default;
  virtual std::uint64_t sysclk_hz() const = 0;
  virtual std::uint64_t hclk_hz() const = 0;
  virtual std::uint64_t pclk_hz() const = 0;
  // Kernel clock of the timers: PCLK, doubled when the APB prescaler divides.
  virtual std::uint64_t timer_clock_hz() const = 0;
  // Asynchronous ADC kernel clock selected by RCC_CCIPR.ADCSEL.
  virtual std::uint64_t adc_kernel_clock_hz() const = 0;
};

// A clock tree fixed at one frequency (all buses undivided): for tests of a
// single model.
class FixedClockTree : public ClockTree {
 public:
  explicit FixedClockTree(std::uint64_t hz = 64'000'000) : hz_(hz) {}
  std::uint64_t sysclk_hz() const override { return hz_; }
  std::uint64_t hclk_hz() const override { return hz_; }
  std::uint64_t pclk_hz() const override { return hz_; }
  std::uint64_t timer_clock_hz() const override { return hz_; }
  std::uint64_t adc_kernel_clock_hz() const override { return hz_; }

 private:
  std::uint64_t hz_;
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

// What the instrument can do, as plain numbers and pure functions: the limits
// the firmware applies to the host's commands and the timer arithmetic they
// go through. The host side includes this header too and checks its commands
// against the same limits, so the two cannot drift apart. No chip registers
// here: this header builds anywhere.
#pragma once

#include <array>
#include <cstdint>

// ---------------------------------------------------------------- clocks
// Every timer counts the 64 MHz timer clock; the converter's kernel clock is
// SYSCLK as well (its clock selection is left at its reset value).
inline constexpr std::uint32_t kTimerClockHz = 64'000'000;
inline constexpr std::uint32_t kAdcClockHz = 64'000'000;

// ---------------------------------------------------------------- the scope
inline constexpr std::uint32_t kRingSamples = 3072;  // samples per capture, all channels together
inline constexpr std::uint32_t kMaxTriggerLevel = 4095;  // 12-bit codes
inline constexpr std::array<std::uint32_t, 3> kPretriggerLengths{468, 1500, 2703};
inline constexpr std::uint32_t kMaxScopeChannels = 3;
// Codes 0..4095 span 0..3.3 V (the converter's reference is the supply).
inline constexpr double kFullScaleVolts = 3.3;

// The frame index the trigger sample (the watched channel's first sample past
// the level) lands at in an edge frame: the pretrigger length P moved back to
// the watched channel's place q (0-based, among the enabled channels in the
// order 1, 2, 3) in a sequence of k samples, P - ((P - q) mod k), so that the
// frame starts on a sequence boundary and ends with the capture's newest
// sample. With one channel exactly P.
constexpr std::uint32_t TriggerFrameIndex(std::uint32_t pretrigger, std::uint32_t channels,
                                          std::uint32_t slot) {
  if (channels <= 1u) return pretrigger;
  return pretrigger - (pretrigger + channels - slot % channels) % channels;
}
static_assert(TriggerFrameIndex(468, 3, 1) == 466 && TriggerFrameIndex(2703, 2, 0) == 2702 &&
              TriggerFrameIndex(2703, 2, 1) == 2703 && TriggerFrameIndex(1500, 1, 0) == 1500);

// ---------------------------------------------------------------- the host link
// The receive buffer: a command is at most this many characters, its ";"
// included; the receive handler drops a longer one.
inline constexpr std::uint32_t kRxBufferSize = 64;

// ---------------------------------------------------------------- the UI description
// "$$Q", the document, padding and one final zero byte.
inline constexpr std::uint32_t kUiDescriptionSize = 3278;

// ---------------------------------------------------------------- the voltmeter
// One reading averages N scans of three inputs; the block must fit the ring.
inline constexpr std::uint32_t kMinVoltmeterAverage = 1;
inline constexpr std::uint32_t kMaxVoltmeterAverage = kRingSamples / 3;

// ---------------------------------------------------------------- timer division
// A rate (updates per second) as a timer's prescaler and reload.
struct TimerDivision {
  std::uint32_t psc;
  std::uint32_t arr;
};

// The prescaler search the sample clock and both generators share: the
// smallest prescaler i (0..65,534) whose count (64,000,000 div (i + 1)) div
// rate is at most 65,504; the reload is that count minus 1. `rate` must not be
// 0. For a rate above the timer clock the count is 0 and the reload wraps to
// 0xFFFFFFFF: callers refuse such rates before they get here.
constexpr TimerDivision DivisionFor(std::uint32_t rate) {
  std::uint32_t count = 0;
  std::uint32_t psc = 0;
  for (std::uint32_t i = 0; i <= 65534u; ++i) {
    count = (kTimerClockHz / (i + 1u)) / rate;
    if (count <= 65504u) {
      psc = i;
      break;
    }
  }
  return TimerDivision{psc, count - 1u};
}

// Timer-clock ticks per update for a division, for the divisions the device
// programs (the prescaler search, or the start-up values): their product
// stays far below 2^32 (978 x 65,504 at the most).
constexpr std::uint32_t TicksPerUpdate(TimerDivision d) {
  return ((d.psc & 0xFFFFu) + 1u) * ((d.arr & 0xFFFFu) + 1u);
}

// ---------------------------------------------------------------- sampling time
// The converter's sampling time (SMPR SMP1 code) chosen by sample rate: the
// faster the rate, the shorter the time each input is sampled.
constexpr std::uint32_t SamplingTimeCode(std::uint32_t rate) {
  if (rate <= 99'999u) return 7;
  if (rate <= 199'999u) return 5;
  if (rate <= 299'999u) return 4;
  if (rate <= 399'999u) return 3;
  return 0;
}

// Sampling time of each SMP code, and the 12.5 cycles of a 12-bit conversion,
// in half converter-clock cycles (1.5 ... 160.5 cycles).
inline constexpr std::array<std::uint32_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
inline constexpr std::uint32_t kConversionHalfCycles = 25;

// Timer-clock ticks one sequence of `channels` conversions takes at `rate`'s
// sampling time (rounded up). The timer clock is a whole multiple of the
// converter's, which keeps this in 32-bit arithmetic.
static_assert(kTimerClockHz % kAdcClockHz == 0);
constexpr std::uint32_t SequenceTicks(std::uint32_t rate, std::uint32_t channels) {
  const std::uint32_t half_cycles =
      channels * (kSamplingHalfCycles[SamplingTimeCode(rate)] + kConversionHalfCycles);
  return (half_cycles * (kTimerClockHz / kAdcClockHz) + 1u) / 2u;
}

// A sequence must end before the next sample-clock tick, or the converter
// ignores that tick; the margin covers the converter's start latency and the
// DMA transfer of the last result.
inline constexpr std::uint32_t kSequenceMarginTicks = 4;

constexpr bool RateSamplesIntact(std::uint32_t rate, std::uint32_t channels) {
  if (rate == 0 || rate > kTimerClockHz) return false;
  return TicksPerUpdate(DivisionFor(rate)) >= SequenceTicks(rate, channels) + kSequenceMarginTicks;
}

// The highest sample rate the chain samples intact with `channels` enabled
// (1..3): the top sampling-time band, one sequence plus the margin per tick.
constexpr std::uint32_t MaxSampleRate(std::uint32_t channels) {
  const std::uint32_t n = channels == 0 ? 1u : channels;
  return kTimerClockHz / (SequenceTicks(400'000u, n) + kSequenceMarginTicks);
}

static_assert(MaxSampleRate(1) == 3'555'555 && MaxSampleRate(2) == 2'000'000 &&
              MaxSampleRate(3) == 1'391'304);
static_assert(RateSamplesIntact(MaxSampleRate(1), 1) &&
              !RateSamplesIntact(MaxSampleRate(1) + 1, 1));
static_assert(RateSamplesIntact(MaxSampleRate(2), 2) &&
              !RateSamplesIntact(MaxSampleRate(2) + 1, 2));
static_assert(RateSamplesIntact(MaxSampleRate(3), 3) &&
              !RateSamplesIntact(MaxSampleRate(3) + 1, 3));
// The slower bands sample longer but have longer periods: every rate below a
// band's top is intact with three channels when the band's top is.
static_assert(RateSamplesIntact(99'999, 3) && RateSamplesIntact(199'999, 3) &&
              RateSamplesIntact(299'999, 3) && RateSamplesIntact(399'999, 3));

// ---------------------------------------------------------------- the meter
// The meter counts the timer clock between edges of its input: a period of N
// counts reads 64,000,000 / N Hz, truncated. Periods down to kMinMeterPeriod
// counts are measured; a faster signal reads 0 for both values. Its input
// filter hides levels shorter than kMeterFilterCounts: a signal whose high or
// low time is shorter does not reach the meter at all.
inline constexpr std::uint32_t kMinMeterPeriod = 64;
inline constexpr std::uint32_t kMaxMeterFrequency = kTimerClockHz / kMinMeterPeriod;
inline constexpr std::uint32_t kMeterFilterCounts = 8;
// The pulse width takes an interrupt at every edge, and so does the meter
// while the period is at least kMinEdgeMeterPeriod counts. Faster signals are
// captured at every eighth rising edge only, which gives their frequency but
// no pulse width (it reads 0); the meter takes every edge again once the
// period is back at kResumeEdgeMeterPeriod counts or more.
// The capture handler takes about 170 core cycles (2.7 us) at every edge
// from flash at two wait states with the prefetch, up to 4.3 us: every edge
// needs levels of at least 240 counts (3.75 us) to leave room for the
// receive handler, which shares its priority.
inline constexpr std::uint32_t kMinEdgeMeterPeriod = 480;
inline constexpr std::uint32_t kResumeEdgeMeterPeriod = 512;
inline constexpr std::uint32_t kMaxPulseWidthFrequency = kTimerClockHz / kResumeEdgeMeterPeriod;
static_assert(kMinMeterPeriod >= 2 * kMeterFilterCounts &&
              kMinEdgeMeterPeriod < kResumeEdgeMeterPeriod);
static_assert(kMaxMeterFrequency == 1'000'000 && kMaxPulseWidthFrequency == 125'000);

// ---------------------------------------------------------------- the generators
// The fastest output a generator makes: a reload of 1, two ticks per period
// (a reload of 0 stops the counter).
inline constexpr std::uint32_t kMaxGeneratorFrequency = kTimerClockHz / 2u;
inline constexpr std::uint32_t kMaxGeneratorDuty = 100;  // percent; more stays high

// The compare value for `duty` percent of a period of `arr` + 1 ticks: the
// count nearest to (arr + 1) x duty / 100 (a half rounds up), so that 50 % of
// a period of two ticks is one tick high. It is at most the reload: 100 %
// leaves the output low for one count a period, and no duty up to 100 holds
// it high on a period of a few ticks. Computed with arr + 1 = 100 q + r as
// q x duty + (r x duty + 50) / 100, so that no reload overflows 32 bits (all
// ones is TIM2's as the meter). Above 100 % one more than the reload, which
// the counter never reaches: the output stays high (the reload is at most
// 65,503 from the prescaler search, so this fits a 16-bit register).
constexpr std::uint32_t GeneratorCompare(std::uint32_t arr, std::uint32_t duty) {
  if (duty > kMaxGeneratorDuty) return arr + 1u;
  if (duty == kMaxGeneratorDuty) return arr;
  const std::uint32_t q = arr / 100u;
  const std::uint32_t r = arr % 100u + 1u;
  const std::uint32_t nearest = q * duty + (r * duty + 50u) / 100u;
  return nearest < arr ? nearest : arr;
}
static_assert(GeneratorCompare(63999, 50) == 32000 && GeneratorCompare(63999, 25) == 16000 &&
              GeneratorCompare(63, 50) == 32 && GeneratorCompare(1, 50) == 1 &&
              GeneratorCompare(3, 50) == 2 && GeneratorCompare(1, 99) == 1 &&
              GeneratorCompare(1, 1) == 0 && GeneratorCompare(53, 100) == 53 &&
              GeneratorCompare(63999, 0) == 0 && GeneratorCompare(63999, 101) == 64000 &&
              GeneratorCompare(0xFFFFFFFFu, 100) == 0xFFFFFFFFu &&
              GeneratorCompare(0xFFFFFFFFu, 99) == 4252017623u);

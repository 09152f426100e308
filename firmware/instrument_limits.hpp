// What the instrument can do, as plain numbers and pure functions: the limits
// the firmware applies to the host's commands and the timer arithmetic they
// go through. The host side includes this header too and checks its commands
// against the same limits, so the two cannot drift apart. No chip registers
// here: this header builds anywhere.
#pragma once

#include <array>
#include <cstdint>

// ---------------------------------------------------------------- clocks
// Every timer counts the 64 MHz timer clock, which is also PCLK (the APB
// prescaler stays at 1) and the core clock. The converter runs synchronously
// from PCLK / 2 (CFGR2 CKMODE = 01): 32 MHz, within the datasheet's 35 MHz for
// the converter clock, and with no jitter between a trigger and its
// conversion, as the asynchronous clock would have.
inline constexpr std::uint32_t kTimerClockHz = 64'000'000;
inline constexpr std::uint32_t kPclkHz = kTimerClockHz;
inline constexpr std::uint32_t kAdcClockHz = kPclkHz / 2;
inline constexpr std::uint32_t kMaxAdcClockHz = 35'000'000;
static_assert(kAdcClockHz <= kMaxAdcClockHz);

// ---------------------------------------------------------------- the scope
inline constexpr std::uint32_t kRingSamples = 3072;  // samples per capture, all channels together
inline constexpr std::uint32_t kMaxTriggerLevel = 4095;  // 12-bit codes
// Every conversion is a right-aligned 12-bit code: its top four bits are zero.
inline constexpr std::uint32_t kSampleBits = 12;
inline constexpr std::uint32_t kMaxSampleCode = (1u << kSampleBits) - 1u;
static_assert(kMaxTriggerLevel == kMaxSampleCode);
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

// The prescaler the sample clock and both generators share: the smallest
// prescaler i (0..65,534) whose count (64,000,000 div (i + 1)) div rate is at
// most 65,504; the reload is that count minus 1. `rate` must not be 0. For a
// rate above the timer clock the count is 0 and the reload wraps to
// 0xFFFFFFFF: callers refuse such rates before they get here.
// The count is 64,000,000 div ((i + 1) rate), at most 65,504 exactly when
// (i + 1) rate exceeds 64,000,000 / 65,505: the smallest such i is
// (64,000,000 div 65,505) div rate, 977 div rate. Computed rather than
// searched: the search took two divisions per prescaler tried, 1,954 of them
// at 1 per second, milliseconds of the receive handler on the chip.
inline constexpr std::uint32_t kMaxTimerCount = 65504;
constexpr TimerDivision DivisionFor(std::uint32_t rate) {
  const std::uint32_t psc = (kTimerClockHz / (kMaxTimerCount + 1u)) / rate;
  const std::uint32_t count = (kTimerClockHz / (psc + 1u)) / rate;
  return TimerDivision{psc, count - 1u};
}

// Timer-clock ticks per update for a division, for the divisions the device
// programs (the prescaler search, or the start-up values): their product
// stays far below 2^32 (978 x 65,504 at the most).
constexpr std::uint32_t TicksPerUpdate(TimerDivision d) {
  return ((d.psc & 0xFFFFu) + 1u) * ((d.arr & 0xFFFFu) + 1u);
}

// ---------------------------------------------------------------- the converter's timing
// Everything below counts timer ticks (64 MHz), two to a converter cycle; the
// sampling times end in half cycles, so in ticks they are whole numbers.
inline constexpr std::uint32_t kTicksPerAdcCycle = kTimerClockHz / kAdcClockHz;
static_assert(kTicksPerAdcCycle == 2 && kTimerClockHz % kAdcClockHz == 0);

// Sampling time of each SMP code, and the 12.5 cycles of a 12-bit conversion,
// in half converter cycles (1.5 ... 160.5 cycles).
inline constexpr std::array<std::uint32_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
inline constexpr std::uint32_t kConversionHalfCycles = 25;
inline constexpr std::uint32_t kLongestSamplingCode = 7;  // 160.5 cycles

// The shortest sampling time, 1.5 cycles, lasts 47 ns at 32 MHz: above the
// datasheet's minimum of 43 ns, so every code may be used.
static_assert(kSamplingHalfCycles[0] * 1'000'000'000ull / (2ull * kAdcClockHz) >= 43);

// With the two shortest sampling times (1.5 and 3.5 cycles) the first
// conversion of a sequence samples one cycle longer (an erratum of the chip).
constexpr std::uint32_t FirstConversionExtraTicks(std::uint32_t code) {
  return code <= 1u ? kTicksPerAdcCycle : 0u;
}

// The converter must not sit idle longer than 100 us after it was enabled or
// after a conversion, or the next result may be wrong, unless it runs in its
// low-frequency trigger mode (CFGR2 LFTRIG), which rearms it at every trigger
// at the cost of 2 converter cycles before each conversion. The first trigger
// after a start comes one sample period after the instructions that start the
// sample clock, and a handler may run in between: the mode is on from half the
// limit on.
inline constexpr std::uint32_t kMaxAdcIdleTicks = kTimerClockHz / 10'000;  // 100 us
constexpr bool LowFrequencyTrigger(std::uint32_t period_ticks) {
  return period_ticks > kMaxAdcIdleTicks / 2u;
}
inline constexpr std::uint32_t kRearmTicks = 2u * kTicksPerAdcCycle;

// From a sample-clock tick to the start of sampling the synchronous converter
// takes 6.5 PCLK cycles, 6.5 ticks; a sequence must have ended by the next
// tick, or the converter ignores that tick. The margin, 4 converter cycles,
// covers that latency with 1.5 ticks to spare.
inline constexpr std::uint32_t kSequenceMarginTicks = 4u * kTicksPerAdcCycle;

// Timer ticks from a tick to the end of a sequence of `channels` conversions
// sampled for SMP `code`, the trigger latency not counted.
constexpr std::uint32_t SequenceTicks(std::uint32_t code, std::uint32_t channels,
                                      bool low_frequency) {
  const std::uint32_t conversion_ticks =
      (kSamplingHalfCycles[code] + kConversionHalfCycles) * kTicksPerAdcCycle / 2u;
  return channels * conversion_ticks + FirstConversionExtraTicks(code) +
         (low_frequency ? kRearmTicks : 0u);
}

// Whether a sequence sampled for `code` ends, with the margin, within a
// sample period of `period_ticks`.
constexpr bool SequenceFits(std::uint32_t period_ticks, std::uint32_t code,
                            std::uint32_t channels) {
  return period_ticks >=
         SequenceTicks(code, channels, LowFrequencyTrigger(period_ticks)) + kSequenceMarginTicks;
}

// The converter's sampling time (SMPR SMP1 code) for a sample period and
// channel count: the longest that still lets every enabled conversion end
// before the next tick. The longer an input is sampled, the higher the source
// impedance it is read correctly through. 0 where even the shortest does not
// fit (a rate the settings command never programs).
constexpr std::uint32_t SamplingTimeCode(std::uint32_t period_ticks, std::uint32_t channels) {
  const std::uint32_t n = channels == 0 ? 1u : channels;
  for (std::uint32_t code = kLongestSamplingCode; code > 0; --code) {
    if (SequenceFits(period_ticks, code, n)) return code;
  }
  return 0;
}

// The longest a sequence can take: three channels at the longest sampling
// time in the low-frequency trigger mode, with the margin.
inline constexpr std::uint32_t kLongestSequenceTicks =
    SequenceTicks(kLongestSamplingCode, kMaxScopeChannels, true) + kSequenceMarginTicks;

constexpr bool RateSamplesIntact(std::uint32_t rate, std::uint32_t channels) {
  if (rate == 0 || rate > kTimerClockHz) return false;
  return SequenceFits(TicksPerUpdate(DivisionFor(rate)), 0, channels == 0 ? 1u : channels);
}

// The highest sample rate the chain samples intact with `channels` enabled
// (1..3): the shortest sampling time, one sequence plus the margin per tick.
constexpr std::uint32_t MaxSampleRate(std::uint32_t channels) {
  const std::uint32_t n = channels == 0 ? 1u : channels;
  return kTimerClockHz / (SequenceTicks(0, n, false) + kSequenceMarginTicks);
}

static_assert(MaxSampleRate(1) == 1'684'210 && MaxSampleRate(2) == 969'696 &&
              MaxSampleRate(3) == 680'851);
static_assert(RateSamplesIntact(MaxSampleRate(1), 1) &&
              !RateSamplesIntact(MaxSampleRate(1) + 1, 1));
static_assert(RateSamplesIntact(MaxSampleRate(2), 2) &&
              !RateSamplesIntact(MaxSampleRate(2) + 1, 2));
static_assert(RateSamplesIntact(MaxSampleRate(3), 3) &&
              !RateSamplesIntact(MaxSampleRate(3) + 1, 3));
// The fast rates never need the low-frequency trigger mode's extra cycles, and
// slow rates keep the longest sampling time.
static_assert(!LowFrequencyTrigger(TicksPerUpdate(DivisionFor(MaxSampleRate(1)))));
static_assert(SamplingTimeCode(TicksPerUpdate(DivisionFor(61'185)), 3) == 7 &&
              SamplingTimeCode(TicksPerUpdate(DivisionFor(61'186)), 3) == 6 &&
              SamplingTimeCode(TicksPerUpdate(DivisionFor(MaxSampleRate(3))), 3) == 0);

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

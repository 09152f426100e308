#include "meter.hpp"

#include "chip/handlers.hpp"

namespace {
// _stampsValid bits: timeStamp holds a real rising edge; timeStampPulseWidthLast
// holds the real rising edge that opened the current pulse.
constexpr std::uint8_t kPeriodStart = 1u << 0;
constexpr std::uint8_t kPulseStart = 1u << 1;
}  // namespace

void freqMeasure_init(frequencyMeasure_HandleTypedef* freq) {
  freq->edgeIndex = 0;
  freq->freq = 0;
  freq->timeStamp = 0;
  freq->timeStampLast = 0;
  freq->timeStampPulseWidth = 0;
  freq->timeStampPulseWidthLast = 0;
  freq->_stampsValid = 0;
}

// Rising and falling edges are captured alternately. The period is the time
// between two rising edges, the pulse width the time from a rising edge to
// the next falling one; both are the plain difference of the two captures
// modulo 2^32, so a wrap of the counter in between costs nothing. After a
// (re)start the first capture only takes time stamps, so no value is ever
// computed from a stamp that no real edge wrote.
extern "C" void TIM2_IRQHandler() {
  TIM2->SR = TIM2->SR & ~TIM_SR_CC1IF;
  if (myFreq._stampsValid == 0) {
    // First capture since the (re)start, a rising edge: it opens both the
    // first period and the first pulse. Next: its falling edge.
    myFreq.timeStamp = TIM2->CCR1;
    myFreq.timeStampPulseWidthLast = myFreq.timeStamp;
    TIM2->CCER |= TIM_CCER_CC1P;
    myFreq.edgeIndex = 0;
    myFreq._stampsValid = kPeriodStart | kPulseStart;
    return;
  }
  if (myFreq.edgeIndex == 1) {
    myFreq.timeStampLast = myFreq.timeStamp;
    myFreq.timeStamp = TIM2->CCR1;
    TIM2->CCER |= TIM_CCER_CC1P;  // next capture: falling edge
    if ((myFreq._stampsValid & kPeriodStart) != 0u) {
      const std::uint32_t period = myFreq.timeStamp - myFreq.timeStampLast;
      myFreq.freq = period == 0u ? 2147483647u : kTimerClockHz / period;
    }
    myFreq.edgeIndex = 0;
    myFreq.timeStampPulseWidthLast = TIM2->CCR1;
    myFreq._stampsValid = kPeriodStart | kPulseStart;
  } else {
    TIM2->CCER &= ~TIM_CCER_CC1P;  // next capture: rising edge
    myFreq.timeStampPulseWidth = TIM2->CCR1;
    if ((myFreq._stampsValid & kPulseStart) != 0u) {
      myFreq.pulsewidth = myFreq.timeStampPulseWidth - myFreq.timeStampPulseWidthLast;
    }
    myFreq.edgeIndex = static_cast<std::uint8_t>(myFreq.edgeIndex + 1u);
  }
}

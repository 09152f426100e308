#include "meter.hpp"

#include "chip/handlers.hpp"
#include "chip/nvic.hpp"
#include "instrument_limits.hpp"
#include "rcc.hpp"
#include "tim.hpp"
#include "tim2_presence.hpp"

namespace {
// _stampsValid bits: timeStamp holds a real capture (a rising edge, or in the
// prescaled mode the last eighth one) and timeStampLast the start of the
// current frequency span; timeStampPulseWidthLast holds the real rising edge
// that opened the current pulse. kMeasured: a whole period was measured at
// every edge since the edges were paired.
constexpr std::uint8_t kPeriodStart = 1u << 0;
constexpr std::uint8_t kPulseStart = 1u << 1;
constexpr std::uint8_t kMeasured = 1u << 2;

// _captureMode values.
constexpr std::uint8_t kEveryEdgeUnpaired = 0;
constexpr std::uint8_t kEveryEdge = 1;
constexpr std::uint8_t kEveryEighthRise = 2;

// TIM2 channel 1 takes its input from PA15 (AF2); the pin's input register
// shows the level an edge leaves behind.
constexpr unsigned kInputPin = 15;
constexpr std::uint32_t kRisesPerPrescaledCapture = 8;

// The filter passes an edge eight samples of the timer clock after the pin
// changed, and the pin is synchronised to that clock first: counts enough for
// a change seen on the pin to have reached the capture.
constexpr std::uint32_t kFilterLatencyCounts = 2 * kMeterFilterCounts;

// The frequency is computed over whole periods adding up to at least this
// many counts (64 us): once a period for signals up to 15.6 kHz, as the plain
// 64,000,000 / period, and once every few periods above, their mean. The
// longest span in periods (64 at 1 MHz) keeps periods x 64,000,000 in 32 bits.
constexpr std::uint32_t kFrequencySpanCounts = 4096;
constexpr std::uint32_t kShortestEight = kRisesPerPrescaledCapture * kMinMeterPeriod;
static_assert((kFrequencySpanCounts + kShortestEight - 1) / kShortestEight *
                  kRisesPerPrescaledCapture <=
              0xFFFFFFFFu / kTimerClockHz);

std::uint32_t InputLevel() { return GPIOA->IDR & GPIO_IDR_ID(kInputPin); }

void StartSpan(std::uint32_t stamp) {
  myFreq.timeStampLast = stamp;
  myFreq._spanPeriods = 0;
}

// `periods` more periods end at `stamp`; once the span is long enough it
// gives the frequency and the next span starts there.
void AddToSpan(std::uint32_t stamp, std::uint32_t periods) {
  const std::uint32_t total = myFreq._spanPeriods + periods;
  const std::uint32_t counts = stamp - myFreq.timeStampLast;
  if (counts < kFrequencySpanCounts) {
    myFreq._spanPeriods = static_cast<std::uint8_t>(total);
    return;
  }
  myFreq.freq = total * kTimerClockHz / counts;
  StartSpan(stamp);
}

// Any capture taken before the call is dropped: reading CCR1 clears CC1IF,
// and the overcapture flag is cleared alone (writing 1 leaves a flag as it
// is; the register's other bits are reserved and written as 0).
void DropCaptures() {
  static_cast<void>(static_cast<std::uint32_t>(TIM2->CCR1));
  TIM2->SR = TIM2_SR_FLAGS & ~TIM_SR_CC1OF;
}

// A change of the capture mode starts from a cleared input prescaler, which
// the timer holds at zero while CC1E is 0.
void SwitchCaptures(std::uint32_t prescaler, std::uint32_t polarity, std::uint8_t mode) {
  TIM2->CCER &= ~(TIM_CCER_CC1E | TIM_CCER_CC1P | TIM_CCER_CC1NP);
  TIM2->CCMR1 = (TIM2->CCMR1 & ~TIM_CCMR1_IC1PSC_Msk) | prescaler;
  DropCaptures();
  TIM2->CCER |= polarity | TIM_CCER_CC1E;
  myFreq._captureMode = mode;
  myFreq._stampsValid = 0;
}

// Too fast for an interrupt at every edge: the input prescaler captures every
// eighth rising edge, so there is an interrupt at most every 8 x 16 counts
// whatever the signal (the filter lets no level shorter than 8 counts
// through). The pulse width is not measured at these rates: it reads 0.
void CaptureEveryEighthRise() {
  SwitchCaptures(TIM_CCMR1_IC1PSC_Msk, 0, kEveryEighthRise);
  myFreq.pulsewidth = 0;
}

void CaptureEveryEdge() { SwitchCaptures(0, TIM_CCER_CC1P | TIM_CCER_CC1NP, kEveryEdgeUnpaired); }

// Waits until the counter has moved on `counts`, or with `untilCapture` until
// a capture comes if that is sooner. The generator 1 commands may have
// stopped TIM2 or given it a short reload: the wait then ends after a
// bounded number of looks instead.
void WaitCounts(std::uint32_t counts, bool untilCapture) {
  const std::uint32_t from = TIM2->CNT;
  for (unsigned looks = 0; looks < 8 * counts && TIM2->CNT - from < counts; ++looks) {
    if (untilCapture && (TIM2->SR & TIM_SR_CC1IF) != 0u) return;
  }
}

// Every edge is captured (CC1P and CC1NP set), so no edge goes unseen however
// short the pulse: a lost capture shows as an overcapture. Which edges are
// rising is found from the level an edge leaves on the input, when no further
// edge comes while the pin is looked at and for the filter's latency after
// it. Three edges in a row that come that soon (the first of them may be one
// the handler came late for) are a signal too fast for an interrupt at every
// edge.
void PairEdges(std::uint32_t stamp) {
  myFreq._captureMode = kEveryEdgeUnpaired;
  myFreq._stampsValid = 0;
  for (unsigned attempt = 0; attempt < 3; ++attempt) {
    const std::uint32_t level = InputLevel();
    WaitCounts(kFilterLatencyCounts, false);
    if ((TIM2->SR & (TIM_SR_CC1IF | TIM_SR_CC1OF)) == 0u && InputLevel() == level) {
      myFreq._captureMode = kEveryEdge;
      if (level != 0) {
        // A rising edge: it opens a period and a pulse. Next: its falling edge.
        myFreq.timeStamp = stamp;
        myFreq.timeStampPulseWidthLast = stamp;
        StartSpan(stamp);
        myFreq._stampsValid = kPeriodStart | kPulseStart;
        myFreq.edgeIndex = 0;
      } else {
        myFreq.edgeIndex = 1;  // a falling edge: the next one opens a period
      }
      return;
    }
    // An edge came, or is on its way through the filter: once captured it is
    // the next candidate. (Without a capture, after a pulse too short for the
    // filter, CCR1 still holds this one.)
    WaitCounts(kFilterLatencyCounts, true);
    stamp = TIM2->CCR1;
    TIM2->SR = TIM2_SR_FLAGS & ~TIM_SR_CC1OF;
  }
  CaptureEveryEighthRise();
}

std::uint32_t FrequencyOfPeriod(std::uint32_t period) {
  return period < kMinMeterPeriod ? 0
                                  : kTimerClockHz / period;  // 0: faster than the meter measures
}

// Period step (a rising edge) or pulse step (a falling edge), from the value
// captured once.
void EdgeStep(std::uint32_t stamp) {
  if (myFreq.edgeIndex == 0) {
    myFreq.timeStampPulseWidth = stamp;
    if ((myFreq._stampsValid & kPulseStart) != 0u) {
      myFreq.pulsewidth = stamp - myFreq.timeStampPulseWidthLast;
    }
    myFreq.edgeIndex = 1;
    return;
  }
  if ((myFreq._stampsValid & kPeriodStart) != 0u) {
    const std::uint32_t period = stamp - myFreq.timeStamp;
    if (period < kMinEdgeMeterPeriod) {
      myFreq.freq = FrequencyOfPeriod(period);
      CaptureEveryEighthRise();
      return;
    }
    AddToSpan(stamp, 1);
    myFreq._stampsValid = kPeriodStart | kPulseStart | kMeasured;
  } else {
    myFreq._stampsValid = kPeriodStart | kPulseStart;
    StartSpan(stamp);
  }
  myFreq.timeStamp = stamp;
  myFreq.timeStampPulseWidthLast = stamp;
  myFreq.edgeIndex = 0;
}

// Eight periods between two captures; a capture lost in between (overcapture)
// spoils them, so it only starts the next span.
void PrescaledStep(std::uint32_t stamp, bool lost) {
  if (lost || (myFreq._stampsValid & kPeriodStart) == 0u) {
    StartSpan(stamp);
  } else {
    const std::uint32_t eight = stamp - myFreq.timeStamp;
    if (eight < kShortestEight) {
      myFreq.freq = 0;  // faster than the meter measures
      StartSpan(stamp);
    } else if (eight >= kRisesPerPrescaledCapture * kResumeEdgeMeterPeriod) {
      myFreq.freq = (myFreq._spanPeriods + kRisesPerPrescaledCapture) * kTimerClockHz /
                    (stamp - myFreq.timeStampLast);
      CaptureEveryEdge();
      return;
    } else {
      AddToSpan(stamp, kRisesPerPrescaledCapture);
    }
  }
  myFreq.timeStamp = stamp;
  myFreq._stampsValid = kPeriodStart;
}
}  // namespace

void freqMeasure_init(frequencyMeasure_HandleTypedef* freq) {
  freq->edgeIndex = 0;
  freq->freq = 0;
  freq->timeStamp = 0;
  freq->timeStampLast = 0;
  freq->timeStampPulseWidth = 0;
  freq->timeStampPulseWidthLast = 0;
  freq->_stampsValid = 0;
  freq->_captureMode = kEveryEdgeUnpaired;
  freq->_spanPeriods = 0;
}

void RestartMeterPairing() {
  myFreq._stampsValid = 0;
  if (myFreq._captureMode == kEveryEdge) myFreq._captureMode = kEveryEdgeUnpaired;
}

// The period is the time between two rising edges, the pulse width the time
// from a rising edge to the next falling one; both are the plain difference
// of two captures modulo 2^32, so a wrap of the counter in between costs
// nothing. No value is computed from a stamp that no real edge wrote, nor
// across a lost capture.
//
// The handler shares priority 0 with the receive handler and wins ties: the
// receive handler gets its turn whenever this one returns before the next
// capture. Each capture mode sees to that at the rates it takes (every edge:
// periods of at least kMinEdgeMeterPeriod counts; every eighth rising edge:
// at least 128 counts between captures, whatever the signal); only a change
// of mode takes one longer run.
extern "C" void TIM2_IRQHandler() {
  // The line pends again if a capture came and was taken while the handler
  // ran: without a new capture there is nothing to do.
  if ((TIM2->SR & TIM_SR_CC1IF) == 0u) return;
  const std::uint32_t stamp = TIM2->CCR1;  // read once: it also clears CC1IF
  const bool lost = (TIM2->SR & TIM_SR_CC1OF) != 0u;
  if (lost) TIM2->SR = TIM2_SR_FLAGS & ~TIM_SR_CC1OF;
  if (myFreq._captureMode == kEveryEighthRise) {
    PrescaledStep(stamp, lost);
  } else if (myFreq._captureMode != kEveryEdgeUnpaired && !lost) {
    EdgeStep(stamp);
  } else if (myFreq._captureMode == kEveryEdgeUnpaired || (myFreq._stampsValid & kMeasured) != 0u) {
    // Not paired yet, or edges lost after whole periods were measured (the
    // handler was kept waiting by a long command): pair the edges (again).
    PairEdges(stamp);
  } else {
    // Lost before a whole period came through: the levels are too short for
    // an interrupt at every edge.
    CaptureEveryEighthRise();
  }
}

// Meter mode: TIM2 channel 1 captures every edge of TI1, rising and falling
// (CC1P and CC1NP set), counter at the full 64 MHz over its whole 32-bit
// range (the state right after the reset). Capturing both edges, rather than
// turning the edge selection round after each capture, loses no edge however
// soon the next one comes: a lost one shows as an overcapture. Without TIM2
// there is no meter: nothing is set up, and the record keeps reading 0.
retValue_TypeDef InitFreqMeasurement() {
  if (!tim2Present) return OK;
  PulseReset(RCC->APBRSTR1, RCC_APBRSTR1_TIM2RST);
  EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM2EN);
  EnablePeripheralClock(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  GPIOA->MODER &= ~GPIO_MODER_MODE_0(1);
  GPIOA->AFRL |= GPIO_AFR_Value(1, 2);
  __NVIC_EnableIRQ(TIM2_IRQn);
  __NVIC_SetPriority(TIM2_IRQn, 0);
  // CC1S = 01 (TI1), IC1F = 0011: eight equal samples at the timer clock.
  TIM2->CCMR1 |= TIM_CCMR1_IC1F_CKINT_N8 | TIM_CCMR1_CC1S_0;
  TIM2->CCER |= TIM_CCER_CC1E;
  TIM2->DIER |= TIM_DIER_CC1IE;
  TIM2->CCER |= TIM_CCER_CC1P | TIM_CCER_CC1NP;
  TIM2->CR1 |= TIM_CR1_CEN;
  return OK;
}

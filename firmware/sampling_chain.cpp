#include "sampling_chain.hpp"

#include "adc.hpp"
#include "chip/nvic.hpp"
#include "dma.hpp"
#include "rcc.hpp"
#include "tim.hpp"
#include "type_defines.hpp"

void InitSampleCounter() {
  // Counts TIM1 updates (external clock mode 1 from TIM1's TRGO).
  EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM3EN);
  TIM3->SMCR |= TIM_SMCR_SMS_EXTERNAL_CLOCK1 | TIM3_SMCR_TS_TIM1_TRGO;
  TIM3->ARR = kSampleCounterTop;
  TIM3->CCR1 = kNoCounterEvent;
  TIM3->CCMR1 = (TIM3->CCMR1 & ~TIM_CCMR1_OC1M_Msk) | TIM_CCMR1_OC1M_FORCE_ACTIVE;
  TIM3->CR2 = (TIM3->CR2 & ~TIM_CR2_MMS_Msk) | TIM_CR2_MMS_OC1REF;
  TIM3->DIER |= TIM_DIER_CC1IE;
  TIM3->CCER |= TIM_CCER_CC1E;
  __NVIC_EnableIRQ(TIM3_IRQn);
  __NVIC_SetPriority(TIM3_IRQn, 2);
  // The gate is open (OC1REF forced high) before the clock depends on it.
  TIM1->SMCR |= TIM_SMCR_SMS_GATED | TIM1_SMCR_TS_TIM3_TRGO;
  TIM3->CR1 |= TIM_CR1_CEN;
}

std::uint32_t SequencesPerRing() { return kRingSamples / SequenceLength(); }

void OpenSampleClockGate() {
  TIM3->CCR1 = kNoCounterEvent;
  TIM3->CCMR1 = (TIM3->CCMR1 & ~TIM_CCMR1_OC1M_Msk) | TIM_CCMR1_OC1M_FORCE_ACTIVE;
}

void SetCounterEvent(std::uint32_t sequence) { TIM3->CCR1 = sequence; }

void SetCaptureEnd(std::uint32_t sequence) {
  // The mode first, with no reachable compare value, so the count cannot
  // reach the end before the gate would close on it.
  TIM3->CCR1 = kNoCounterEvent;
  TIM3->CCMR1 = (TIM3->CCMR1 & ~TIM_CCMR1_OC1M_Msk) | TIM_CCMR1_OC1M_INACTIVE_ON_MATCH;
  TIM3->CCR1 = sequence;
}

bool ConverterRearmsEachTrigger() {
  return LowFrequencyTrigger(SampleClockTicks()) || ADC_Settings._volmeterEnabled == 1;
}

void StopSamplingChain() {
  TIM1->CR1 &= ~TIM_CR1_CEN;
  AdcStopAndWait();
  TIM3->CR1 &= ~TIM_CR1_CEN;
}

void RestartSamplingChain() {
  StopSamplingChain();
  AdcClearFlags();
  OpenSampleClockGate();
  TIM3->CNT = 0;
  TIM3->SR = 0;  // no wrap seen, no compare event
  TIM1->CNT = 0;
  InitDMA_ADC(ADC_Channel_1, kRingSamples);
  // At fast rates the converter must see its first trigger within 100 us of
  // its enable: nothing may run between the enable and the clock's start.
  // Called with interrupts enabled.
  const bool rearmEachTrigger = ConverterRearmsEachTrigger();
  if (!rearmEachTrigger) __disable_irq();
  AdcStart(rearmEachTrigger);
  TIM3->CR1 |= TIM_CR1_CEN;
  TIM1->CR1 |= TIM_CR1_CEN;
  if (!rearmEachTrigger) __enable_irq();
}

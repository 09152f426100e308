// Voltmeter, meter and generator commands.
#include "adc.hpp"
#include "chip/nvic.hpp"
#include "commands.hpp"
#include "dma.hpp"
#include "host_link.hpp"
#include "meter.hpp"
#include "number_parse.hpp"
#include "sampling_chain.hpp"
#include "tim.hpp"
#include "trigger.hpp"
#include "voltmeter.hpp"

void VoltmeterStartCommand() {
  ScopeReconfigured();
  // The scans include the watched input: the trigger detector must not act
  // on them.
  StopScope();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM1->CR1 &= ~TIM_CR1_CEN;
  ADC_Settings._volmeterEnabled = 1;
  AdcStopAndWait();
  // Whatever ran before (the converter left running without a transfer after
  // a stop command), the blocks start clean.
  AdcClearFlags();
  ADC1->CFGR1 &= ~ADC_CFGR1_AWD1CH_Msk;
  ADC1->SMPR |= 7u << ADC_SMPR_SMP1_Pos;
  AdcSelectChannels(ADC_CHSELR_CHSEL0 | ADC_CHSELR_CHSEL11 | ADC_CHSELR_CHSEL17);  // 0x20801
  ArmVoltmeterBlock(VoltmeterScans());
  DMA1_Channel1->CCR |= DMA_CCR_TCIE;
  __NVIC_EnableIRQ(DMA1_Channel1_IRQn);
  __NVIC_SetPriority(DMA1_Channel1_IRQn, 3);
  // One scan every 64 x 10,001 ticks (10.001 ms), from the first scan on.
  TIM1->CNT = 0;
  TIM1->PSC = 63;
  TIM1->ARR = 10000;
  ApplySampleClockSettings();
  RequestClearAllChannels();
  // A frame being sent still reads the ring: the scans start after it.
  if (ScopeFrameInProgress()) {
    DeferVoltmeterStart();
    return;
  }
  StartVoltmeterScans();
}

void StartVoltmeterScans() {
  for (std::uint32_t i = 0; i < kRingSamples; ++i) ADC_Channel_1[i] = 0;
  OpenSampleClockGate();  // the voltmeter runs the sample clock on its own
  AdcStart();
  TIM1->CR1 |= TIM_CR1_CEN;
}

// Stores the low 16 bits as given; the voltmeter limits the count where it uses it.
void VoltmeterAverageCommand() {
  ADC_Settings._volmeterAverage = static_cast<std::uint16_t>(ParseNumberAt(4));
}

void VoltmeterStopCommand() {
  ScopeReconfigured();
  StopScope();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM1->CR1 &= ~TIM_CR1_CEN;
  ADC_Settings._volmeterEnabled = 0;
  DMA1_Channel1->CCR &= DMA_CCR_TCIE;  // channel off; the next InitDMA_ADC sets it up again
  __NVIC_DisableIRQ(DMA1_Channel1_IRQn);
  RequestClearAllChannels();
}

void MeterModeCommand(char mode) {
  if (mode == '1') {
    freqMeasure_init(&myFreq);
    InitFreqMeasurement();
  } else if (mode == '0') {
    InitPWM(&pwm);
  }
}

// Frequency 0 (also an absent field) keeps the generator's prescaler and
// reload; the duty is applied to the reload in force either way. A frequency
// the timer cannot make, above one period of two timer ticks (a reload of 0
// stops the counter), is refused: the timer keeps all its values.
void GeneratorSetupCommand(TIM_TypeDef* timer) {
  const std::uint32_t frequency = ParseNumberAt(4);
  if (frequency > kMaxGeneratorFrequency) return;
  if (frequency != 0) {
    ProgramPrescaler(timer, frequency);
    // The prescaler is preloaded: an update event makes the new frequency
    // hold from the next period on (URS: no update flag).
    timer->CR1 |= TIM_CR1_URS;
    timer->EGR = TIM_EGR_UG;
  }
  const std::uint32_t duty = ParseNumberAt(PositionAfterStar());
  if (duty > kMaxGeneratorDuty) {
    // The output stays high: the counter never reaches a compare value above
    // the reload. The reload is at most 65,503 (the prescaler search, or the
    // start-up values), so one more fits TIM17's 16-bit compare register.
    // (In meter mode TIM2's compare register holds captures and takes no
    // writes.)
    timer->CCR1 = timer->ARR + 1u;
  } else {
    const float step = static_cast<float>(static_cast<double>(static_cast<float>(timer->ARR)) / 100.0);
    const float compare = step * static_cast<float>(duty);
    // TIM2's reload in meter mode (all ones) rounds up to 2^32 in single
    // precision: the compare value then saturates instead of being undefined.
    timer->CCR1 = compare >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(compare);
  }
  timer->CNT = 0;
  // In meter mode the counter just jumped: no period spans the jump. (While
  // TIM2 is a generator this is harmless: the meter's start clears the record.)
  if (timer == TIM2) RestartMeterPairing();
}

void GeneratorOutputCommand(char which) {
  switch (which) {
    case '1':
      TIM2->CR1 |= TIM_CR1_CEN;
      TIM2->CCER |= TIM_CCER_CC1E;
      RestartMeterPairing();  // in meter mode: edges were missed while stopped
      break;
    case '0':
      TIM2->CR1 &= ~TIM_CR1_CEN;
      TIM2->CCER &= ~TIM_CCER_CC1E;
      RestartMeterPairing();
      break;
    case '2':
      TIM17->CR1 |= TIM_CR1_CEN;
      TIM17->CCER |= TIM_CCER_CC1E;
      break;
    case '3':
      TIM17->CR1 &= ~TIM_CR1_CEN;
      TIM17->CCER &= ~TIM_CCER_CC1E;
      break;
    default: break;
  }
}

#include "main.hpp"

#include "adc.hpp"
#include "barrier.hpp"
#include "chip/nvic.hpp"
#include "dma.hpp"
#include "generators.hpp"
#include "gpio.hpp"
#include "meter.hpp"
#include "rcc.hpp"
#include "sampling_chain.hpp"
#include "tim.hpp"
#include "tim2_presence.hpp"
#include "trigger.hpp"
#include "type_defines.hpp"
#include "usart.hpp"
#include "voltmeter.hpp"

void main_startup() {
  SetupClock_64MHz();
  // Before anything touches TIM2: the meter's and generator 1's set-ups do
  // nothing without it.
  tim2Present = ProbeTim2();

  ADC_Settings._triggerSelection = ADC_TRIGGER_AUTOTRIGGER;
  ADC_Settings._triggerEdge = ADC_TRIGGER_EDGE_AUTOTRIGGER;
  ADC_Settings._triggerPosition = 2045;
  ADC_Settings._chCnt = 1;
  ADC_Settings._volmeterEnabled = 0;
  ADC_Settings._volmeterAverage = 15;

  InitGPIO();
  InitADC(&ADC_Settings);
  InitDMA_ADC(ADC_Channel_1, kRingSamples);
  InitUSART(&huart2);
  InitFreqMeasurement();
  freqMeasure_init(&myFreq);
  InitPWM(&pwm);  // TIM2 ends up as generator 1, not as the meter
  InitPWM_2();

  // Sample clock, configured but stopped: the first host character starts it.
  InitTIM(TIM1, 2, 100, 63);
  TIM1->CR2 |= TIM_CR2_MMS_1 | TIM_CR2_MMS2_1;  // update -> TRGO (counter) and TRGO2 (converter)

  // Sample counter, counting TIM1's updates and gating it; the first
  // capture is the first ring lap, free-running on channel 1.
  InitSampleCounter();
  SetCaptureEnd(SequencesPerRing());
  scopePhase = SCOPE_FREE_RUNNING;

  EnableCommandReception();
}

void main_loop_pass() {
  ReloadSharedState();  // the handlers change the globals this pass reads
  VoltmeterLoopPass();
}

#if defined(G0LAB_TARGET)
int main() {
  main_startup();
  for (;;) {
    main_loop_pass();
  }
}
#endif

// The two PWM generators: generator 1 on TIM2 channel 1 (PA15), which it
// shares with the meter, generator 2 on TIM17 channel 1 (PB9); their set-up
// and their commands, and the meter mode command that gives TIM2 to the
// meter or to generator 1.
#include "generators.hpp"

#include "chip/nvic.hpp"
#include "command_text.hpp"
#include "meter.hpp"
#include "rcc.hpp"
#include "tim.hpp"
#include "tim2_presence.hpp"

// Generator 1: TIM2 channel 1, PWM mode 1 on PA15 (AF2), output disabled,
// counter running with 64 MHz / 640 / 1001 = 99.90 Hz and 500 counts high.
// Without TIM2 there is no generator 1: nothing is set up, the pin keeps its
// reset state.
retValue_TypeDef InitPWM(pwmGenerator_HandleTypedef* _pwm) {
  if (!tim2Present) return OK;
  EnablePeripheralClock(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  GPIOA->MODER &= ~GPIO_MODER_MODE_0(15);
  GPIOA->OTYPER &= ~GPIO_OTYPER_OT(15);
  GPIOA->OSPEEDR |= GPIO_OSPEEDR_Msk(15);
  GPIOA->AFRH |= GPIO_AFR_Value(15, 2);
  PulseReset(RCC->APBRSTR1, RCC_APBRSTR1_TIM2RST);
  EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM2EN);
  TIM2->PSC = 639;
  TIM2->ARR = 1000;
  TIM2->CCMR1 |= TIM_CCMR1_OC1M_PWM1;
  TIM2->CCER &= ~TIM_CCER_CC1E;
  TIM2->CCR1 = 500;
  TIM2->CR1 |= TIM_CR1_CEN;
  _pwm->pwmDutyCycle = 50;
  _pwm->pwmFrequency = 1000;
  __NVIC_DisableIRQ(TIM2_IRQn);
  return OK;
}

// Generator 2: TIM17 channel 1, PWM mode 1 on PB9 (AF2), output disabled,
// counter running with 64 MHz / 640 / 501 = 199.60 Hz and 250 counts high.
retValue_TypeDef InitPWM_2() {
  EnablePeripheralClock(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
  GPIOB->MODER &= ~GPIO_MODER_MODE_0(9);  // pin 9: 11 (analog, the reset value) -> 10
  GPIOB->OTYPER &= ~GPIO_OTYPER_OT(9);
  GPIOB->OSPEEDR |= GPIO_OSPEEDR_Msk(9);
  GPIOB->AFRH |= GPIO_AFR_Value(9, 2);
  PulseReset(RCC->APBRSTR2, RCC_APBRSTR2_TIM17RST);
  EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_TIM17EN);
  TIM17->PSC = 639;
  TIM17->ARR = 500;
  TIM17->BDTR |= TIM_BDTR_MOE;  // without it this timer drives no output
  TIM17->CCMR1 |= TIM_CCMR1_OC1M_PWM1;
  // Keeps only CC1E (an AND with the bit, not with its complement): right
  // after the reset CCER is 0, so the whole register stays 0, output off.
  TIM17->CCER &= TIM_CCER_CC1E;
  TIM17->CCR1 = 250;
  TIM17->CR1 |= TIM_CR1_CEN;
  return OK;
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
  if (timer == TIM2 && !tim2Present) return;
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
  // (In meter mode TIM2's compare register holds captures and takes no
  // writes.)
  timer->CCR1 = GeneratorCompare(timer->ARR, duty);
  timer->CNT = 0;
  // In meter mode the counter just jumped: no period spans the jump. (While
  // TIM2 is a generator this is harmless: the meter's start clears the record.)
  if (timer == TIM2) RestartMeterPairing();
}

void GeneratorOutputCommand(char which) {
  if ((which == '0' || which == '1') && !tim2Present) return;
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

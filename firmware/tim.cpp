#include "tim.hpp"

#include "chip/nvic.hpp"

namespace {

void PulseReset(reg32_t& reset_register, std::uint32_t bit) {
  reset_register |= bit;
  __NOP();
  reset_register &= ~bit;
  __NOP();
  __NOP();
}

}  // namespace

retValue_TypeDef InitTIM(TIM_TypeDef* _myTim, std::uint16_t _priority, std::uint32_t _arrValue,
                         std::uint32_t _pscValue) {
  IRQn_Type line = TIM1_BRK_UP_TRG_COM_IRQn;
  bool known = true;
  if (_myTim == TIM2) {
    RCC->APBENR1 |= RCC_APBENR1_TIM2EN;
    line = TIM2_IRQn;
  } else if (_myTim == TIM3) {
    RCC->APBENR1 |= RCC_APBENR1_TIM3EN;
    line = TIM3_IRQn;
  } else if (_myTim == TIM1) {
    RCC->APBENR2 |= RCC_APBENR2_TIM1EN;
    line = TIM1_BRK_UP_TRG_COM_IRQn;
  } else if (_myTim == TIM14) {
    RCC->APBENR2 |= RCC_APBENR2_TIM14EN;
    line = TIM14_IRQn;
  } else if (_myTim == TIM17) {
    RCC->APBENR2 |= RCC_APBENR2_TIM17EN;
    line = TIM17_IRQn;
  } else if (_myTim == TIM16) {
    RCC->APBENR2 |= RCC_APBENR2_TIM16EN;
    line = TIM16_IRQn;
  } else {
    known = false;
  }
  if (known) {
    __NVIC_EnableIRQ(line);
    __NVIC_SetPriority(line, _priority);
  }
  _myTim->ARR = _arrValue;
  _myTim->PSC = _pscValue;
  return OK;
}

void ProgramPrescaler(TIM_TypeDef* timer, std::uint32_t rate) {
  const TimerDivision d = DivisionFor(rate);
  timer->PSC = d.psc;
  timer->ARR = d.arr;
}

void ApplySampleClockSettings() {
  TIM1->CR1 |= TIM_CR1_URS;
  TIM1->EGR = TIM_EGR_UG;
  TIM1->CNT = 0;
  TIM3->CNT = 0;
}

// Meter mode: TIM2 channel 1 captures every edge of TI1, rising and falling
// (CC1P and CC1NP set), counter at the full 64 MHz over its whole 32-bit
// range (the state right after the reset). Capturing both edges, rather than
// turning the edge selection round after each capture, loses no edge however
// soon the next one comes: a lost one shows as an overcapture.
retValue_TypeDef InitFreqMeasurement() {
  PulseReset(RCC->APBRSTR1, RCC_APBRSTR1_TIM2RST);
  RCC->APBENR1 |= RCC_APBENR1_TIM2EN;
  RCC->IOPENR |= RCC_IOPENR_GPIOAEN;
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

// Generator 1: TIM2 channel 1, PWM mode 1 on PA15 (AF2), output disabled,
// counter running with 64 MHz / 640 / 1001 = 99.90 Hz and 500 counts high.
retValue_TypeDef InitPWM(pwmGenerator_HandleTypedef* _pwm) {
  RCC->IOPENR |= RCC_IOPENR_GPIOAEN;
  GPIOA->MODER &= ~GPIO_MODER_MODE_0(15);
  GPIOA->OTYPER &= ~GPIO_OTYPER_OT(15);
  GPIOA->OSPEEDR |= GPIO_OSPEEDR_Msk(15);
  GPIOA->AFRH |= GPIO_AFR_Value(15, 2);
  PulseReset(RCC->APBRSTR1, RCC_APBRSTR1_TIM2RST);
  RCC->APBENR1 |= RCC_APBENR1_TIM2EN;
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
  RCC->IOPENR |= RCC_IOPENR_GPIOBEN;
  GPIOB->MODER &= 0xFFFBFFFFu;  // pin 9: 11 -> 10
  GPIOB->OTYPER &= ~GPIO_OTYPER_OT(9);
  GPIOB->OSPEEDR |= GPIO_OSPEEDR_Msk(9);
  GPIOB->AFRH |= GPIO_AFR_Value(9, 2);
  PulseReset(RCC->APBRSTR2, RCC_APBRSTR2_TIM17RST);
  RCC->APBENR2 |= RCC_APBENR2_TIM17EN;
  TIM17->PSC = 639;
  TIM17->ARR = 500;
  TIM17->BDTR |= TIM_BDTR_MOE;  // without it this timer drives no output
  TIM17->CCMR1 |= TIM_CCMR1_OC1M_PWM1;
  TIM17->CCER &= TIM_CCER_CC1E;
  TIM17->CCR1 = 250;
  TIM17->CR1 |= TIM_CR1_CEN;
  return OK;
}

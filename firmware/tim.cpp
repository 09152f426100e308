/*
 * Switches on a timer's clock and interrupt, loads its prescaler and reload, and keeps TIM1's
 * sample rate readable from its own registers. None of these routines sets a counter-enable bit,
 * so starting a timer is left to the caller.
 */
#include "tim.hpp"

#include "chip/nvic.hpp"
#include "rcc.hpp"

void PulseReset(reg32_t& reset_register, std::uint32_t bit) {
  reset_register |= bit;
  __NOP();
  reset_register &= ~bit;
  __NOP();
  __NOP();
}

retValue_TypeDef InitTIM(TIM_TypeDef* _myTim, std::uint16_t _priority, std::uint32_t _arrValue,
                         std::uint32_t _pscValue) {
  IRQn_Type line = TIM1_BRK_UP_TRG_COM_IRQn;
  bool known = true;
  if (_myTim == TIM2) {
    EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM2EN);
    line = TIM2_IRQn;
  } else if (_myTim == TIM3) {
    EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM3EN);
    line = TIM3_IRQn;
  } else if (_myTim == TIM1) {
    EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_TIM1EN);
    line = TIM1_BRK_UP_TRG_COM_IRQn;
  } else if (_myTim == TIM14) {
    EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_TIM14EN);
    line = TIM14_IRQn;
  } else if (_myTim == TIM17) {
    EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_TIM17EN);
    line = TIM17_IRQn;
  } else if (_myTim == TIM16) {
    EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_TIM16EN);
    line = TIM16_IRQn;
  } else {
    known = false;
  }
  if (known) {
    __NVIC_EnableIRQ(line);
    __NVIC_SetPriority(line, _priority);
  }
  // These writes follow the clock enable because a timer without its bus clock ignores them.
  _myTim->ARR = _arrValue;
  _myTim->PSC = _pscValue;
  return OK;
}

void ProgramPrescaler(TIM_TypeDef* timer, std::uint32_t rate) {
  // For example, rate 100 gives PSC 9 and ARR 63999: 6,400,000 / 100 = 64,000 fits, while PSC 8
  // would need 71,111.
  const TimerDivision d = DivisionFor(rate);
  timer->PSC = d.psc;
  timer->ARR = d.arr;
}

std::uint32_t SampleClockTicks() { return TicksPerUpdate(TimerDivision{TIM1->PSC, TIM1->ARR}); }

void ApplySampleClockSettings() {
  // Must precede the UG write, which would otherwise raise the update flag; the bit stays set
  // afterwards.
  TIM1->CR1 |= TIM_CR1_URS;
  TIM1->EGR = TIM_EGR_UG;
  TIM1->CNT = 0;
  TIM3->CNT = 0;
}

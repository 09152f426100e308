#include "gpio.hpp"

#include "rcc.hpp"

namespace {
// The converter's inputs of the three scope channels: ADC_IN17 on PA13,
// ADC_IN11 on PB7, ADC_IN0 on PA0.
constexpr unsigned kChannel1Pin = 13;  // port A
constexpr unsigned kChannel2Pin = 7;   // port B
constexpr unsigned kChannel3Pin = 0;   // port A
}  // namespace

// PA9/PA10 carry USART1 (alternate function 1); their mode goes from the reset
// value 11 (analog) to 10 by clearing the field's low bit. PA13 and PA14 lose
// their reset pull-up / pull-down. The converter's inputs go to analog mode
// (11): the converter's input is specified in that mode only, and PA13 comes
// out of reset as the debug port's SWDIO, which an attached probe would
// drive. (A debug probe must then connect under reset.) PB7 and PA0 are
// analog from reset already; they are set all the same, so that no input
// depends on a reset value.
retValue_TypeDef InitGPIO() {
  EnablePeripheralClock(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  GPIOA->MODER &= ~(GPIO_MODER_MODE_0(9) | GPIO_MODER_MODE_0(10));
  GPIOA->AFRH |= GPIO_AFR_Value(9, 1) | GPIO_AFR_Value(10, 1);
  GPIOA->PUPDR &= ~(1u << 26);
  GPIOA->PUPDR &= ~((1u << 28) | (1u << 29));
  GPIOA->MODER |= GPIO_MODER_MODE_Msk(kChannel1Pin) | GPIO_MODER_MODE_Msk(kChannel3Pin);
  EnablePeripheralClock(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
  GPIOB->MODER |= GPIO_MODER_MODE_Msk(kChannel2Pin);
  return OK;
}

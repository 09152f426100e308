#include "gpio.hpp"

// PA9/PA10 carry USART1 (alternate function 1); their mode goes from the reset
// value 11 (analog) to 10 by clearing the field's low bit. PA13 and PA14 lose
// their reset pull-up / pull-down.
retValue_TypeDef InitGPIO() {
  RCC->IOPENR |= RCC_IOPENR_GPIOAEN;
  GPIOA->MODER &= ~(GPIO_MODER_MODE_0(9) | GPIO_MODER_MODE_0(10));
  GPIOA->AFRH |= GPIO_AFR_Value(9, 1) | GPIO_AFR_Value(10, 1);
  GPIOA->PUPDR &= ~(1u << 26);
  GPIOA->PUPDR &= ~((1u << 28) | (1u << 29));
  return OK;
}

#include "usart.hpp"

#include "chip/nvic.hpp"
#include "rcc.hpp"

retValue_TypeDef InitUSART(uart_TypeDef* _pUsart) {
  EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_USART1EN);
  EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  // The package's PA11/PA12 pads carry PA9/PA10 only when remapped.
  SYSCFG->CFGR1 |= SYSCFG_CFGR1_PA11_RMP | SYSCFG_CFGR1_PA12_RMP;
  // 64 MHz / 556 = 115,108 bit/s with 16-fold oversampling. A constant: the
  // record's _baudRate is informative only.
  USART1->BRR = 556;
  // A character arriving before the previous one was read replaces it; no
  // overrun flag, no overrun interrupt.
  USART1->CR3 |= USART_CR3_OVRDIS;
  USART1->CR1 |= USART_CR1_UE | USART_CR1_RE | USART_CR1_TE | USART_CR1_RXNEIE;
  _pUsart->_baudRate = 115200;
  _pUsart->_status = USART_FREE;
  __NVIC_SetPriority(USART1_IRQn, 0);
  return OK;
}

// The receive handler runs commands on the sampling chain and the timers: its
// line is enabled only once they are all set up (the end of the start-up). A
// character that arrived before waits in the receive register.
void EnableCommandReception() { __NVIC_EnableIRQ(USART1_IRQn); }

// The three blocking byte-transmit disciplines of the host link. Every byte
// is written to USART1->TDR by the sending handler itself, which polls the
// status flags; nothing is queued and nothing is sent by DMA.
#pragma once

#include <cstdint>

#include "barrier.hpp"
#include "chip/stm32g030.hpp"

inline void WaitTxEmpty() {
  while ((USART1->ISR & USART_ISR_TXE) == 0u) {
    ReloadSharedState();
  }
  ReloadSharedState();
}

inline void WaitTxComplete() {
  while ((USART1->ISR & USART_ISR_TC) == 0u) {
    ReloadSharedState();
  }
  ReloadSharedState();
}

// Wait until the data register is free, then hand it the byte.
inline void TxWaitThenWrite(std::uint8_t byte) {
  WaitTxEmpty();
  USART1->TDR = byte;
}

// Hand the byte over, then wait until the data register is free again.
inline void TxWriteThenWait(std::uint8_t byte) {
  USART1->TDR = byte;
  WaitTxEmpty();
}

// Write-then-wait, then clear the transmission-complete flag (changes nothing
// on the line).
inline void TxWriteThenWaitClearTc(std::uint8_t byte) {
  TxWriteThenWait(byte);
  USART1->ICR = USART_ICR_TCCF;
}

// Wait until the previous byte has left the line completely, then write.
inline void TxWaitCompleteThenWrite(std::uint8_t byte) {
  WaitTxComplete();
  USART1->TDR = byte;
}

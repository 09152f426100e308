#include "host_link.hpp"

#include <cstdint>

#include "capture.hpp"
#include "chip/handlers.hpp"
#include "chip/nvic.hpp"
#include "commands.hpp"
#include "transmit.hpp"
#include "type_defines.hpp"

char UartRxBuffer[kRxBufferSize];
std::uint32_t uartRxChar_cnt;

namespace {

// Written only by lower-priority senders (nested pairs leave it as found), read
// by the receive handler.
volatile std::uint8_t g_messageDepth = 0;
// Each pair is one producer count (receive handler) and one consumer count
// (the sender that flushes), so neither side needs a read-modify-write of the
// other's variable. The sender catches up with the count at once, so that
// requests arriving while one is pending are one request.
volatile std::uint32_t g_uiRequested = 0;
volatile std::uint32_t g_uiSent = 0;
volatile std::uint32_t g_clearAllRequested = 0;
volatile std::uint32_t g_clearAllServed = 0;
volatile std::uint8_t g_voltmeterEvaluating = 0;
// A handler that found the line taken by a message it had preempted: its
// interrupt line plus 1 (0: none). It is made pending when the line is free.
volatile std::uint8_t g_lineWaiter = 0;

bool SendPending() {
  return g_uiRequested != g_uiSent || g_clearAllRequested != g_clearAllServed;
}

// The UI description, the wait-for-complete way: each byte only after the
// previous one has left the line, and the last one awaited too.
void SendUiDescription() {
  for (std::uint32_t index = 0; index < kUiDescriptionSize; ++index) {
    TxWaitCompleteThenWrite(terminalQml[index]);
  }
  WaitTxComplete();
}

// While the voltmeter evaluates a block the clock stays stopped, so that the
// block does not change under the evaluation; once the voltmeter is stopped
// the block no longer matters.
void StartSampleClock() {
  if (g_voltmeterEvaluating == 0 || ADC_Settings._volmeterEnabled != 1) TIM1->CR1 |= TIM_CR1_CEN;
}

void ClearReceiveBuffer() {
  uartRxChar_cnt = 0;
  for (std::uint32_t i = 0; i < kRxBufferSize; ++i) UartRxBuffer[i] = 0;
}

void UiDescriptionRequest() {
  if (g_messageDepth != 0) {
    g_uiRequested = g_uiRequested + 1u;
  } else {
    SendUiDescription();
  }
  StartSampleClock();
}

// Selects and runs the command in the buffer. Returns false when position 0
// selects nothing.
bool Dispatch() {
  const char sub = UartRxBuffer[2];
  switch (UartRxBuffer[0]) {
    case '.':
      UiDescriptionRequest();
      return true;
    case 'a':
      if (sub == 's') AcquisitionSettingsCommand();
      else if (sub == 't') SingleShotRearmCommand();
      return true;
    case 'm':
      MeterModeCommand(sub);
      return true;
    case 'o':
      VoltmeterStopCommand();
      return true;
    case 'p':
      if (sub == 's') GeneratorSetupCommand(TIM2);
      else if (sub == 'q') GeneratorSetupCommand(TIM17);
      else GeneratorOutputCommand(sub);
      return true;
    case 'v':
      if (sub == 'r') VoltmeterStartCommand();
      else VoltmeterAverageCommand();
      return true;
    default:
      return false;
  }
}

}  // namespace

void BeginMessage() { g_messageDepth = static_cast<std::uint8_t>(g_messageDepth + 1u); }

void EndMessage() {
  for (;;) {
    if (g_messageDepth == 1) {
      if (g_clearAllRequested != g_clearAllServed) {
        g_clearAllServed = g_clearAllRequested;  // requests meanwhile coalesce into one
        ClearAllChannels();
        continue;
      }
      if (g_uiRequested != g_uiSent) {
        g_uiSent = g_uiRequested;  // requests meanwhile coalesce into one
        SendUiDescription();
        continue;
      }
    }
    g_messageDepth = static_cast<std::uint8_t>(g_messageDepth - 1u);
    if (g_messageDepth != 0) return;
    // A request that slipped in between the last check and the decrement is
    // still ours to send.
    if (SendPending()) {
      g_messageDepth = 1;
      continue;
    }
    const std::uint8_t waiter = g_lineWaiter;
    if (waiter != 0) {
      g_lineWaiter = 0;
      NVIC->ISPR = 1u << (waiter - 1u);  // it preempts at once if it is more urgent
    }
    return;
  }
}

bool MessageInProgress() { return g_messageDepth != 0; }

void PendWhenLineFree(IRQn_Type line) { g_lineWaiter = static_cast<std::uint8_t>(line + 1); }

void RequestClearAllChannels() {
  if (g_messageDepth != 0) {
    g_clearAllRequested = g_clearAllRequested + 1u;
  } else {
    ClearAllChannels();
  }
}

void SetVoltmeterEvaluating(bool evaluating) { g_voltmeterEvaluating = evaluating ? 1 : 0; }

// One received character. Characters are collected until ";", which runs the
// command inside this handler.
//  - Only 64 characters are stored; later ones are counted, and the ";" of a
//    command longer than 64 characters discards it unexecuted.
//  - A ";" whose text selects no command (first character unknown) discards the
//    text, so a stray character does not block the commands that follow; a
//    bare ";" changes nothing.
//  - A carriage return or line feed while nothing is collected is skipped: a
//    host that ends its commands with a line ending is understood.
extern "C" void USART1_IRQHandler() {
  USART1->ICR = USART_ICR_NECF;
  const char c = static_cast<char>(USART1->RDR & 0xFFu);
  if (c != ';') {
    if (uartRxChar_cnt == 0 && (c == '\r' || c == '\n')) {
      StartSampleClock();
      return;
    }
    if (uartRxChar_cnt < kRxBufferSize) UartRxBuffer[uartRxChar_cnt] = c;
    if (uartRxChar_cnt != UINT32_MAX) ++uartRxChar_cnt;
    StartSampleClock();
    return;
  }
  if (uartRxChar_cnt > kRxBufferSize) {
    ClearReceiveBuffer();
    return;
  }
  if (!Dispatch()) {
    ClearReceiveBuffer();
    return;
  }
  // End-of-command reset.
  ClearReceiveBuffer();
  StartSampleClock();
}

#include "line.hpp"

#include <cstdint>

#include "chip/nvic.hpp"
#include "transmit.hpp"
#include "type_defines.hpp"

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
// A handler that found the line taken by a message it had preempted: its
// interrupt line plus 1 (0: none). It is made pending when the line is free.
volatile std::uint8_t g_lineWaiter = 0;

bool SendPending() { return g_uiRequested != g_uiSent || g_clearAllRequested != g_clearAllServed; }

// The UI description, the wait-for-complete way: each byte only after the
// previous one has left the line, and the last one awaited too. The stored
// bytes are expanded as they go (a pair code pushes its two bytes, the first
// on top), then spaces follow up to one final zero byte.
void SendUiDescription() {
  std::uint32_t sent = 0;
  for (std::uint32_t index = 0; index < terminalQmlPacked; ++index) {
    std::uint8_t stack[kPairDepth];
    unsigned depth = 0;
    stack[depth++] = terminalQml[index];
    while (depth != 0) {
      const std::uint8_t byte = stack[--depth];
      if (byte < kFirstPairCode) {
        TxWaitCompleteThenWrite(byte);
        ++sent;
      } else {
        stack[depth++] = terminalQmlPairs[byte - kFirstPairCode][1];
        stack[depth++] = terminalQmlPairs[byte - kFirstPairCode][0];
      }
    }
  }
  for (; sent + 1 < kUiDescriptionSize; ++sent) TxWaitCompleteThenWrite(' ');
  TxWaitCompleteThenWrite(0);
  WaitTxComplete();
}

// One clear-channel message: "$$Sclearch:N;". The sender leaves the data
// register empty when it returns, so whoever sends next may write at once.
void SendClearMessage(const std::uint8_t* text) {
  BeginMessage();
  WaitTxEmpty();
  for (std::uint32_t i = 0; i < 13; ++i) TxWaitThenWrite(text[i]);
  WaitTxEmpty();
  EndMessage();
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

void RequestUiDescription() {
  if (g_messageDepth != 0) {
    g_uiRequested = g_uiRequested + 1u;
  } else {
    SendUiDescription();
  }
}

void ClearAllChannels() {
  std::uint8_t _txClear[13] = {'$', '$', 'S', 'c', 'l', 'e', 'a', 'r', 'c', 'h', ':', '1', ';'};
  SendClearMessage(_txClear);
  _txClear[11] = '2';
  SendClearMessage(_txClear);
  _txClear[11] = '3';
  SendClearMessage(_txClear);
}

void ClearFreeChannels() {
  std::uint8_t _txClear[13] = {'$', '$', 'S', 'c', 'l', 'e', 'a', 'r', 'c', 'h', ':', '1', ';'};
  if (ADC_Settings._ch1_enabled == 0) SendClearMessage(_txClear);
  _txClear[11] = '2';
  if (ADC_Settings._ch2_enabled == 0) SendClearMessage(_txClear);
  _txClear[11] = '3';
  if (ADC_Settings._ch3_enabled == 0) SendClearMessage(_txClear);
}

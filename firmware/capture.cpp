#include "capture.hpp"

#include "adc.hpp"
#include "chip/nvic.hpp"
#include "chip/handlers.hpp"
#include "deferred_arming.hpp"
#include "dma.hpp"
#include "host_link.hpp"
#include "readout.hpp"
#include "tim.hpp"
#include "transmit.hpp"
#include "trigger.hpp"
#include "type_defines.hpp"

constinit std::uint8_t _sync_field[70] = {'$', '$', 'C', '1', ',', '0', '.', '0', '0', '1', ',', '3', '0', '7',
                                          '2', ',', '1', '2', ',', '0', ',', '3', '.', '3', ';', 'u', '2'};
constinit int sync_cnt = 27;
constinit std::uint8_t hearbeat_field[4] = {'$', '$', 'D', 0};
std::uint32_t _pretriggerStartIndex = 0;

namespace {

constexpr std::uint32_t kRingBytes = 2u * kRingSamples;

// The ring as the raw bytes the DMA wrote, each sample low byte first.
const volatile std::uint8_t* RingBytes() {
  return reinterpret_cast<const volatile std::uint8_t*>(ADC_Channel_1);
}

void SendRingWaitThenWrite(std::uint32_t from, std::uint32_t to) {
  const volatile std::uint8_t* ring = RingBytes();
  for (std::uint32_t i = from; i < to; ++i) TxWaitThenWrite(ring[i]);
}

void SendEndMarker() {
  for (std::uint32_t i = 0; i < 4; ++i) TxWriteThenWait(hearbeat_field[i]);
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

void FreeRunningRestart() {
  TIM1->CR1 &= ~TIM_CR1_CEN;
  InitDMA_ADC(ADC_Channel_1, kRingSamples);
  AdcStart();
  RestartTriggerTimers(kRingSamples / SequenceLength());
}

void StopChainAgain() {
  TIM1->CR1 &= ~TIM_CR1_CEN;
  TIM3->CR1 &= ~TIM_CR1_CEN;
}

}  // namespace

void SendSyncPacket() {
  huart2._status = USART_BUSY;
  for (int i = 0; i < sync_cnt; ++i) TxWriteThenWaitClearTc(_sync_field[i]);
  huart2._status = USART_FREE;
}

// A capture without trigger: the ring in memory order, which is time order
// since such a capture always fills the ring from index 0.
void SendAutotriggerdData() {
  if (huart2._status == USART_BUSY) return;  // the capture is dropped
  BeginMessage();
  SendSyncPacket();
  huart2._status = USART_BUSY;
  const volatile std::uint8_t* ring = RingBytes();
  for (std::uint32_t i = 0; i < kRingBytes; ++i) TxWriteThenWaitClearTc(ring[i]);
  WaitTxEmpty();
  USART1->ICR = USART_ICR_TCCF;
  TxWriteThenWait(';');
  SendEndMarker();
  huart2._status = USART_FREE;
  EndMessage();
}

// An edge capture: the ring unrolled so that it starts PRETIGGER_SAMPLES_CNT
// samples before the trigger point, in at most three contiguous byte ranges.
void SendNormalTriggerData() {
  if (ADC_Settings._volmeterEnabled == 1) return;
  const std::uint32_t P = PRETIGGER_SAMPLES_CNT;
  const std::uint32_t E = pretrigger_endIndex % kRingSamples;
  const std::int32_t _num = static_cast<std::int32_t>(P) - static_cast<std::int32_t>(E);
  huart2._status = USART_BUSY;
  BeginMessage();
  SendSyncPacket();
  if (_num >= 1) {  // the pretrigger part wraps around the end of the ring
    const std::uint32_t S = kRingSamples - static_cast<std::uint32_t>(_num);
    _pretriggerStartIndex = S;
    SendRingWaitThenWrite(2u * S, kRingBytes);
    SendRingWaitThenWrite(0, 2u * E);
    SendRingWaitThenWrite(2u * E, 2u * S);
  } else {
    const std::uint32_t S = static_cast<std::uint32_t>(-_num);
    _pretriggerStartIndex = S;
    SendRingWaitThenWrite(2u * S, 2u * E);
    SendRingWaitThenWrite(2u * E, kRingBytes);
    SendRingWaitThenWrite(0, 2u * S);
  }
  WaitTxEmpty();
  TxWriteThenWait(';');
  SendEndMarker();
  huart2._status = USART_FREE;
  EndMessage();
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

// Capture complete: stop the chain, report the measured values, send the
// capture and, by mode, start the next one or leave the chain stopped.
extern "C" void TIM3_IRQHandler() {
  TIM3->SR = TIM3->SR & ~TIM_SR_CC1IF;
  if (ADC_Settings._volmeterEnabled == 1) return;  // the voltmeter owns the chain
  // From here until the frame is out, commands that would restart the chain
  // leave that to the end of the frame (deferred_arming.hpp).
  BeginScopeFrame();
  // The mode the capture was taken in decides how it is sent.
  const ADC_TriggerType_TypeDef selection = ADC_Settings._triggerSelection;
  const ADC_TriggerEdge_TypeDef edge = ADC_Settings._triggerEdge;
  // Stop the chain. The sample-clock tick that completed the count has also
  // started the capture's last sequence: the clock stops first and that
  // sequence is let finish, so the ring holds all of the capture's samples.
  TIM1->CR1 &= ~TIM_CR1_CEN;
  AwaitSequenceInProgress();
  AdcStop();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM3->CNT = 0;

  TransmittPeriodicData();

  enum class Restart { None, FreeRunning, Edge } restart = Restart::None;
  if (selection == ADC_TRIGGER_AUTOTRIGGER) {
    SendAutotriggerdData();
    restart = Restart::FreeRunning;
  } else if (selection == ADC_TRIGGER_SINGLE) {
    if (edge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
      SendAutotriggerdData();
    } else {
      StopChainAgain();
      SendNormalTriggerData();
    }
  } else if (edge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    SendAutotriggerdData();
    restart = Restart::FreeRunning;
  } else {
    StopChainAgain();
    SendNormalTriggerData();
    restart = Restart::Edge;
  }

  // What commands armed meanwhile replaces the restart; a voltmeter started
  // while the frame was being sent owns the chain from then on.
  const bool taken = EndScopeFrame();
  if (!taken && ADC_Settings._volmeterEnabled != 1) {
    if (restart == Restart::FreeRunning) FreeRunningRestart();
    if (restart == Restart::Edge) RestartNormalEdgeTrigger();
  }

  huart2._status = USART_FREE;
  // A voltmeter start command handled while this handler ran (it preempts
  // this one): the host clears all scope channels after the frame.
  if (ADC_Settings._volmeterEnabled == 1) ClearAllChannels();
}

#include "capture.hpp"

#include "adc.hpp"
#include "chip/handlers.hpp"
#include "chip/nvic.hpp"
#include "deferred_arming.hpp"
#include "line.hpp"
#include "readout.hpp"
#include "sampling_chain.hpp"
#include "transmit.hpp"
#include "trigger.hpp"
#include "type_defines.hpp"

// Until the first settings command the header announces the start-up sample
// clock: 64 x 101 ticks of 64 MHz, 101 microseconds.
G0LAB_READ_BY_NAME constinit std::uint8_t _sync_field[70] = {
    '$', '$', 'C', '1', ',', '0', '.', '0', '0', '0', '1', '0', '1', ',', '3',
    '0', '7', '2', ',', '1', '2', ',', '0', ',', '3', '.', '3', ';', 'u', '2'};
G0LAB_READ_BY_NAME constinit int sync_cnt = 30;
G0LAB_READ_BY_NAME constinit std::uint8_t hearbeat_field[4] = {'$', '$', 'D', 0};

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

// Set while a completed capture waits for the line: its frame goes out when
// the message the capture handler found in progress has ended.
volatile std::uint8_t g_captureAwaitsLine = 0;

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
    SendRingWaitThenWrite(2u * S, kRingBytes);
    SendRingWaitThenWrite(0, 2u * E);
    SendRingWaitThenWrite(2u * E, 2u * S);
  } else {
    const std::uint32_t S = static_cast<std::uint32_t>(-_num);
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

namespace {

// A capture is complete: the sample counter reached the capture's end, and
// the sample clock's gate closed right after the update that started its last
// sequence. Send it, then by mode start the next one or leave the chain
// stopped.
void SendCapture() {
  // The mode the capture was taken in decides how it is sent.
  const ADC_TriggerType_TypeDef selection = ADC_Settings._triggerSelection;
  const ADC_TriggerEdge_TypeDef edge = ADC_Settings._triggerEdge;
  // The last sequence finishes; then the chain stays stopped (the clock's
  // enable bit cleared too, so that it stays stopped when the gate opens).
  TIM1->CR1 &= ~TIM_CR1_CEN;
  AwaitSequenceInProgress();
  AdcStop();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM3->CNT = 0;

  TransmittPeriodicData();

  // By mode: a free-running capture (the automatic mode, or no edge) goes out
  // in memory order, an edge capture unrolled around its trigger; single
  // mode then leaves the chain stopped, the others start the next capture.
  const bool without_trigger =
      selection == ADC_TRIGGER_AUTOTRIGGER || edge == ADC_TRIGGER_EDGE_AUTOTRIGGER;
  if (without_trigger) {
    SendAutotriggerdData();
  } else {
    SendNormalTriggerData();
  }
  enum class Restart { None, FreeRunning, Edge } restart = Restart::None;
  if (selection != ADC_TRIGGER_SINGLE)
    restart = without_trigger ? Restart::FreeRunning : Restart::Edge;

  // What commands armed meanwhile replaces the restart; a voltmeter started
  // while the frame was being sent owns the chain from then on.
  const bool taken = EndScopeFrame();
  if (!taken && ADC_Settings._volmeterEnabled != 1) {
    if (restart == Restart::FreeRunning) StartFreeRunningCapture();
    if (restart == Restart::Edge) RestartNormalEdgeTrigger();
  }

  huart2._status = USART_FREE;
  // A voltmeter start command handled while this handler ran (it preempts
  // this one): the host clears all scope channels after the frame.
  if (ADC_Settings._volmeterEnabled == 1) ClearAllChannels();
}

}  // namespace

// The sample counter's compare event: the end of a pretrigger fill, or of a
// capture. Taken with interrupts masked, so that a command cannot restart the
// chain between the look at the phase and what follows from it; from then on
// such commands are deferred to the end of the frame.
extern "C" void TIM3_IRQHandler() {
  bool complete = false;
  __disable_irq();
  if ((TIM3->SR & TIM_SR_CC1IF) != 0u) {
    TIM3->SR = TIM3->SR & ~TIM_SR_CC1IF;
    if (ADC_Settings._volmeterEnabled != 1) {  // else the voltmeter owns the chain
      if (scopePhase == SCOPE_FILLING) {
        ArmTriggerDetector();
      } else if (scopePhase == SCOPE_FREE_RUNNING || scopePhase == SCOPE_POST_TRIGGER) {
        scopePhase = SCOPE_IDLE;
        BeginScopeFrame();
        complete = true;
      }
    }
  }
  __enable_irq();
  if (!complete && g_captureAwaitsLine == 0) return;
  // A message this handler preempted (the voltmeter's) is still on the line:
  // the frame follows it, the capture waits in the stopped ring meanwhile.
  if (MessageInProgress()) {
    g_captureAwaitsLine = 1;
    PendWhenLineFree(TIM3_IRQn);
    return;
  }
  g_captureAwaitsLine = 0;
  SendCapture();
}

#include "voltmeter.hpp"

#include "adc.hpp"
#include "chip/handlers.hpp"
#include "chip/nvic.hpp"
#include "command_text.hpp"
#include "deferred_arming.hpp"
#include "dma.hpp"
#include "line.hpp"
#include "readout.hpp"
#include "sampling_chain.hpp"
#include "text_writer.hpp"
#include "tim.hpp"
#include "transmit.hpp"
#include "trigger.hpp"
#include "type_defines.hpp"

namespace {
volatile std::uint16_t g_armedScans = 1;
// From the moment the handler stops the sample clock to evaluate a block
// until it restarts it.
volatile std::uint8_t g_evaluating = 0;

void SetVoltmeterEvaluating(bool evaluating) { g_evaluating = evaluating ? 1 : 0; }

void StartVoltmeterScans();

bool StartDeferredVoltmeterScans() {
  StartVoltmeterScans();
  return true;
}
}  // namespace

bool VoltmeterEvaluating() { return g_evaluating != 0; }

std::uint32_t VoltmeterScans() {
  const std::uint32_t n = ADC_Settings._volmeterAverage;
  if (n == 0) return 1;
  return n > 1024u ? 1024u : n;
}

void ArmVoltmeterBlock(std::uint32_t scans) {
  g_armedScans = static_cast<std::uint16_t>(scans);
  InitDMA_ADC(ADC_Channel_1, 3u * scans);
  // The scope's ring transfers leave the transfer-complete flag set; with the
  // interrupt enabled it would report a block that was never filled. The new
  // block cannot have completed yet: it has just started. The interrupt
  // controller latched the flag too while the line was disabled (the stop
  // command leaves the channel's interrupt enable set, and every ring of the
  // scope raised it): that pending state goes as well, or enabling the line
  // would report the zeroed block at once.
  ClearDmaFlags();
  NVIC->ICPR = 1u << DMA1_Channel1_IRQn;
}

// A block longer than the averaging now asks for (the host lowered it): the
// circular transfer has more entries left than the new block has. A block
// that has just completed is its handler's, pending: the transfer has
// reloaded the full count, which must not be taken for a long block
// (re-arming would drop the reading). The count is read before the flag: a
// count above the new block's cannot reach the end in the few instructions
// between.
namespace {
bool BlockLongerThanAsked() {
  return (DMA1_Channel1->CNDTR & DMA_CNDTR_NDT_Msk) > 3u * VoltmeterScans() &&
         !(DMA1->ISR & DMA_ISR_TCIF1);
}
}  // namespace

// The sample counter stays stopped, and a block longer than asked for is cut
// short: re-armed with the new count. Masked: a stop command and a settings
// command between the look at the voltmeter's switch and the writes would
// otherwise see their scope chain stopped and its ring re-armed as a
// voltmeter block. The block's length is looked at unmasked first, and again
// under the mask only when it asks for a re-arm: the meter's edge interrupt
// must read its capture within about a microsecond, and a mask over the whole
// look on every pass delayed it by a stretch whose length depended on where
// the loop fell in the flash's lines.
void VoltmeterLoopPass() {
  __disable_irq();
  const bool running = ADC_Settings._volmeterEnabled == 1;
  if (running) TIM3->CR1 &= ~TIM_CR1_CEN;
  __enable_irq();
  if (!running || !BlockLongerThanAsked()) return;
  __disable_irq();
  if (ADC_Settings._volmeterEnabled == 1 && BlockLongerThanAsked()) {
    ArmVoltmeterBlock(VoltmeterScans());
    AdcStart(ConverterRearmsEachTrigger());
  }
  __enable_irq();
}

// Block complete: average each input over the block, send the reading and the
// value report, re-arm. The sample clock stays stopped from the start of the
// evaluation to the re-arm, whatever the host sends meanwhile, so the block
// does not change while it is summed.
extern "C" void DMA1_Channel1_IRQHandler() {
  ClearDmaFlags();
  // Masked: a stop and a settings command between the look and the stop of
  // the clock would find the scope's clock stopped behind them.
  __disable_irq();
  if (ADC_Settings._volmeterEnabled != 1) {
    __enable_irq();
    return;
  }
  SetVoltmeterEvaluating(true);
  TIM1->CR1 &= ~TIM_CR1_CEN;
  __enable_irq();

  const std::uint32_t n = g_armedScans == 0 ? 1u : g_armedScans;  // read once
  const volatile std::uint16_t* block = ADC_Channel_1;
  std::uint32_t voltmeter_1 = 0;
  std::uint32_t voltmeter_2 = 0;
  std::uint32_t voltmeter_3 = 0;
  for (std::uint32_t i = 0; i < 3u * n; i += 3) voltmeter_1 += block[i];
  for (std::uint32_t i = 1; i < 3u * n; i += 3) voltmeter_2 += block[i];
  for (std::uint32_t i = 2; i < 3u * n; i += 3) voltmeter_3 += block[i];
  voltmeter_1 /= n;
  voltmeter_2 /= n;
  voltmeter_3 /= n;
  // The averages of 12-bit codes are codes again (at most 4095, 3.3 V): the
  // reading keeps them and prints them as volts.
  ADC_Settings._voltmeterData[0] = static_cast<std::uint16_t>(voltmeter_1);
  ADC_Settings._voltmeterData[1] = static_cast<std::uint16_t>(voltmeter_2);
  ADC_Settings._voltmeterData[2] = static_cast<std::uint16_t>(voltmeter_3);

  char _voltmeterBuffer[30];
  TextWriter reading{_voltmeterBuffer, sizeof _voltmeterBuffer};
  reading.Put("$$P-auto,");
  reading.PutVolts(voltmeter_1, 2);
  reading.Put(',');
  reading.PutVolts(voltmeter_2, 2);
  reading.Put(',');
  reading.PutVolts(voltmeter_3, 2);
  reading.Put(';');
  int formatted = reading.Finish();
  if (formatted > static_cast<int>(sizeof _voltmeterBuffer) - 1)
    formatted = sizeof _voltmeterBuffer - 1;
  const std::uint8_t _cnt = static_cast<std::uint8_t>(formatted);
  BeginMessage();
  for (std::uint8_t i = 0; i < _cnt; ++i)
    TxWriteThenWait(static_cast<std::uint8_t>(_voltmeterBuffer[i]));
  EndMessage();

  TransmittPeriodicData();

  // A stop command while this handler sent hands the chain back to the
  // scope, which a settings command may already run: then neither the block
  // nor the clock is this handler's to restart. Masked, so that no command
  // comes between the look and the restart.
  __disable_irq();
  if (ADC_Settings._volmeterEnabled == 1) {
    ArmVoltmeterBlock(VoltmeterScans());
    TIM1->CR1 |= TIM_CR1_CEN;
  }
  SetVoltmeterEvaluating(false);
  __enable_irq();
}

void VoltmeterStartCommand() {
  ScopeReconfigured();
  // The scans include the watched input: the trigger detector must not act
  // on them.
  StopScope();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM1->CR1 &= ~TIM_CR1_CEN;
  ADC_Settings._volmeterEnabled = 1;
  AdcStopAndWait();
  // Whatever ran before (the converter left running without a transfer after
  // a stop command), the blocks start clean.
  AdcClearFlags();
  AdcWatchInput(0);
  ADC1->SMPR |= kLongestSamplingCode << ADC_SMPR_SMP1_Pos;
  AdcSelectChannels(kAllChannelsChselr);
  ArmVoltmeterBlock(VoltmeterScans());
  DMA1_Channel1->CCR |= DMA_CCR_TCIE;
  __NVIC_EnableIRQ(DMA1_Channel1_IRQn);
  __NVIC_SetPriority(DMA1_Channel1_IRQn, 3);
  // One scan every 64 x 10,001 ticks (10.001 ms), from the first scan on.
  TIM1->CNT = 0;
  TIM1->PSC = 63;
  TIM1->ARR = 10000;
  ApplySampleClockSettings();
  RequestClearAllChannels();
  // A frame being sent still reads the ring: the scans start after it.
  if (ScopeFrameInProgress()) {
    DeferToFrameEnd(StartDeferredVoltmeterScans);
    return;
  }
  StartVoltmeterScans();
}

namespace {
// The start command's last part: zeroed buffer, converter and clock on.
void StartVoltmeterScans() {
  for (std::uint32_t i = 0; i < kRingSamples; ++i) ADC_Channel_1[i] = 0;
  OpenSampleClockGate();                   // the voltmeter runs the sample clock on its own
  AdcStart(ConverterRearmsEachTrigger());  // a scan every 10 ms: rearmed
  TIM1->CR1 |= TIM_CR1_CEN;
}
}  // namespace

// Stores the low 16 bits as given; the voltmeter limits the count where it uses it.
void VoltmeterAverageCommand() {
  ADC_Settings._volmeterAverage = static_cast<std::uint16_t>(ParseNumberAt(4));
}

void VoltmeterStopCommand() {
  ScopeReconfigured();
  StopScope();
  TIM3->CR1 &= ~TIM_CR1_CEN;
  TIM1->CR1 &= ~TIM_CR1_CEN;
  // The converter stops too: every character the host sends restarts the
  // sample clock, and a converter left started without its low-frequency
  // trigger mode (the scope's fast rates) would take that first trigger after
  // a pause longer than it may sit idle. Whoever runs the chain next starts it.
  AdcStop();
  ADC_Settings._volmeterEnabled = 0;
  // Keeps only TCIE (an AND with the bit): the channel is off, and the next
  // InitDMA_ADC sets up its mode again.
  DMA1_Channel1->CCR &= DMA_CCR_TCIE;
  __NVIC_DisableIRQ(DMA1_Channel1_IRQn);
  RequestClearAllChannels();
}

#include "host_link.hpp"

#include <cstdint>

#include "chip/handlers.hpp"
#include "command_text.hpp"
#include "generators.hpp"
#include "line.hpp"
#include "scope_commands.hpp"
#include "type_defines.hpp"
#include "voltmeter.hpp"

namespace {

// While the voltmeter evaluates a block the clock stays stopped, so that the
// block does not change under the evaluation; once the voltmeter is stopped
// the block no longer matters.
void StartSampleClock() {
  if (!VoltmeterEvaluating() || ADC_Settings._volmeterEnabled != 1) TIM1->CR1 |= TIM_CR1_CEN;
}

void ClearReceiveBuffer() {
  uartRxChar_cnt = 0;
  for (std::uint32_t i = 0; i < kRxBufferSize; ++i) UartRxBuffer[i] = 0;
}

// Selects and runs the command in the buffer. Returns false when position 0
// selects nothing.
bool Dispatch() {
  const char sub = UartRxBuffer[2];
  switch (UartRxBuffer[0]) {
    case '.':
      RequestUiDescription();
      StartSampleClock();
      return true;
    case 'a':
      if (sub == 's')
        AcquisitionSettingsCommand();
      else if (sub == 't')
        SingleShotRearmCommand();
      return true;
    case 'm': MeterModeCommand(sub); return true;
    case 'o':
      VoltmeterStopCommand();
      ApplyPendingAcquisitionSettings();
      return true;
    case 'p':
      if (sub == 's')
        GeneratorSetupCommand(TIM2);
      else if (sub == 'q')
        GeneratorSetupCommand(TIM17);
      else
        GeneratorOutputCommand(sub);
      return true;
    case 'v':
      if (sub == 'r')
        VoltmeterStartCommand();
      else
        VoltmeterAverageCommand();
      return true;
    default: return false;
  }
}

}  // namespace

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

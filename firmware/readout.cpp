#include "readout.hpp"

#include <cstdio>

#include "fixed_format.hpp"
#include "line.hpp"
#include "transmit.hpp"
#include "type_defines.hpp"

char TxBufferComands[64];

namespace {

void SendNamedValue(int _cnt) {
  if (_cnt < 0) return;
  if (_cnt > static_cast<int>(sizeof TxBufferComands) - 1) _cnt = sizeof TxBufferComands - 1;
  BeginMessage();
  WaitTxEmpty();
  for (std::uint16_t i = 0; i < _cnt; ++i) TxWriteThenWait(static_cast<std::uint8_t>(TxBufferComands[i]));
  EndMessage();
}

}  // namespace

// Clear-channel messages of the disabled scope channels (scope mode only),
// then the five named values. Each value is read when its message is
// formatted. The voltages go through our own formatter (see fixed_format.hpp),
// which holds any float.
void TransmittPeriodicData() {
  char number[kFixedTextSize];
  if (ADC_Settings._volmeterEnabled == 0) ClearFreeChannels();
  SendNamedValue(std::snprintf(TxBufferComands, sizeof TxBufferComands, "$$Vmeasured_frequency:%u;",
                               static_cast<unsigned>(myFreq.freq)));
  g0lab_format_fixed(number, sizeof number, ADC_Settings._voltmeterData[0], 4);
  SendNamedValue(std::snprintf(TxBufferComands, sizeof TxBufferComands, "$$Vva:%s;", number));
  g0lab_format_fixed(number, sizeof number, ADC_Settings._voltmeterData[1], 4);
  SendNamedValue(std::snprintf(TxBufferComands, sizeof TxBufferComands, "$$Vvb:%s;", number));
  g0lab_format_fixed(number, sizeof number, ADC_Settings._voltmeterData[2], 4);
  SendNamedValue(std::snprintf(TxBufferComands, sizeof TxBufferComands, "$$Vvc:%s;", number));
  SendNamedValue(std::snprintf(TxBufferComands, sizeof TxBufferComands, "$$Vpulse_width:%u;",
                               static_cast<unsigned>(myFreq.pulsewidth)));
}

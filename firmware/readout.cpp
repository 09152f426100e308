#include "readout.hpp"

#include "line.hpp"
#include "text_writer.hpp"
#include "transmit.hpp"
#include "type_defines.hpp"

namespace {

// Each named value is built in the sender's own buffer: the capture handler
// and the voltmeter's handler both send them, and the first preempts the
// second between its messages.
constexpr std::uint32_t kNamedValueSize = 64;

void SendNamedValue(const char* text, int length) {
  if (length > static_cast<int>(kNamedValueSize) - 1) length = kNamedValueSize - 1;
  BeginMessage();
  WaitTxEmpty();
  for (int i = 0; i < length; ++i) TxWriteThenWait(static_cast<std::uint8_t>(text[i]));
  EndMessage();
}

void SendUnsignedValue(const char* name, std::uint32_t value) {
  char text[kNamedValueSize];
  TextWriter w{text, sizeof text};
  w.Put("$$V");
  w.Put(name);
  w.Put(':');
  w.PutUnsigned(value);
  w.Put(';');
  SendNamedValue(text, w.Finish());
}

void SendVoltsValue(const char* name, std::uint16_t code) {
  char text[kNamedValueSize];
  TextWriter w{text, sizeof text};
  w.Put("$$V");
  w.Put(name);
  w.Put(':');
  w.PutVolts(code, 4);
  w.Put(';');
  SendNamedValue(text, w.Finish());
}

}  // namespace

// Clear-channel messages of the disabled scope channels (scope mode only),
// then the five named values. Each value is read when its message is
// formatted; the voltages are the last reading's averaged codes, printed as
// volts with four decimals.
void TransmittPeriodicData() {
  if (ADC_Settings._volmeterEnabled == 0) ClearFreeChannels();
  SendUnsignedValue("measured_frequency", myFreq.freq);
  SendVoltsValue("va", ADC_Settings._voltmeterData[0]);
  SendVoltsValue("vb", ADC_Settings._voltmeterData[1]);
  SendVoltsValue("vc", ADC_Settings._voltmeterData[2]);
  SendUnsignedValue("pulse_width", myFreq.pulsewidth);
}

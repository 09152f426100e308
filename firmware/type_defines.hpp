// The instrument's shared records and enums, and the globals every module
// reads. The records keep their field order and widths: the bench reads
// them by symbol name and field offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/stm32g030.hpp"
#include "instrument_limits.hpp"

enum retValue_TypeDef : std::uint8_t { ERROR = 0, OK = 1 };

// ---------------------------------------------------------------- host link
enum uartStatus_TypeDef : std::uint8_t { USART_BUSY = 0, USART_FREE = 1 };
enum uartTxType_TypeDef : std::uint8_t { USART_DATA = 0, USART_STRING = 1 };

struct uart_TypeDef {
  std::uint32_t _baudRate;
  std::uint8_t _uartDataPart;
  uartStatus_TypeDef _status;
  DMA_Channel_TypeDef* _pUsartDmaChannel;
  USART_TypeDef* _usartInstance;
  uartTxType_TypeDef _txType;
};

// ---------------------------------------------------------------- acquisition
enum ADC_TriggerType_TypeDef : std::uint8_t {
  ADC_TRIGGER_NORMAL = 0,
  ADC_TRIGGER_SINGLE = 1,
  ADC_TRIGGER_AUTOTRIGGER = 2,
};

enum ADC_TriggerEdge_TypeDef : std::uint8_t {
  ADC_TRIGGER_EDGE_RISING = 0,
  ADC_TRIGGER_EDGE_FALLING = 1,
  ADC_TRIGGER_EDGE_AUTOTRIGGER = 2,
};

struct ADC_Samplig_settigns_HandleTypedef {
  ADC_TriggerType_TypeDef _triggerSelection;
  ADC_TriggerEdge_TypeDef _triggerEdge;
  std::uint16_t _triggerPosition;
  std::uint8_t _ch1_enabled;
  std::uint8_t _ch2_enabled;
  std::uint8_t _ch3_enabled;
  std::uint8_t _chCnt;
  float VDD;
  std::uint8_t _volmeterEnabled;
  std::uint16_t _volmeterAverage;
  // The last reading: the averaged converter code of va, vb, vc (volts =
  // code x 3.3 / 4095).
  std::uint16_t _voltmeterData[3];
};

// The bench reads these records by symbol and field offset on the chip's image
// and natively alike: every build lays them out as the chip does.
static_assert(offsetof(ADC_Samplig_settigns_HandleTypedef, _triggerPosition) == 2 &&
              offsetof(ADC_Samplig_settigns_HandleTypedef, _chCnt) == 7 &&
              offsetof(ADC_Samplig_settigns_HandleTypedef, VDD) == 8 &&
              offsetof(ADC_Samplig_settigns_HandleTypedef, _volmeterEnabled) == 12 &&
              offsetof(ADC_Samplig_settigns_HandleTypedef, _volmeterAverage) == 14 &&
              offsetof(ADC_Samplig_settigns_HandleTypedef, _voltmeterData) == 16 &&
              sizeof(ADC_Samplig_settigns_HandleTypedef) == 24);

// ---------------------------------------------------------------- meter, generator
struct frequencyMeasure_HandleTypedef {
  std::uint32_t timeStamp;
  std::uint32_t timeStampLast;
  std::uint32_t freq;
  std::uint8_t edgeIndex;
  std::uint32_t timeStampPulseWidthLast;
  std::uint32_t timeStampPulseWidth;
  std::uint32_t pulsewidth;
  // Which time stamps come from a real edge since the last (re)start: a value
  // is computed only from two real edges, never from a stamp left at zero.
  std::uint8_t _stampsValid;
  // How TIM2 captures: every edge (the pairing of rising and falling edges
  // known or not yet), or every eighth rising edge at rates the per-edge
  // interrupts cannot follow. Zero, the power-up and restart value, is every
  // edge with the pairing not yet known.
  std::uint8_t _captureMode;
  // Periods since timeStampLast: the frequency is computed once the periods
  // add up to a minimum time, so fast signals do not cost a division each.
  std::uint8_t _spanPeriods;
};

struct pwmGenerator_HandleTypedef {
  std::uint32_t pwmFrequency;
  std::uint32_t pwmDutyCycle;
};

// ---------------------------------------------------------------- constants
inline constexpr std::uint32_t kSampleBufferSize = 3073;

// The globals the bench reads by name in the target image (tests, the
// emulator's checks): kept as named objects in the link-time optimised image,
// which would otherwise fold or drop those it can see through.
#define G0LAB_READ_BY_NAME __attribute__((used))

// ---------------------------------------------------------------- globals
extern std::uint16_t ADC_Channel_1[kSampleBufferSize];
extern ADC_Samplig_settigns_HandleTypedef ADC_Settings;
extern uart_TypeDef huart2;
extern frequencyMeasure_HandleTypedef myFreq;
extern pwmGenerator_HandleTypedef pwm;

extern char UartRxBuffer[kRxBufferSize];
extern std::uint32_t uartRxChar_cnt;

extern std::uint8_t trigger;
extern std::uint32_t PRETIGGER_SAMPLES_CNT;
extern std::uint32_t pretrigger_endIndex;

extern std::uint8_t _sync_field[70];
extern int sync_cnt;
extern std::uint8_t hearbeat_field[4];

// "$$Q" and the document, packed (terminalQmlPacked bytes; expanded they are
// terminalQmlStored bytes, the UI description without its padding and final
// zero byte). Byte b >= 128 stands for the pair terminalQmlPairs[b - 128].
extern const std::uint8_t terminalQml[];
extern const std::uint32_t terminalQmlPacked;
extern const std::uint32_t terminalQmlStored;
extern const std::uint8_t terminalQmlPairs[][2];
inline constexpr std::uint8_t kFirstPairCode = 128;
inline constexpr unsigned kPairDepth = 12;  // the packer keeps every expansion within this

// Samples per sequence as every division uses it: a settings command never
// leaves the count at 0 (it keeps channel 1 then), and this guard keeps every
// divisor non-zero whatever the record holds.
inline std::uint32_t SequenceLength() {
  const std::uint32_t n = ADC_Settings._chCnt;
  return n == 0 ? 1u : n;
}

static_assert(offsetof(frequencyMeasure_HandleTypedef, freq) == 8 &&
              offsetof(frequencyMeasure_HandleTypedef, pulsewidth) == 24 &&
              offsetof(pwmGenerator_HandleTypedef, pwmDutyCycle) == 4);

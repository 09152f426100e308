// The records every part of the device program shares (declared in
// type_defines.hpp): the sample buffer, the acquisition settings, the host
// link's record, the meter's and generator 1's records. They are defined
// here, below every module that uses them, so that sharing data makes no
// module depend on another.
#include "type_defines.hpp"

G0LAB_READ_BY_NAME std::uint16_t ADC_Channel_1[kSampleBufferSize];
G0LAB_READ_BY_NAME ADC_Samplig_settigns_HandleTypedef ADC_Settings;
G0LAB_READ_BY_NAME uart_TypeDef huart2;
G0LAB_READ_BY_NAME frequencyMeasure_HandleTypedef myFreq;
G0LAB_READ_BY_NAME pwmGenerator_HandleTypedef pwm;

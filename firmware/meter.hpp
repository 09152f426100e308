// Frequency and pulse-width meter on TIM2 channel 1.
#pragma once

#include "type_defines.hpp"

void freqMeasure_init(frequencyMeasure_HandleTypedef* freq);

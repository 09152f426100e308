// Frequency and pulse-width meter on TIM2 channel 1.
#pragma once

#include "type_defines.hpp"

void freqMeasure_init(frequencyMeasure_HandleTypedef* freq);

// The captures stopped or the counter was set while TIM2 is the meter (the
// generator 1 commands act on TIM2 in either mode): the next values start
// from new edges, and rising and falling edges are paired again.
void RestartMeterPairing();

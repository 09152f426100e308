// DMA1 channel 1: conversion results into the sample buffer, circular.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

retValue_TypeDef InitDMA_ADC(std::uint16_t* _pMemAdd, std::uint32_t _cndtr);

// Clears channel 1's transfer-complete, half-transfer and error flags, each by
// its own bit: on this chip a clear through the global flag (CGIF) while the
// channel runs can lose a transfer error and the channel's disable.
void ClearDmaFlags();

// DMA1 channel 1: conversion results into the sample buffer, circular.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

retValue_TypeDef InitDMA_ADC(std::uint16_t* _pMemAdd, std::uint32_t _cndtr);

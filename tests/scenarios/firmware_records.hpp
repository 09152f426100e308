// Offsets of the firmware's shared records, taken from the records
// themselves: the bench reads them by symbol name and field offset on both
// devices, whose layouts agree (firmware/type_defines.hpp checks that every
// build lays them out alike).
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/type_defines.hpp"

namespace g0lab::testing::field {

using Settings = ADC_Samplig_settigns_HandleTypedef;
inline constexpr std::uint32_t kTriggerSelection = offsetof(Settings, _triggerSelection);
inline constexpr std::uint32_t kTriggerEdge = offsetof(Settings, _triggerEdge);
inline constexpr std::uint32_t kTriggerPosition = offsetof(Settings, _triggerPosition);
inline constexpr std::uint32_t kCh1Enabled = offsetof(Settings, _ch1_enabled);
inline constexpr std::uint32_t kCh2Enabled = offsetof(Settings, _ch2_enabled);
inline constexpr std::uint32_t kCh3Enabled = offsetof(Settings, _ch3_enabled);
inline constexpr std::uint32_t kChCnt = offsetof(Settings, _chCnt);
inline constexpr std::uint32_t kVdd = offsetof(Settings, VDD);
inline constexpr std::uint32_t kVolmeterEnabled = offsetof(Settings, _volmeterEnabled);
inline constexpr std::uint32_t kVolmeterAverage = offsetof(Settings, _volmeterAverage);

inline constexpr std::uint32_t kFreq = offsetof(frequencyMeasure_HandleTypedef, freq);
inline constexpr std::uint32_t kPulseWidth = offsetof(frequencyMeasure_HandleTypedef, pulsewidth);

inline constexpr std::uint32_t kPwmFrequency = offsetof(pwmGenerator_HandleTypedef, pwmFrequency);
inline constexpr std::uint32_t kPwmDutyCycle = offsetof(pwmGenerator_HandleTypedef, pwmDutyCycle);

}  // namespace g0lab::testing::field

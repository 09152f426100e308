// The converter model's own tables: which bits of each register are fields
// (the rest is reserved), the encodings of the timing fields, and how a
// configuration is read. For sim/adc.cpp and sim/adc_conversion.cpp only.
#pragma once

#include <array>
#include <cstdint>

#include "sim/adc.hpp"

namespace g0lab::sim::adc_fields {

inline constexpr std::uint32_t kIsrFields = Adc::kAdrdy | Adc::kEosmp | Adc::kEoc | Adc::kEos |
                                            Adc::kOvr | Adc::kAwd1 | Adc::kAwd2 | Adc::kAwd3 |
                                            Adc::kEocal | Adc::kCcrdy;
inline constexpr std::uint32_t kCrFields =
    Adc::kAden | Adc::kAddis | Adc::kAdstart | Adc::kAdstp | Adc::kAdvregen | Adc::kAdcal;
inline constexpr std::uint32_t kCfgr1Fields = 0x7CE1FDFFu;
inline constexpr std::uint32_t kCfgr2Fields = 0xE00003FDu;
inline constexpr std::uint32_t kSmprFields = 0x07FFFF77u;
inline constexpr std::uint32_t kTrFields = 0x0FFF0FFFu;    // LT 11:0, HT 27:16
inline constexpr std::uint32_t kTrReset = 0x0FFF0000u;     // HT at full scale: nothing is outside
inline constexpr std::uint32_t kChannelFields = 0x7FFFFu;  // CHSEL0..18, AWDxCH0..18
inline constexpr std::uint32_t kCalfactFields = 0x7Fu;
inline constexpr std::uint32_t kCcrFields = 0x01FC0000u;
static_assert(kCrFields == 0x90000017u);

inline constexpr std::uint32_t kResMask = 3u << Adc::kResShift;
inline constexpr std::uint32_t kCkmodeMask = 3u << Adc::kCkmodeShift;

// Sampling time per SMPx encoding and conversion time per RES, in half ADC
// clock cycles (1.5 ... 160.5 and 12.5 / 10.5 / 8.5 / 6.5 cycles).
inline constexpr std::array<std::uint64_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
inline constexpr std::array<std::uint64_t, 4> kConversionHalfCycles{25, 21, 17, 13};
inline constexpr std::array<unsigned, 4> kResolutionBits{12, 10, 8, 6};
// CCR.PRESC dividers of the asynchronous clock; encodings 1100..1111 are reserved.
inline constexpr std::array<std::uint64_t, 12> kPrescDividers{1,  2,  4,  6,  8,   10,
                                                              12, 16, 32, 64, 128, 256};

inline std::uint32_t presc_field(std::uint32_t ccr) { return (ccr >> Adc::kPrescShift) & 0xFu; }
inline std::uint32_t res_field(std::uint32_t cfgr1) { return (cfgr1 >> Adc::kResShift) & 3u; }
inline std::uint32_t exten_field(std::uint32_t cfgr1) { return (cfgr1 >> Adc::kExtenShift) & 3u; }

// The SMPx code `channel` samples for.
inline std::uint32_t sampling_code(std::uint32_t smpr, int channel) {
  const bool smp2 = (smpr >> (Adc::kSmpselShift + static_cast<unsigned>(channel))) & 1u;
  return (smpr >> (smp2 ? Adc::kSmp2Shift : 0u)) & 7u;
}

// What the model does not implement, or null.
inline const char* unsupported(std::uint32_t cfgr1, std::uint32_t cfgr2) {
  if (cfgr1 & Adc::kCont) return "continuous mode (CONT = 1)";
  if (cfgr1 & Adc::kDiscen) return "discontinuous mode (DISCEN = 1)";
  if (cfgr1 & Adc::kChselrmod) return "the fully configurable sequencer (CHSELRMOD = 1)";
  if (cfgr2 & Adc::kOvse) return "oversampling (OVSE = 1)";
  if (exten_field(cfgr1) == 2u) return "falling-edge hardware triggers (EXTEN = 10)";
  return nullptr;
}

}  // namespace g0lab::sim::adc_fields

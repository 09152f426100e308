// The converter model's own tables: which bits of each register are fields
// (the rest is reserved), the encodings of the timing fields, and how a
// configuration is read. For sim/adc.cpp and sim/adc_conversion.cpp only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/adc.hpp"

namespace g0lab::sim::adc_fields {

inline constexpr std::uint32_t kIsrFields = Adc::kAdrdy | Adc::kEosmp | Adc::kEoc | Adc::kEos |
                                            Adc::kOvr | Adc::kAwd1 | Adc::kAwd2 | Adc::kAwd3 |
                                            Adc::kEocal | Adc::kCcrdy;
inline constexpr std::uint32_t kCrFields =
    Adc::kAden | Adc::kAddis | Adc::kAdstart | Adc::kAdstp | Adc::kAdvregen | Adc::kAdcal;
inline constexpr std::uint32_t kCfgr1Fields =
    Adc::kDmaen | Adc::kDmacfg | Adc::kScandir | Adc::kRes.mask() | Adc::kAlign |
    Adc::kExtsel.mask() | Adc::kExten.mask() | Adc::kOvrmod | Adc::kCont | Adc::kWait |
    Adc::kAutoff | Adc::kDiscen | Adc::kChselrmod | Adc::kAwd1sgl | Adc::kAwd1en |
    Adc::kAwd1ch.mask();
inline constexpr std::uint32_t kCfgr2Fields = Adc::kOvse | Adc::kOvsr.mask() | Adc::kOvss.mask() |
                                              Adc::kTovs | Adc::kLftrig | Adc::kCkmode.mask();
inline constexpr std::uint32_t kSmprFields =
    Adc::kSmp1.mask() | Adc::kSmp2.mask() | Adc::kSmpsel.mask();
inline constexpr std::uint32_t kTrFields = Adc::kLt.mask() | Adc::kHt.mask();
// HT at full scale: nothing is outside.
inline constexpr std::uint32_t kTrReset = Adc::kHt.mask();
inline constexpr std::uint32_t kCcrFields =
    Adc::kPresc.mask() | Adc::kVrefen | Adc::kTsen | Adc::kVbaten;

// Sampling time per SMPx encoding and conversion time per RES, in half ADC
// clock cycles (1.5 ... 160.5 and 12.5 / 10.5 / 8.5 / 6.5 cycles).
inline constexpr std::array<std::uint64_t, 8> kSamplingHalfCycles{3, 7, 15, 25, 39, 79, 159, 321};
inline constexpr std::array<std::uint64_t, 4> kConversionHalfCycles{25, 21, 17, 13};
inline constexpr std::array<unsigned, 4> kResolutionBits{12, 10, 8, 6};
// The codes 0 and 1 (1.5 and 3.5 cycles) are the ones the first conversion of
// a sequence samples one cycle longer for (the chip's erratum).
inline constexpr std::uint32_t kLongestErratumCode = 1;
// CCR.PRESC dividers of the asynchronous clock; encodings 1100..1111 are reserved.
inline constexpr std::array<std::uint64_t, 12> kPrescDividers{1,  2,  4,  6,  8,   10,
                                                              12, 16, 32, 64, 128, 256};

// A table's entry for a resolution.
template <class T, std::size_t N>
constexpr T of_resolution(const std::array<T, N>& table, Adc::Resolution r) {
  return table[static_cast<std::size_t>(r)];
}

// The SMPx code `channel` samples for.
inline std::uint32_t sampling_code(std::uint32_t smpr, int channel) {
  return (smpr & Adc::smpsel(channel)) ? Adc::kSmp2.of(smpr) : Adc::kSmp1.of(smpr);
}

// What the model does not implement, or null.
inline const char* unsupported(std::uint32_t cfgr1, std::uint32_t cfgr2) {
  if (cfgr1 & Adc::kCont) return "continuous mode (CONT = 1)";
  if (cfgr1 & Adc::kDiscen) return "discontinuous mode (DISCEN = 1)";
  if (cfgr1 & Adc::kChselrmod) return "the fully configurable sequencer (CHSELRMOD = 1)";
  if (cfgr2 & Adc::kOvse) return "oversampling (OVSE = 1)";
  if (Adc::kExten.of(cfgr1) == Adc::TriggerEdge::Falling)
    return "falling-edge hardware triggers (EXTEN = 10)";
  return nullptr;
}

}  // namespace g0lab::sim::adc_fields

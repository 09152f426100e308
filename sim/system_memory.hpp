// The part of the chip's system memory the firmware reads: the factory
// calibration word with the converter codes measured in production, 12 bits
// at VDDA = 3.0 V. Read-only: a write is a fault of the firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class CalibrationValues final : public RegisterMapped<CalibrationValues> {
 public:
  // The word's offset in the block (it sits at board_map::kCalibration).
  static constexpr std::uint32_t kTsVrefint = 0x00;
  static constexpr Field<> kTsCal1{0, 16}, kVrefintCal{16, 16};

  // The codes this chip's factory measured: the internal reference's and the
  // temperature sensor's at 30 degrees C (0.76 V typical), both at 3.0 V.
  static std::uint16_t vrefint_cal();
  static std::uint16_t ts_cal1();

  explicit CalibrationValues(std::function<void(const std::string&)> fault);

  std::string_view name() const override { return "system memory (calibration values)"; }

 private:
  static RegisterFile<CalibrationValues>::Table register_table();
  bool read_only(const RegisterWrite& w);

  std::function<void(const std::string&)> fault_;
};

}  // namespace g0lab::sim

/*
 * Presents one read-only word whose reset value packs two converter codes, the temperature
 * sensor's in the low half and the reference's in the high half; a write is reported through the
 * fault callback and dropped.
 */
#include "sim/system_memory.hpp"

#include "sim/analog.hpp"
#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {
constexpr double kTemperatureSensorAt30C = 0.76;  // volts, typical
}  // namespace

std::uint16_t CalibrationValues::vrefint_cal() {
  return AnalogInputs::code_of(AnalogInputs::kVrefint, AnalogInputs::kCalibrationVdda);
}

// 0.76 V measured against 3.0 V is about 1037 on the 12-bit scale of 4095.
std::uint16_t CalibrationValues::ts_cal1() {
  return AnalogInputs::code_of(kTemperatureSensorAt30C, AnalogInputs::kCalibrationVdda);
}

RegisterFile<CalibrationValues>::Table CalibrationValues::register_table() {
  // Cannot be constexpr: the reset value calls vrefint_cal() and ts_cal1(), which are ordinary
  // functions.
  static const Register<CalibrationValues> kTable[] = {
      {.offset = kTsVrefint,
       .name = "TS_CAL1/VREFINT_CAL",
       .reset = kVrefintCal.bits(vrefint_cal()) | kTsCal1.bits(ts_cal1()),
       .guard = &CalibrationValues::read_only},
  };
  return kTable;
}

CalibrationValues::CalibrationValues(std::function<void(const std::string&)> fault)
    : RegisterMapped(register_table(), Unlisted::ReadsZero), fault_(std::move(fault)) {}

bool CalibrationValues::read_only(const RegisterWrite& w) {
  fault_("write of " + hex32(board_map::kCalibration.at(w.offset)) +
         ": the calibration values in system memory are read-only");
  // Refuses the write, so the codes survive even if the fault callback returns.
  return false;
}

}  // namespace g0lab::sim

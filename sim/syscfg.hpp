// The system configuration block: on this package it decides whether the pads
// named PA11 and PA12 carry PA9 and PA10 (the serial port's pins).
#pragma once

#include <cstdint>

#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class Syscfg : public RegisterMapped<Syscfg> {
 public:
  static constexpr std::uint32_t kCfgr1 = 0x00;
  static constexpr std::uint32_t kPa11Rmp = 1u << 3, kPa12Rmp = 1u << 4;

  Syscfg();

  std::string_view name() const override { return "SYSCFG"; }

  // The PA11 pad operates as PA9, the PA12 pad as PA10.
  bool pa11_remapped() const { return (regs_[kCfgr1] & kPa11Rmp) != 0; }
  bool pa12_remapped() const { return (regs_[kCfgr1] & kPa12Rmp) != 0; }

 private:
  static RegisterFile<Syscfg>::Table register_table();
};

}  // namespace g0lab::sim

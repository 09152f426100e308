// The system configuration block: on this package it decides whether the pads
// named PA11 and PA12 carry PA9 and PA10 (the serial port's pins).
#pragma once

#include <array>
#include <cstdint>

#include "sim/peripheral.hpp"

namespace g0lab::sim {

class Syscfg : public Peripheral {
 public:
  static constexpr std::uint32_t kSize = 0x400;
  static constexpr std::uint32_t kCfgr1 = 0x00;
  static constexpr std::uint32_t kPa11Rmp = 1u << 3, kPa12Rmp = 1u << 4;

  Syscfg() { reset(); }

  std::string_view name() const override { return "SYSCFG"; }
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  std::uint32_t peek(std::uint32_t offset) override {
    return offset < kSize ? regs_[offset / 4] : 0;
  }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset < kSize) regs_[offset / 4] = value;
  }
  // CFGR1 resets to 0: MEM_MODE 00 (boot from main flash), no remap.
  void reset() override { regs_.fill(0); }

  // The PA11 pad operates as PA9, the PA12 pad as PA10.
  bool pa11_remapped() const { return (regs_[kCfgr1 / 4] & kPa11Rmp) != 0; }
  bool pa12_remapped() const { return (regs_[kCfgr1 / 4] & kPa12Rmp) != 0; }

 private:
  std::array<std::uint32_t, kSize / 4> regs_{};
};

}  // namespace g0lab::sim

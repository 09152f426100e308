// An address range with no peripheral behind it that reads as zero and
// ignores writes: what a block the chip does not have may look like (one of
// the two behaviours of TIM2's range on the G030 the simulated chip offers;
// the reference manual marks the range reserved and does not say).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sim/peripheral.hpp"

namespace g0lab::sim {

class ReservedRange final : public Peripheral {
 public:
  explicit ReservedRange(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t) override { return 0; }
  void write(std::uint32_t, std::uint32_t) override {}
  void reset() override {}

 private:
  std::string name_;
};

}  // namespace g0lab::sim

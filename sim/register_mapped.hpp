// A peripheral model whose every access goes through its register table:
// the bus's read, write and peek are the table's, and a reset puts every
// register back to its reset value. A model overrides what does more
// (catching up with time before an access, telling listeners, resetting
// state kept outside the registers).
#pragma once

#include <cstdint>
#include <utility>

#include "sim/peripheral.hpp"
#include "sim/registers.hpp"

namespace g0lab::sim {

template <class Model>
class RegisterMapped : public Peripheral {
 public:
  std::uint32_t read(std::uint32_t offset) override { return regs_.read(model(), offset); }
  void write(std::uint32_t offset, std::uint32_t value) override {
    regs_.write(model(), offset, value);
  }
  std::uint32_t peek(std::uint32_t offset) override { return regs_.peek(model(), offset); }
  void reset() override { regs_.reset(); }

  // Where a write to a reserved bit of one of its registers is reported.
  void set_fault_reporter(typename RegisterFile<Model>::FaultReporter report) {
    regs_.set_fault_reporter(name(), std::move(report));
  }

 protected:
  RegisterMapped(typename RegisterFile<Model>::Table table, Unlisted unlisted,
                 void (Model::*update_interrupt)() = nullptr)
      : regs_(table, unlisted, update_interrupt) {}

  RegisterFile<Model> regs_;

 private:
  Model& model() { return static_cast<Model&>(*this); }
};

}  // namespace g0lab::sim

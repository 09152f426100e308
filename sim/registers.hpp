// A peripheral's registers declared as data: each model lists its registers
// once, in a table of Register entries (offset, name, reset value, which bits
// a write stores, clears or leaves alone, what a read clears, and the hooks
// for the side effects), and a RegisterFile does every access from that
// table. A model's read and write are then a lookup plus its hooks.
//
// The bit kinds follow the reference manual's access types: rw (writable),
// rc_w1 (clear_on_1: writing 1 clears, 0 does nothing), rc_w0 (clear_on_0:
// writing 0 clears, 1 does nothing), and flags a read acknowledges
// (clear_on_read: reading the data register clears its "data ready" flag).
// Bits in none of the masks are read-only: software cannot change them.
// Bits the register has no field for are `reserved`: they read as their reset
// value (0 for all but a few), and a write that gives one another value is a
// fault of the firmware, reported through the file's fault reporter (the
// manual: reserved bits must be kept at their reset value).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fault.hpp"

namespace g0lab::sim {

// What a write hands to a model's hooks.
struct RegisterWrite {
  std::uint32_t offset;   // the register written
  std::string_view name;  // its name in the table ("CNDTR", not "CNDTR3")
  unsigned copy;          // which one of a repeated register (a DMA channel, from 0), else 0
  std::uint32_t old;      // its value before the write
  std::uint32_t value;    // the value software wrote
};

// The clear masks act on the register itself unless `clears_in` names another.
inline constexpr std::uint32_t kThisRegister = 0xFFFFFFFF;
// Every bit: a register that is plain storage.
inline constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

// A field of a register wider than one bit: `width` bits from bit `pos` (the
// manual's NAME[pos + width - 1:pos]). Its values are of type `Value`: an
// enum class of the field's encodings where the manual gives them names, else
// a number. A model declares each field it reads once, next to its register
// table, and builds the table's masks from the same declarations; one-bit
// flags stay plain masks.
template <class Value = std::uint32_t>
struct Field {
  unsigned pos;
  unsigned width;

  constexpr std::uint32_t mask() const {
    return (width >= 32 ? kAllBits : (1u << width) - 1u) << pos;
  }
  // The field's value in the register value `reg`.
  constexpr Value of(std::uint32_t reg) const { return static_cast<Value>((reg & mask()) >> pos); }
  // The register bits that give the field `value` (every other bit 0).
  constexpr std::uint32_t bits(Value value) const {
    return (static_cast<std::uint32_t>(value) << pos) & mask();
  }
  // `reg` with the field set to `value`.
  constexpr std::uint32_t with(std::uint32_t reg, Value value) const {
    return (reg & ~mask()) | bits(value);
  }
};

// A field the manual splits in two: its low bits at one place, its top bits
// at another (a timer's SMCR SMS[3] at bit 16, above SMS[2:0] at 2:0).
template <class Value = std::uint32_t>
struct SplitField {
  Field<> low;
  Field<> high;

  constexpr std::uint32_t mask() const { return low.mask() | high.mask(); }
  constexpr Value of(std::uint32_t reg) const {
    return static_cast<Value>(low.of(reg) | (high.of(reg) << low.width));
  }
  constexpr std::uint32_t bits(Value value) const {
    const auto v = static_cast<std::uint32_t>(value);
    return low.bits(v) | high.bits(v >> low.width);
  }
};

template <class Model>
struct Register {
  std::uint32_t offset;
  std::string_view name;
  std::uint32_t reset = 0;
  // Bits a write sets to the value written (rw).
  std::uint32_t writable = 0;
  // Bits with no field (see the top of this file). Never writable.
  std::uint32_t reserved = 0;
  // Bits a 1 written clears (rc_w1), bits a 0 written clears (rc_w0), bits a
  // read of this register clears, in the register `clears_in` (this one
  // unless named).
  std::uint32_t clear_on_1 = 0;
  std::uint32_t clear_on_0 = 0;
  std::uint32_t clear_on_read = 0;
  std::uint32_t clears_in = kThisRegister;
  // Reads as 0 (a command or key register).
  bool write_only = false;
  // The model's interrupt line depends on it: after each write to it the
  // model re-evaluates the line (as it does after any read that cleared
  // flags).
  bool interrupt = false;
  // Others follow its value (pin routing, an output waveform, the clock
  // checks): write() says so, and the model tells them when it sees fit.
  bool observed = false;
  // Absent in this variant of the peripheral (an offset with no register).
  bool absent = false;
  // `copies` registers of this kind at offset, offset + stride, ... (a DMA
  // channel's CCR); the hooks get the copy's number.
  unsigned copies = 1;
  std::uint32_t stride = 0;

  // Hooks, each optional, in the order they run.
  // A read's value when the register is not plain storage (CNT, IDR).
  std::uint32_t (Model::*value)(unsigned copy) const = nullptr;
  // After a read (and after clear_on_read took effect).
  void (Model::*was_read)(unsigned copy) = nullptr;
  // Before a write is stored: false where the chip ignores the write (the
  // hook reports why); also where a fault of the firmware is reported before
  // anything changes.
  bool (Model::*guard)(const RegisterWrite&) = nullptr;
  // Narrows `writable` by the state the model is in (fields writable only
  // while a unit is off).
  std::uint32_t (Model::*writable_now)() const = nullptr;
  // After the write is stored and the clear masks took effect: the side
  // effects (a command bit starts a conversion, a byte starts to shift out).
  void (Model::*written)(const RegisterWrite&) = nullptr;
};

// What an offset no register of the table occupies does.
enum class Unlisted {
  ReadsZero,  // reads 0, writes are ignored
  Storage,    // keeps what is written (blocks whose reserved words the model leaves as storage)
};

template <class Model>
class RegisterFile {
 public:
  using Table = std::span<const Register<Model>>;
  using FaultReporter = std::function<void(const std::string&)>;

  // `update_interrupt` re-evaluates the model's interrupt line (see
  // Register::interrupt).
  RegisterFile(Table table, Unlisted unlisted, void (Model::*update_interrupt)() = nullptr)
      : table_(table), unlisted_(unlisted), update_interrupt_(update_interrupt) {
    std::size_t words = 0;
    for (const Register<Model>& r : table_) {
      const std::size_t last = (r.offset + (r.copies - 1) * r.stride) / 4;
      if (last + 1 > words) words = last + 1;
    }
    slot_.assign(words, Slot{});
    values_.assign(words, 0);
    for (const Register<Model>& r : table_) {
      if (r.absent) continue;
      const bool plain = !r.write_only && !r.value && !r.clear_on_read && !r.was_read;
      for (unsigned c = 0; c < r.copies; ++c)
        slot_[(r.offset + c * r.stride) / 4] = Slot{&r, plain};
    }
    reset();
  }

  // Where a write to a reserved bit is reported, under the name of the
  // peripheral (without one, nothing is reported).
  void set_fault_reporter(std::string_view peripheral, FaultReporter report) {
    peripheral_ = peripheral;
    report_ = std::move(report);
  }

  // Every register back to its reset value (unlisted storage to 0).
  void reset() {
    std::fill(values_.begin(), values_.end(), 0u);
    for (const Register<Model>& r : table_) {
      for (unsigned c = 0; c < r.copies; ++c) values_[(r.offset + c * r.stride) / 4] = r.reset;
    }
  }

  // The register at `offset`, or null where there is none.
  const Register<Model>* find(std::uint32_t offset) const {
    const std::size_t word = offset / 4;
    return word < slot_.size() ? slot_[word].reg : nullptr;
  }

  // The stored value, for the model's own use (no hooks, no side effects).
  std::uint32_t& operator[](std::uint32_t offset) { return values_[offset / 4]; }
  std::uint32_t operator[](std::uint32_t offset) const { return values_[offset / 4]; }

  // What software reads: the value, then the read's side effects.
  std::uint32_t read(Model& model, std::uint32_t offset) {
    const std::size_t word = offset / 4;
    if (word >= slot_.size() || slot_[word].reg == nullptr) return unlisted(offset);
    // Most reads (status polls) are of plain storage.
    if (slot_[word].plain_read) return values_[word];
    return read(model, *slot_[word].reg, offset);
  }
  // The same, for the register `r` at `offset`, found already.
  std::uint32_t read(Model& model, const Register<Model>& r, std::uint32_t offset) {
    const unsigned copy = copy_of(r, offset);
    const std::uint32_t v = value(model, r, copy, offset);
    if (r.clear_on_read) {
      std::uint32_t& flags = (*this)[target(r, offset)];
      if (flags & r.clear_on_read) {
        flags &= ~r.clear_on_read;
        if (update_interrupt_) (model.*update_interrupt_)();
      }
    }
    if (r.was_read) (model.*r.was_read)(copy);
    return v;
  }

  // What a read would return, without its side effects.
  std::uint32_t peek(const Model& model, std::uint32_t offset) const {
    const Register<Model>* r = find(offset);
    return r ? value(model, *r, copy_of(*r, offset), offset) : unlisted(offset);
  }

  // A write by software. True when the register is `observed` and the write
  // was not ignored.
  bool write(Model& model, std::uint32_t offset, std::uint32_t value) {
    const Register<Model>* r = find(offset);
    if (r == nullptr) {
      if (unlisted_ == Unlisted::Storage) {
        storage(offset) = value;
      } else if (value != 0 && report_) {
        // A word of the block with no register: every bit of it is reserved.
        report_(peripheral_ + ": the write of " + hex32(value) + " to offset " + hex32(offset) +
                ", where the block has no register (reserved: must be kept at 0)");
      }
      return false;
    }
    return write(model, *r, offset, value);
  }
  // The same, for the register `r` at `offset`, found already.
  bool write(Model& model, const Register<Model>& r, std::uint32_t offset, std::uint32_t value) {
    std::uint32_t& stored = (*this)[offset];
    const RegisterWrite w{offset, r.name, copy_of(r, offset), stored, value};
    if (const std::uint32_t changed = (value ^ r.reset) & r.reserved)
      reserved_written(r, w, changed);
    if (r.guard && !(model.*r.guard)(w)) return false;
    std::uint32_t writable = r.writable;
    if (r.writable_now) writable &= (model.*r.writable_now)();
    stored = (stored & ~writable) | (value & writable);
    if (r.clear_on_0) (*this)[target(r, offset)] &= value | ~r.clear_on_0;
    if (r.clear_on_1) (*this)[target(r, offset)] &= ~(value & r.clear_on_1);
    if (r.written) (model.*r.written)(w);
    if (r.interrupt && update_interrupt_) (model.*update_interrupt_)();
    return r.observed;
  }

 private:
  // What sits at one word of the block.
  struct Slot {
    const Register<Model>* reg = nullptr;  // null: no register
    bool plain_read = false;               // a read is the stored value, without side effects
  };

  void reserved_written(const Register<Model>& r, const RegisterWrite& w,
                        std::uint32_t bits) const {
    if (!report_) return;
    std::string name = peripheral_ + " " + std::string(r.name);
    if (r.copies > 1)
      name += " (" + std::to_string(w.copy + 1) + " of " + std::to_string(r.copies) + ")";
    report_(name + ": the write of " + hex32(w.value) + " changes reserved bit(s) " + hex32(bits) +
            ", which must be kept at their reset value (" + hex32(r.reset & r.reserved) + ")");
  }

  static unsigned copy_of(const Register<Model>& r, std::uint32_t offset) {
    return r.copies > 1 ? (offset - r.offset) / r.stride : 0;
  }
  static std::uint32_t target(const Register<Model>& r, std::uint32_t offset) {
    return r.clears_in == kThisRegister ? offset : r.clears_in;
  }
  std::uint32_t value(const Model& model, const Register<Model>& r, unsigned copy,
                      std::uint32_t offset) const {
    if (r.write_only) return 0;
    if (r.value) return (model.*r.value)(copy);
    return (*this)[offset];
  }
  std::uint32_t unlisted(std::uint32_t offset) const {
    if (unlisted_ != Unlisted::Storage || offset / 4 >= values_.size()) return 0;
    return values_[offset / 4];
  }
  std::uint32_t& storage(std::uint32_t offset) {
    if (offset / 4 >= values_.size()) {
      values_.resize(offset / 4 + 1, 0);
      slot_.resize(offset / 4 + 1, Slot{});
    }
    return values_[offset / 4];
  }

  Table table_;
  Unlisted unlisted_;
  void (Model::*update_interrupt_)();
  std::string peripheral_;
  FaultReporter report_;
  std::vector<Slot> slot_;             // per word of the block
  std::vector<std::uint32_t> values_;  // per word of the block: the stored value
};

}  // namespace g0lab::sim

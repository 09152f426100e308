#include "sim/nvic.hpp"

#include <bit>

namespace g0lab::sim {

RegisterFile<Nvic>::Table Nvic::register_table() {
  // Two priority bits per line: the top two of its byte. SHPR2 holds
  // SVCall's byte in its top byte, SHPR3 PendSV's and SysTick's in its top two.
  static constexpr std::uint32_t kImplementedPriorityBits =
      kPriority.mask() * 0x01010101u;  // the four bytes of an IPR
  static constexpr std::uint32_t kShpr2Writable = ipr_byte(3).bits(kPriority.mask());
  static constexpr std::uint32_t kShpr3Writable =
      kShpr2Writable | ipr_byte(2).bits(kPriority.mask());
  static constexpr Register<Nvic> kTable[] = {
      {.offset = kIser,
       .name = "ISER",
       .value = &Nvic::enabled_bits,
       .written = &Nvic::iser_written},
      {.offset = kIcer,
       .name = "ICER",
       .value = &Nvic::enabled_bits,
       .written = &Nvic::icer_written},
      {.offset = kIspr,
       .name = "ISPR",
       .value = &Nvic::pending_bits,
       .written = &Nvic::ispr_written},
      {.offset = kIcpr,
       .name = "ICPR",
       .value = &Nvic::pending_bits,
       .written = &Nvic::icpr_written},
      {.offset = kIpr0,
       .name = "IPR",
       .writable = kImplementedPriorityBits,
       .copies = kLines / 4,
       .stride = 4,
       .written = &Nvic::ipr_written},
      {.offset = kCpuid, .name = "CPUID", .reset = 0x410CC601},  // Cortex-M0+ r0p1
      {.offset = kIcsr, .name = "ICSR", .value = &Nvic::icsr},
      {.offset = kVtor, .name = "VTOR", .writable = kTbloff.mask()},
      {.offset = kAircr, .name = "AIRCR", .reset = 0xFA050000},
      {.offset = kShpr2, .name = "SHPR2", .writable = kShpr2Writable},
      {.offset = kShpr3, .name = "SHPR3", .writable = kShpr3Writable},
  };
  return kTable;
}

Nvic::Nvic() : RegisterMapped(register_table(), Unlisted::ReadsZero) {}

void Nvic::reset() {
  enabled_ = pending_ = level_ = active_ = 0;
  priority_.fill(0);
  regs_.reset();
}

std::uint32_t Nvic::icsr(unsigned) const {
  // VECTACTIVE: the highest active line's exception number.
  const int highest = 31 - std::countl_zero(active_);
  std::uint32_t v =
      active_ ? kVectactive.bits(kFirstLineException + static_cast<std::uint32_t>(highest)) : 0;
  if (pending_ & enabled_) v |= kIcsrIsrpending;
  return v;
}

void Nvic::ipr_written(const RegisterWrite& w) {
  const std::uint32_t word = regs_[w.offset];
  for (int b = 0; b < 4; ++b) {
    const int line = 4 * static_cast<int>(w.copy) + b;
    priority_[static_cast<unsigned>(line)] = static_cast<std::uint8_t>(ipr_byte(line).of(word));
  }
}

void Nvic::icpr_written(const RegisterWrite& w) {
  // A level still asserted pends again at once.
  pending_ = (pending_ & ~w.value) | (level_ & ~active_ & w.value);
}

void Nvic::set_level(int line, bool high) {
  const std::uint32_t bit = 1u << line;
  const bool rising = high && !(level_ & bit);
  level_ = high ? (level_ | bit) : (level_ & ~bit);
  // The pending state is latched: it stays until the line is taken or cleared,
  // even if the peripheral drops the level first. A new assertion pends even
  // while the line's handler runs; an assertion held through the handler pends
  // again when it returns (leave()).
  if (high && (rising || !(active_ & bit))) pending_ |= bit;
}

int Nvic::execution_priority() const {
  int best = kThreadPriority;
  for (std::uint32_t lines = active_; lines != 0; lines &= lines - 1) {
    const int l = std::countr_zero(lines);
    if (priority_byte(l) < best) best = priority_byte(l);
  }
  return best;
}

int Nvic::next_to_take(int execution_priority) const {
  // Lines are walked lowest number first, so a tie keeps the lower line.
  int best_line = -1;
  int best_priority = execution_priority;
  for (std::uint32_t lines = candidates(); lines != 0; lines &= lines - 1) {
    const int l = std::countr_zero(lines);
    if (priority_byte(l) < best_priority) {
      best_priority = priority_byte(l);
      best_line = l;
    }
  }
  return best_line;
}

void Nvic::enter(int line) {
  const std::uint32_t bit = 1u << line;
  pending_ &= ~bit;
  active_ |= bit;
}

void Nvic::leave(int line) {
  const std::uint32_t bit = 1u << line;
  active_ &= ~bit;
  if (level_ & bit) pending_ |= bit;
}

}  // namespace g0lab::sim

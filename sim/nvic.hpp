// The Cortex-M0+ interrupt controller and the few system-control registers the
// runners need, in the core's system control space (board_map::kNvic).
//
// Peripheral interrupt lines are levels: a model calls set_level() whenever its
// flag-and-enable changes. The pending state is latched from the level; when a
// handler returns with its line still asserted, the line pends again.
// Two priority bits per line (the top two of its byte); a lower value is more
// urgent, and only a strictly more urgent line preempts.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board_map.hpp"
#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class Nvic : public RegisterMapped<Nvic> {
 public:
  // The emulator still names the block by these; they are the board map's.
  static constexpr std::uint32_t kBase = board_map::kNvic.base;
  static constexpr std::uint32_t kSize = board_map::kNvic.size;
  static constexpr int kLines = 32;
  static constexpr int kThreadPriority = 256;  // execution priority with nothing active

  // Register offsets in the system control space: the NVIC's set/clear pairs
  // and priority registers (line n's byte is byte n % 4 of IPR n / 4), then
  // the SCB's.
  static constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280,
                                 kIpr0 = 0x400;
  static constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C,
                                 kShpr2 = 0xD1C, kShpr3 = 0xD20;
  static constexpr std::uint32_t kIcsrIsrpending = 1u << 22;
  // ICSR VECTACTIVE: the active exception's number; line n's is 16 + n.
  static constexpr Field<> kVectactive{0, 9};
  static constexpr std::uint32_t kFirstLineException = 16;
  // A line's priority byte is byte n % 4 of IPR n / 4; the chip keeps its
  // top two bits, the priority 0..3.
  static constexpr std::uint32_t ipr(int line) {
    return kIpr0 + 4u * static_cast<std::uint32_t>(line / 4);
  }
  static constexpr Field<> ipr_byte(int line) { return {8u * static_cast<unsigned>(line % 4), 8}; }
  static constexpr Field<> kPriority{6, 2};
  // VTOR TBLOFF: the vector table's address, in steps of 128 bytes.
  static constexpr Field<> kTbloff{7, 25};

  Nvic();

  std::string_view name() const override { return "NVIC"; }
  void reset() override;

  void set_level(int line, bool high);
  bool level(int line) const { return (level_ >> line) & 1u; }
  bool enabled(int line) const { return (enabled_ >> line) & 1u; }
  bool pending(int line) const { return (pending_ >> line) & 1u; }
  bool active(int line) const { return (active_ >> line) & 1u; }
  std::uint8_t priority_byte(int line) const { return priority_[static_cast<unsigned>(line)]; }
  // The line's priority, 0 (the most urgent) to 3.
  std::uint32_t priority(int line) const { return kPriority.of(priority_byte(line)); }

  // Execution priority: the priority of the most urgent active line, or
  // kThreadPriority. (Priority values here are the stored bytes, 0..0xC0.)
  int execution_priority() const;
  // The line the core takes next: enabled, pending, most urgent, beating the
  // current execution priority; ties go to the lower line number. -1 if none.
  // With nothing pending (the common case after an access) that is one test.
  int next_to_take() const { return candidates() ? next_to_take(execution_priority()) : -1; }
  int next_to_take(int execution_priority) const;
  // Exception entry: the line becomes active and stops pending.
  void enter(int line);
  // Exception return: the line stops being active; a level still high pends again.
  void leave(int line);

  std::uint32_t vtor() const { return regs_[kVtor]; }

 private:
  static RegisterFile<Nvic>::Table register_table();
  // Lines enabled, pending and not active: what could be taken.
  std::uint32_t candidates() const { return pending_ & enabled_ & ~active_; }
  std::uint32_t enabled_bits(unsigned) const { return enabled_; }
  std::uint32_t pending_bits(unsigned) const { return pending_; }
  std::uint32_t icsr(unsigned) const;
  void iser_written(const RegisterWrite& w) { enabled_ |= w.value; }
  void icer_written(const RegisterWrite& w) { enabled_ &= ~w.value; }
  void ispr_written(const RegisterWrite& w) { pending_ |= w.value; }
  void icpr_written(const RegisterWrite& w);
  void ipr_written(const RegisterWrite& w);

  // The lines' state, which the set/clear register pairs show.
  std::uint32_t enabled_ = 0;
  std::uint32_t pending_ = 0;
  std::uint32_t level_ = 0;
  std::uint32_t active_ = 0;
  // The lines' priority bytes as the IPR registers hold them, one a line:
  // the interrupt controller looks at them after every access.
  std::array<std::uint8_t, kLines> priority_{};
};

}  // namespace g0lab::sim

// What each ARMv6-M instruction costs on the Cortex-M0+, in core cycles, with
// memory of zero wait states, and what the emulated core must know of it to
// charge the rest at run time (the flash's wait states, a conditional
// branch taken or not, an access to the single-cycle I/O port).
//
// The figures are Arm's timing table for the Cortex-M0+:
//   1      MOV, ADD/SUB/ADC/SBC/RSB, CMP/CMN, the logical and shift
//          operations, ADR, ADD/SUB SP, extends, reverses, CPSID/CPSIE,
//          NOP/YIELD/SEV, and MULS (the STM32G0's core has the single-cycle
//          multiplier, not the 32-cycle one)
//   2      LDR/STR of every form (1 on the single-cycle I/O port), MOV PC
//          and ADD PC, B, BX, BLX, WFI/WFE
//   1 + N  LDM/STM/PUSH/POP of N registers
//   3 + N  POP with PC in the list; N counts every register of the list,
//          PC among them (one source says so outright; the Cortex-M0's
//          4 + N is one cycle more, as its other branches are)
//   1 / 2  B<cond> not taken / taken
//   3      BL, DMB/DSB/ISB, MRS/MSR
// For MRS and MSR the sources disagree, 3 or 4: 3 is the Cortex-M0+ table's
// figure as quoted from Arm's manual; 4 is the Cortex-M0's and comes from a
// simulator's backlog note. The firmware uses neither (PRIMASK changes by
// CPSID/CPSIE).
// SVC, BKPT and UDF end the run as faults of the core model; they are
// given 1.
#pragma once

#include <cstdint>

namespace g0lab::emu::armv6m {

struct InstructionTiming {
  std::uint8_t cycles = 1;  // at zero wait states, a conditional branch not taken
  std::uint8_t bytes = 2;
  // A load or store that may reach a register of the chip (every form but
  // SP- and PC-relative, which reach the stack and the literal pool), and
  // how many words it moves.
  bool may_reach_registers = false;
  std::uint8_t words = 0;
  // A load from the literal pool (PC-relative): a data read from wherever
  // the code runs from (flash, with its wait states).
  bool literal_load = false;
  // B<cond>: taken costs one cycle more and goes to `branch_target`.
  bool conditional_branch = false;
  std::uint32_t branch_target = 0;
};

constexpr bool is_wide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

// The instruction at `address` whose halfwords are `first` and `second`
// (`second` matters only for a 32-bit instruction).
constexpr InstructionTiming timing_of(std::uint32_t address, std::uint16_t first,
                                      std::uint16_t second) {
  InstructionTiming t;
  if (is_wide(first)) {
    t.bytes = 4;
    const bool bl = (first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000;
    const bool barrier = first == 0xF3BF && (second & 0xFF00) == 0x8F00;
    const bool msr = (first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800;
    const bool mrs = first == 0xF3EF && (second & 0xF000) == 0x8000;
    t.cycles = bl || barrier || msr || mrs ? 3 : 1;
    return t;
  }
  const auto list_size = [](std::uint16_t hw) {
    return static_cast<std::uint8_t>(__builtin_popcount(hw & 0x1FFu));
  };
  const std::uint16_t top5 = first >> 11;
  if ((first & 0xFC00) == 0x4400) {  // ADD, CMP, MOV with high registers; BX, BLX
    const unsigned op = (first >> 8) & 3u;
    const unsigned rd = ((first >> 4) & 8u) | (first & 7u);
    if (op == 3 || ((op == 0 || op == 2) && rd == 15)) t.cycles = 2;
  } else if (top5 == 0x09) {  // LDR Rt, [PC, #imm]
    t.cycles = 2;
    t.literal_load = true;
  } else if ((first & 0xF000) == 0x5000 || top5 == 0x0C || top5 == 0x0D || top5 == 0x0E ||
             top5 == 0x0F || top5 == 0x10 || top5 == 0x11) {  // register and immediate offsets
    t.cycles = 2;
    t.may_reach_registers = true;
    t.words = 1;
  } else if ((first & 0xFE00) == 0xB400) {  // PUSH
    t.cycles = static_cast<std::uint8_t>(1 + list_size(first));
  } else if ((first & 0xFE00) == 0xBC00) {  // POP, with PC when bit 8 is set
    t.cycles = static_cast<std::uint8_t>(((first & 0x100u) ? 3 : 1) + list_size(first));
  } else if (top5 == 0x18 || top5 == 0x19) {  // STM, LDM
    const std::uint8_t n = list_size(first & 0xFFu);
    t.cycles = static_cast<std::uint8_t>(1 + n);
    t.may_reach_registers = true;
    t.words = n;
  } else if ((first & 0xF000) == 0xD000 && ((first >> 8) & 0xFu) < 0xE) {  // B<cond>
    t.conditional_branch = true;
    // The offset is a signed 8-bit count of halfwords.
    const std::int32_t imm8 =
        static_cast<std::int32_t>(first & 0xFFu) - ((first & 0x80u) ? 256 : 0);
    t.branch_target = address + 4 + static_cast<std::uint32_t>(imm8 * 2);
  } else if (top5 == 0x12 || top5 == 0x13 || first == 0xBF20 || first == 0xBF30 || top5 == 0x1C) {
    t.cycles = 2;  // STR/LDR SP-relative, WFE and WFI, B
  }
  return t;
}

}  // namespace g0lab::emu::armv6m

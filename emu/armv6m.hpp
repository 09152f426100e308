// Facts of the ARMv6-M architecture (the Cortex-M0+) that the emulated core's
// exception model and block decoding rely on.
#pragma once

#include <bit>
#include <cstdint>

#include "sim/nvic.hpp"

namespace g0lab::emu::armv6m {

// The exception number of interrupt line 0 (the interrupt controller's
// VECTACTIVE counts the same way): line n's vector is entry 16 + n of the
// vector table, and IPSR holds 16 + n while its handler runs.
inline constexpr int kFirstLineException = static_cast<int>(sim::Nvic::kFirstLineException);
constexpr std::uint32_t exception_of_line(int line) {
  return static_cast<std::uint32_t>(kFirstLineException + line);
}
// HardFault is exception 3, at a fixed priority above every interrupt line;
// among the active exceptions it is kept as the "line" 3 - 16.
inline constexpr std::uint32_t kHardFaultException = 3;
inline constexpr int kHardFaultLine = static_cast<int>(kHardFaultException) - kFirstLineException;

// EXC_RETURN, the value exception entry puts in LR: back to thread mode on
// the main stack, or back to a handler. A branch to 0xFFFFFFxx returns.
inline constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9, kExcReturnHandler = 0xFFFFFFF1;
inline constexpr std::uint32_t kExcReturnPage = 0xFFFFFF00;

// XPSR: the Thumb bit; in a stacked XPSR, bit 9 says the entry aligned the
// stack down by 4; the condition flags N Z C V; IPSR, the active
// exception's number.
inline constexpr std::uint32_t kXpsrThumb = 1u << 24, kXpsrRealigned = 1u << 9;
inline constexpr std::uint32_t kApsrN = 1u << 31, kApsrZ = 1u << 30, kApsrC = 1u << 29,
                               kApsrV = 1u << 28;
inline constexpr std::uint32_t kApsrFlags = kApsrN | kApsrZ | kApsrC | kApsrV;
inline constexpr std::uint32_t kIpsrMask = 0x3F;
// CONTROL.SPSEL: thread mode runs on the process stack. PRIMASK.PM: masked.
inline constexpr std::uint32_t kControlSpsel = 1u << 1;
inline constexpr std::uint32_t kPrimaskPm = 1u << 0;

// The exception frame on the stack, 8-byte aligned: r0, r1, r2, r3, r12, lr
// at the first six words, then the return address and XPSR.
inline constexpr std::uint32_t kFrameStackedRegisters = 6;
inline constexpr std::uint32_t kFrameReturnAddress = 24, kFrameXpsr = 28, kFrameBytes = 32;
inline constexpr std::uint32_t kFrameAlignment = 8, kRealignment = 4;

// Instruction encodings: WFI, and B to itself (the loop of a handler that
// never returns).
inline constexpr std::uint16_t kWfi = 0xBF30, kBranchToSelf = 0xE7FE;
// The first halfword of a 32-bit Thumb instruction (its top five bits are
// 0b11101, 0b11110 or 0b11111).
constexpr bool is_32bit_first_half(std::uint16_t hw) { return (hw >> 11) >= 0x1D; }
// A 16-bit instruction that writes memory: STR, STRH, STRB with a register
// offset (0101 000, 001, 010), STR, STRB, STRH with an immediate offset
// (0110 0, 0111 0, 1000 0), STR SP-relative (1001 0), PUSH (1011 010) and
// STM (1100 0). No 32-bit instruction of ARMv6-M (BL, MSR, MRS, the
// barriers) writes memory.
constexpr bool is_store(std::uint16_t hw) {
  const std::uint16_t top5 = hw & 0xF800;
  return (hw >= 0x5000 && hw < 0x5600) || top5 == 0x6000 || top5 == 0x7000 || top5 == 0x8000 ||
         top5 == 0x9000 || (hw & 0xFE00) == 0xB400 || top5 == 0xC000;
}

// How far an instruction, given by its first halfword, may move SP: at most
// `down` bytes lower or `up` bytes higher, or anywhere (`any`). PUSH and POP
// (1011 x10x) move it by four bytes a register of the list and LR or PC
// (bit 8); SUB and ADD SP by an immediate (1011 0000) by the immediate
// times four; ADD and MOV with SP as the high destination register (0100
// 0100, 0100 0110, the destination D:Rd) and MSR (1111 0011 1000 xxxx,
// which the first halfword of some BLs also matches: the answer errs on the
// safe side) anywhere. No other ARMv6-M instruction writes SP.
struct SpMove {
  std::uint32_t down = 0, up = 0;
  bool any = false;
  bool operator==(const SpMove&) const = default;
};
constexpr SpMove sp_move(std::uint16_t hw) {
  const std::uint32_t listed = 4u * static_cast<std::uint32_t>(std::popcount(hw & 0x1FFu));
  const std::uint32_t imm = 4u * (hw & 0x7Fu);
  if ((hw & 0xFE00) == 0xB400) return {.down = listed};
  if ((hw & 0xFE00) == 0xBC00) return {.up = listed};
  if ((hw & 0xFF80) == 0xB080) return {.down = imm};
  if ((hw & 0xFF80) == 0xB000) return {.up = imm};
  const bool high_to_sp = (hw & 0xFD00) == 0x4400 && (((hw >> 4) & 8u) | (hw & 7u)) == 13;
  if (high_to_sp || (hw & 0xFFF0) == 0xF380) return {.any = true};
  return {};
}

}  // namespace g0lab::emu::armv6m

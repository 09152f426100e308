// The probe's accesses and the HardFault handler that lets a bus error in
// them return past them. Target only.
//
// Each probe sets r2 = 1 ("answered") before its one load or store; the
// handler, finding the stacked return address at that instruction, clears
// the stacked r2 and resumes at the next instruction. Both accesses are
// 16-bit instructions, and a bus error on this core is precise: the stacked
// return address is the faulting instruction, which has not completed.
// (The compiler hands inline assembly over in the old divided syntax on this
// core; each block asks for the unified one it is written in.)
#include <cstdint>

#include "chip/bus_probe.hpp"
#include "chip/handlers.hpp"

extern "C" __attribute__((naked, noinline)) std::uint32_t g0lab_probe_read32(std::uint32_t,
                                                                             std::uint32_t*) {
  __asm__ volatile(
      ".syntax unified\n"
      "movs r2, #1\n"
      ".global g0lab_probe_load\n"
      "g0lab_probe_load:\n"
      "ldr r3, [r0]\n"
      "cmp r2, #0\n"
      "beq 1f\n"
      "str r3, [r1]\n"
      "1:\n"
      "movs r0, r2\n"
      "bx lr\n");
}

extern "C" __attribute__((naked, noinline)) std::uint32_t g0lab_probe_write32(std::uint32_t,
                                                                              std::uint32_t) {
  __asm__ volatile(
      ".syntax unified\n"
      "movs r2, #1\n"
      ".global g0lab_probe_store\n"
      "g0lab_probe_store:\n"
      "str r1, [r0]\n"
      "movs r0, r2\n"
      "bx lr\n");
}

// The frame is on the stack the interrupted code used (EXC_RETURN bit 2):
// r0 at +0, r2 at +8, the return address at +24.
extern "C" __attribute__((naked, noinline)) void HardFault_Handler() {
  __asm__ volatile(
      ".syntax unified\n"
      "movs r0, #4\n"
      "mov r1, lr\n"
      "tst r0, r1\n"
      "bne 1f\n"
      "mrs r0, msp\n"
      "b 2f\n"
      "1:\n"
      "mrs r0, psp\n"
      "2:\n"
      "ldr r1, [r0, #24]\n"
      "ldr r2, =g0lab_probe_load\n"
      "cmp r1, r2\n"
      "beq 3f\n"
      "ldr r2, =g0lab_probe_store\n"
      "cmp r1, r2\n"
      "beq 3f\n"
      "ldr r0, =HardFault_Loop\n"
      "bx r0\n"
      "3:\n"
      "adds r1, r1, #2\n"
      "str r1, [r0, #24]\n"
      "movs r1, #0\n"
      "str r1, [r0, #8]\n"
      "bx lr\n"
      ".ltorg\n");
}

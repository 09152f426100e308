// A tiny image for the emulator's own tests (not the firmware). The test sets
// a scenario number in the test block at 0x40000000; main runs that scenario
// and records what happened (handler entries and exits, thread marks, probe
// values) in RAM, where the test reads it by symbol.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "test_block.hpp"

namespace {

namespace block = g0lab::emu_test_block;
struct TestBlock {
  volatile std::uint32_t scenario;
  volatile std::uint32_t level;
  volatile std::uint32_t mark;
  volatile std::uint32_t flag;
  volatile std::uint32_t arg;
};
static_assert(offsetof(TestBlock, scenario) == block::kScenario &&
              offsetof(TestBlock, level) == block::kLevel &&
              offsetof(TestBlock, mark) == block::kMark &&
              offsetof(TestBlock, flag) == block::kFlag && offsetof(TestBlock, arg) == block::kArg);
TestBlock* const kTest = reinterpret_cast<TestBlock*>(block::kBase);
volatile std::uint32_t* const kIser = reinterpret_cast<volatile std::uint32_t*>(0xE000E100);
volatile std::uint32_t* const kIspr = reinterpret_cast<volatile std::uint32_t*>(0xE000E200);
volatile std::uint32_t* const kIpr = reinterpret_cast<volatile std::uint32_t*>(0xE000E400);
volatile std::uint32_t* const kFlashAcr = reinterpret_cast<volatile std::uint32_t*>(0x40022000);

// Log codes: 0x100 + line at entry, 0x200 + line at exit, 0x300 + k for thread mark k.
constexpr std::uint32_t kEnter = 0x100, kExit = 0x200, kThread = 0x300;

}  // namespace

extern "C" {
volatile std::uint32_t log_count;
volatile std::uint32_t log_entries[64];
volatile std::uint32_t probe[4];  // handler SP, EXC_RETURN, stacked xPSR, stacked return address
volatile std::uint32_t regs_after[7];  // r0-r3, r12, SP, APSR after the probe returned
volatile std::uint32_t sp_before;
volatile std::uint32_t level_entries;
volatile std::uint32_t initialised = 0x5EED;
volatile std::uint32_t irq_flag;
volatile std::uint32_t counter;
// The emulated device (g0lab-sim --emulate) runs an image that names its
// sample buffer: g0lab-sim's handling of chip faults is tested on this one.
volatile std::uint16_t ADC_Channel_1[4];
volatile std::uint32_t faults_taken;
volatile std::uint32_t fault_frame[3];   // EXC_RETURN, stacked return address, stacked xPSR
volatile std::uint32_t after_faults[2];  // r0 and r1 after the faulting load and store

void pend_probe(std::uint32_t below);
void counted_stretch();
void probe_handler();
void bus_error_accesses();
void fault_handler();
void Reset_Handler();
void Default_Handler();
void Line0_Handler();
void Line1_Handler();
void Line2_Handler();
void Line3_Handler();
extern std::uint32_t __initial_sp[];
}

static void record(std::uint32_t code) {
  const std::uint32_t n = log_count;
  log_entries[n & 63] = code;
  log_count = n + 1;
}
static void pend(std::uint32_t lines) { *kIspr = lines; }

extern "C" void Line0_Handler() {
  record(kEnter + 0);
  if (kTest->scenario == 1) pend(1u << 1);  // more urgent: preempts at once
  if (kTest->scenario == 2) pend(1u << 2);  // same priority: waits
  if (kTest->scenario == 8) pend(1u << 4);  // the probe, nested
  record(kExit + 0);
}
extern "C" void Line1_Handler() {
  record(kEnter + 1);
  record(kExit + 1);
}
extern "C" void Line2_Handler() {
  record(kEnter + 2);
  if (kTest->scenario == 16 || kTest->scenario == 17) {
    kTest->level = 0;
    irq_flag = 1;
  }
  record(kExit + 2);
}
// A level line: the handler drops the level only on its third entry.
extern "C" void Line3_Handler() {
  record(kEnter + 3);
  level_entries = level_entries + 1;
  if (level_entries == 3) kTest->level = 0;
  record(kExit + 3);
}
// Line 6, for the latency scenario: stores its mark at once, then returns.
__asm__(R"(
  .syntax unified
  .thumb
  .text
  .global Line6_Handler
  .thumb_func
Line6_Handler:
  ldr r1, =0x40000008
  movs r2, #0x77
  str r2, [r1]
  bx lr
  .ltorg
)");
extern "C" void Line6_Handler();
extern "C" void Default_Handler() {
  for (;;) __asm__ volatile("");
}

// Between the two marks: 1 + 100 (loop) + 1 (BL) + 1 (BX) + 3 = 106 instructions.
__asm__(R"(
  .syntax unified
  .thumb
  .text
  .global counted_stretch
  .thumb_func
counted_stretch:
  push {r4, lr}
  ldr r2, =0x40000008
  movs r0, #1
  str r0, [r2]
  b 1f
1:
  movs r1, #50
2:
  subs r1, #1
  bne 2b
  bl leaf
  movs r0, #2
  str r0, [r2]
  b 3f
3:
  pop {r4, pc}
  .thumb_func
leaf:
  bx lr
  .ltorg

  .global pend_probe
  .global probe_resume
  .thumb_func
pend_probe:
  push {r4, r5, r6, r7, lr}
  mov r6, sp
  mov r4, sp
  movs r5, #7
  bics r4, r5
  subs r4, #8
  subs r4, r4, r0
  mov sp, r4
  ldr r5, =sp_before
  str r4, [r5]
  ldr r3, =0xE000E200
  movs r2, #16
  ldr r0, =0x11111111
  ldr r1, =0x22222222
  ldr r7, =0xCCCCCCCC
  mov r12, r7
  movs r7, #0
  cmp r7, #0
  str r2, [r3]
  b probe_resume
probe_resume:
  mrs r7, apsr
  ldr r5, =regs_after
  str r0, [r5, #0]
  str r1, [r5, #4]
  str r2, [r5, #8]
  str r3, [r5, #12]
  mov r4, r12
  str r4, [r5, #16]
  mov r4, sp
  str r4, [r5, #20]
  str r7, [r5, #24]
  mov sp, r6
  pop {r4, r5, r6, r7, pc}
  .ltorg

  @ A load and a store to the range that answers with bus errors (at
  @ 0x40000400), each set up so that a completed access would show: the load
  @ would change r0, the store is followed by a load of r1 that the handler
  @ makes skip nothing. The HardFault handler resumes after each.
  .global bus_error_accesses
  .global bus_error_load
  .global bus_error_store
  .thumb_func
bus_error_accesses:
  push {r4, lr}
  ldr r2, =0x40000400
  ldr r0, =0x0A0A0A0A
  ldr r1, =0x0B0B0B0B
bus_error_load:
  ldr r0, [r2]
bus_error_store:
  str r1, [r2, #4]
  ldr r4, =after_faults
  str r0, [r4]
  str r1, [r4, #4]
  pop {r4, pc}
  .ltorg

  @ HardFault: records EXC_RETURN and the frame's return address and xPSR,
  @ counts, and resumes after the faulting 16-bit instruction. In scenario
  @ 33 it makes a bus error of its own first.
  .global fault_handler
  .thumb_func
fault_handler:
  ldr r0, =0x40000000
  ldr r0, [r0]
  cmp r0, #33
  bne 1f
  ldr r0, =0x40000400
  ldr r0, [r0]
1:
  mrs r0, msp
  ldr r1, =fault_frame
  mov r2, lr
  str r2, [r1]
  ldr r2, [r0, #24]
  str r2, [r1, #4]
  ldr r3, [r0, #28]
  str r3, [r1, #8]
  adds r2, r2, #2
  str r2, [r0, #24]
  ldr r1, =faults_taken
  ldr r2, [r1]
  adds r2, r2, #1
  str r2, [r1]
  bx lr
  .ltorg

  .global probe_handler
  .thumb_func
probe_handler:
  mrs r0, msp
  ldr r1, =probe
  str r0, [r1]
  mov r2, lr
  str r2, [r1, #4]
  ldr r2, [r0, #28]
  str r2, [r1, #8]
  ldr r2, [r0, #24]
  str r2, [r1, #12]
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  subs r0, #1
  bx lr
  .ltorg
)");

// Loops of one instruction class each, for the cycle table: r0 = laps,
// r1 = the mark register, r2 / r3 = the marks stored before and after. Each
// loop starts on a flash line (8 bytes); everything a function uses lies
// between its name and its _end, so that it also runs copied into RAM. One
// list makes the loops' code, their declarations and the table: per class
// its name, the set-up before the first mark and the loop's body.
#define G0LAB_CLASS_LOOPS(X)                                                 \
  X(class_nop, "", "nop")                                                    \
  X(class_alu, "movs r4, #0", "adds r4, #1")                                 \
  X(class_muls, "movs r4, #3\n movs r5, #5", "muls r4, r5")                  \
  X(class_ldr_ram, "ldr r6, =scratch", "ldr r4, [r6]")                       \
  X(class_str_ram, "ldr r6, =scratch", "str r4, [r6]")                       \
  X(class_ldr_literal, "", "ldr r4, =0x12345678")                            \
  X(class_ldr_register, "ldr r6, =0x40000010", "ldr r4, [r6]")               \
  X(class_str_register, "ldr r6, =0x40000014", "str r4, [r6]")               \
  X(class_ldr_ioport, "ldr r6, =0x50000000", "ldr r4, [r6]")                 \
  X(class_str_ioport, "ldr r6, =0x50000000", "str r4, [r6]")                 \
  X(class_push_pop, "", "push {r4, r5, r6}\n pop {r4, r5, r6}")              \
  X(class_stm_ldm, "ldr r6, =scratch",                                       \
    "stmia r6!, {r4, r5}\n subs r6, #8\n ldmia r6!, {r4, r5}\n subs r6, #8") \
  X(class_b, "", "b 2f\n2:")                                                 \
  X(class_bl_bx, "", "bl 3f")                                                \
  X(class_pop_pc, "", "bl 4f")                                               \
  X(class_bcond_to_next, "movs r5, #0", "cmp r5, #1\n beq 2f\n2:")           \
  X(class_bcond_taken, "movs r5, #0", "cmp r5, #0\n beq 2f\n nop\n2:")       \
  X(class_bcond_not_taken, "movs r5, #0", "cmp r5, #1\n beq 2f\n nop\n2:")   \
  X(class_barriers, "", "dmb\n dsb\n isb")                                   \
  X(class_mrs_msr, "", "mrs r4, primask\n msr primask, r4")                  \
  X(class_cps, "", "cpsid i\n cpsie i")                                      \
  X(class_three_lines, "", ".rept 10\n nop\n .endr")

// One loop: the set-up, the first mark, the laps, the second mark; then the
// leaf (3) that BL-BX calls and the one (4) that POP PC returns from.
#define G0LAB_CLASS_LOOP_CODE(name, setup, body)                           \
  "  .balign 8\n  .global " #name "\n  .thumb_func\n" #name                \
  ":\n"                                                                    \
  "  push {r4, r5, r6, r7, lr}\n  " setup                                  \
  "\n  str r2, [r1]\n  .balign 8\n"                                        \
  "1:\n  " body                                                            \
  "\n  subs r0, #1\n  bne 1b\n  str r3, [r1]\n"                            \
  "  pop {r4, r5, r6, r7, pc}\n3:\n  bx lr\n4:\n  push {lr}\n  pop {pc}\n" \
  "  .ltorg\n  .balign 8\n  .global " #name "_end\n" #name "_end:\n"
__asm__("  .syntax unified\n  .thumb\n  .text\n" G0LAB_CLASS_LOOPS(G0LAB_CLASS_LOOP_CODE));

#define G0LAB_CLASS_LOOP_DECLARATION(name, setup, body)                            \
  void name(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t); \
  extern char name##_end[];
extern "C" {
volatile std::uint32_t scratch[4];
G0LAB_CLASS_LOOPS(G0LAB_CLASS_LOOP_DECLARATION)
}
using ClassLoop = void (*)(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
struct ClassEntry {
  ClassLoop loop;
  const char* end;
};
#define G0LAB_CLASS_LOOP_ENTRY(name, setup, body) {name, name##_end},
const ClassEntry kClasses[] = {G0LAB_CLASS_LOOPS(G0LAB_CLASS_LOOP_ENTRY)};

// Every class's loop with 4 and with 12 laps, from flash and then copied
// into RAM, with the flash's ACR as the test block's argument says. Marks:
// class << 8 | place << 4 | (0 before, 1 after) | laps << 16.
alignas(8) static std::uint8_t ram_code[256];
static void run_class_table() {
  *kFlashAcr = kTest->arg;
  for (std::uint32_t place = 0; place < 2; ++place) {
    for (std::uint32_t c = 0; c < sizeof kClasses / sizeof kClasses[0]; ++c) {
      const auto from = reinterpret_cast<std::uintptr_t>(kClasses[c].loop) & ~std::uintptr_t{1};
      const auto size = reinterpret_cast<std::uintptr_t>(kClasses[c].end) - from;
      ClassLoop loop = kClasses[c].loop;
      if (place == 1) {
        for (std::uintptr_t i = 0; i < size && i < sizeof ram_code; ++i)
          ram_code[i] = reinterpret_cast<const std::uint8_t*>(from)[i];
        __asm__ volatile("dsb\n isb" ::: "memory");
        loop = reinterpret_cast<ClassLoop>(reinterpret_cast<std::uintptr_t>(ram_code) | 1u);
      }
      for (const std::uint32_t laps : {4u, 12u}) {
        const std::uint32_t code = c << 8 | place << 4 | laps << 16;
        loop(laps, &kTest->mark, code, code | 1u);
      }
    }
  }
}

__attribute__((noinline)) static std::uint32_t deep(std::uint32_t n) {
  volatile std::uint32_t frame[16];
  frame[n & 15] = n;
  if (kTest->scenario == 0) return n;  // never: the test always sets one
  return deep(n + 1) + frame[(n + 1) & 15];
}

// r4 = &counter, r5 = 0, r6 = &irq_flag; `count` stores the new count and
// leaves r0 and r3 to be cleared.
#define count_in_ram(setup, count, teardown)                                                      \
  __asm__ volatile(".syntax unified\n ldr r4, =counter\n movs r5, #0\n ldr r6, =irq_flag\n" setup \
                   "\n1: ldr r3, [r6]\n cmp r3, #0\n bne 2f\n" count                              \
                   "\n movs r0, #0\n b 1b\n2:\n" teardown                                         \
                   "\n b 3f\n .ltorg\n3:\n .syntax divided" ::                                    \
                       : "r0", "r3", "r4", "r5", "r6", "memory", "cc")

static void masked(void (*step)()) {
  __asm__ volatile("cpsid i" ::: "memory");
  step();
  __asm__ volatile("cpsie i" ::: "memory");
}

// Interrupt entry and return: preemption, tail-chaining, PRIMASK, the
// exception frame and EXC_RETURN. False for another scenario.
static bool interrupt_scenario(std::uint32_t scenario) {
  switch (scenario) {
    case 1:  // a more urgent line preempts
    case 2:  // an equal one waits, then tail-chains
      pend(1u << 0);
      record(kThread + 1);
      break;
    case 3:  // PRIMASK defers
      masked([] {
        pend(1u << 0);
        record(kThread + 1);
      });
      record(kThread + 2);
      break;
    case 4:  // several pending at once: by priority, ties by line number
      masked([] { pend((1u << 2) | (1u << 0) | (1u << 3) | (1u << 1)); });
      record(kThread + 1);
      break;
    case 5:  // a level held through the handler pends again
      kTest->level = 1u << 3;
      record(kThread + 1);
      break;
    case 6:
      pend_probe(4);  // SP = 4 mod 8 at entry: realigned
      break;
    case 7: pend_probe(0); break;
    case 8:  // EXC_RETURN of a nested handler
      pend(1u << 0);
      break;
    case 14:  // line 5 has only the default handler
      pend(1u << 5);
      break;
    default: return false;
  }
  return true;
}

// Waits the emulated device passes over or runs: polling, idle, busy.
static bool wait_scenario(std::uint32_t scenario) {
  switch (scenario) {
    case 9:  // a polling wait on hardware
      kTest->mark = 1;
      while (!kTest->flag) {
      }
      kTest->mark = 2;
      break;
    case 16:  // waits in a loop that touches neither registers nor RAM
      kTest->mark = 1;
      while (!irq_flag) {
      }
      kTest->mark = 2;
      break;
    case 17:  // a loop that counts in RAM is busy, not idle
      while (!irq_flag) counter = counter + 1;
      kTest->mark = counter;
      break;
    case 18:  // a slow polling loop: too long between reads for a simple poll
      kTest->mark = 1;
      while (!kTest->flag) __asm__ volatile(".rept 40\n nop\n .endr");
      kTest->mark = 2;
      break;
    default: return false;
  }
  return true;
}

// Loops that count in RAM until the handler of line 2 sets irq_flag, each
// storing the count with one form of store instruction and leaving every
// register as it was at the top of the loop: only RAM tells one lap from the
// next.
static bool count_in_ram_scenario(std::uint32_t scenario) {
  switch (scenario) {
    case 19: count_in_ram("", "ldr r0, [r4]\n adds r0, #1\n str r0, [r4]", ""); break;
    case 20: count_in_ram("", "ldr r0, [r4]\n adds r0, #1\n str r0, [r4, r5]", ""); break;
    case 21: count_in_ram("", "ldrh r0, [r4]\n adds r0, #1\n strh r0, [r4]", ""); break;
    case 22: count_in_ram("", "ldrh r0, [r4]\n adds r0, #1\n strh r0, [r4, r5]", ""); break;
    case 23: count_in_ram("", "ldrb r0, [r4]\n adds r0, #1\n strb r0, [r4]", ""); break;
    case 24: count_in_ram("", "ldrb r0, [r4]\n adds r0, #1\n strb r0, [r4, r5]", ""); break;
    case 25:  // in a stack slot, SP-relative
      count_in_ram("sub sp, #8", "ldr r0, [sp]\n adds r0, #1\n str r0, [sp]", "add sp, #8");
      break;
    case 26:  // in the word below SP, by a push that is dropped again
      count_in_ram(
          "", "sub sp, #4\n ldr r0, [sp]\n add sp, #4\n adds r0, #1\n push {r0}\n add sp, #4", "");
      break;
    case 27:  // by a store-multiple, its write-back undone
      count_in_ram("", "ldr r0, [r4]\n adds r0, #1\n stmia r4!, {r0}\n subs r4, #4", "");
      break;
    default: return false;
  }
  return true;
}

// Instruction timing: a counted stretch, the cycle table, where an event's
// interrupt is taken in a run of loads.
static bool timing_scenario(std::uint32_t scenario) {
  switch (scenario) {
    case 10: counted_stretch(); break;
    case 28: run_class_table(); break;
    case 29:  // a straight run of loads an event interrupts: where is it taken?
      __asm__ volatile(
          ".syntax unified\n ldr r1, =0x40000008\n movs r2, #1\n movs r3, #2\n str r2, [r1]\n"
          " .rept 40\n ldr r4, [sp]\n .endr\n b 1f\n1: str r3, [r1]\n b 2f\n .ltorg\n2:\n"
          " .syntax divided" ::
              : "r1", "r2", "r3", "r4", "memory");
      break;
    case 30:  // the same, the line pended by a store of the run itself
      __asm__ volatile(
          ".syntax unified\n ldr r1, =0x40000008\n movs r2, #1\n movs r3, #2\n"
          " ldr r5, =0xE000E200\n movs r6, #0x40\n str r2, [r1]\n"
          " .rept 5\n ldr r4, [sp]\n .endr\n str r6, [r5]\n"
          " .rept 30\n ldr r4, [sp]\n .endr\n b 1f\n1: str r3, [r1]\n b 2f\n .ltorg\n2:\n"
          " .syntax divided" ::
              : "r1", "r2", "r3", "r4", "r5", "r6", "memory");
      break;
    case 34:  // loads from the single-cycle I/O port that an event interrupts
      __asm__ volatile(
          ".syntax unified\n ldr r1, =0x40000008\n ldr r5, =0x50000000\n movs r2, #1\n"
          " movs r3, #2\n str r2, [r1]\n .rept 6\n ldr r4, [r5, #0x10]\n .endr\n"
          " .rept 30\n ldr r4, [sp]\n .endr\n b 1f\n1: str r3, [r1]\n b 2f\n .ltorg\n2:\n"
          " .syntax divided" ::
              : "r1", "r2", "r3", "r4", "r5", "memory");
      break;
    default: return false;
  }
  return true;
}

// Faults: an instruction ARMv6-M lacks, unmapped and unowned addresses, the
// stack's depth, bus errors and the HardFault they take.
static bool fault_scenario(std::uint32_t scenario) {
  switch (scenario) {
    case 11:  // UDIV r0, r0, r1: not an ARMv6-M instruction
      __asm__ volatile("movs r0, #8\n movs r1, #2\n .inst.w 0xfbb0f0f1" ::: "r0", "r1");
      break;
    case 12:  // nothing is mapped there
      record(*reinterpret_cast<volatile std::uint32_t*>(0x60000000));
      break;
    case 13: record(deep(0)); break;
    case 15:  // inside the peripheral window, but no model owns it
      record(*reinterpret_cast<volatile std::uint32_t*>(0x40010000));
      break;
    case 31: bus_error_accesses(); break;
    case 32:  // PRIMASK does not hold a HardFault back
      masked(bus_error_accesses);
      break;
    case 33: bus_error_accesses(); break;  // the handler faults again: lockup
    default: return false;
  }
  return true;
}

int main() {
  kIpr[0] = 0x80u | (0x00u << 8) | (0x80u << 16) | (0x40u << 24);  // lines 0..3
  kIpr[1] = 0x00u;                                                 // line 4, the probe
  *kIser = 0x7F;                                                   // lines 0..6
  const std::uint32_t scenario = kTest->scenario;
  interrupt_scenario(scenario) || wait_scenario(scenario) || count_in_ram_scenario(scenario) ||
      timing_scenario(scenario) || fault_scenario(scenario);
  kTest->mark = 0xD0;
  for (;;) __asm__ volatile("wfi");
}

extern "C" {
extern std::uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
}

extern "C" void Reset_Handler() {
  const std::uint32_t* src = _sidata;
  for (std::uint32_t* p = _sdata; p < _edata; ++p) *p = *src++;
  for (std::uint32_t* p = _sbss; p < _ebss; ++p) *p = 0;
  main();
  for (;;) __asm__ volatile("");
}

using Vector = void (*)();
extern "C" __attribute__((section(".isr_vector"), used)) const Vector vector_table[48] = {
    reinterpret_cast<Vector>(__initial_sp), Reset_Handler, Default_Handler, fault_handler, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Default_Handler, nullptr, nullptr,
    Default_Handler, Default_Handler,
    // interrupt lines 0..31
    Line0_Handler, Line1_Handler, Line2_Handler, Line3_Handler, probe_handler, Default_Handler,
    Line6_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler};

// A tiny image for the emulator's own tests (not the firmware). The test sets
// a scenario number in the test block at 0x40000000; main runs that scenario
// and records what happened (handler entries and exits, thread marks, probe
// values) in RAM, where the test reads it by symbol.
#include <cstdint>
#include <initializer_list>

namespace {

struct TestBlock {
  volatile std::uint32_t scenario;  // 0x00, read: what to do
  volatile std::uint32_t level;     // 0x04, write: interrupt line levels, one bit a line
  volatile std::uint32_t mark;      // 0x08, write: the test stamps the time
  volatile std::uint32_t flag;      // 0x0C, read: set by an event of the test
  volatile std::uint32_t arg;       // 0x10, read: the scenario's argument
};
TestBlock* const kTest = reinterpret_cast<TestBlock*>(0x40000000);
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
// between its name and its _end, so that it also runs copied into RAM.
__asm__(R"(
  .syntax unified
  .thumb
  .text
  .balign 8
  .global class_nop
  .thumb_func
class_nop:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  nop
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_nop_end
class_nop_end:
  .balign 8
  .global class_alu
  .thumb_func
class_alu:
  push {r4, r5, r6, r7, lr}
  movs r4, #0
  str r2, [r1]
  .balign 8
1:
  adds r4, #1
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_alu_end
class_alu_end:
  .balign 8
  .global class_muls
  .thumb_func
class_muls:
  push {r4, r5, r6, r7, lr}
  movs r4, #3
 movs r5, #5
  str r2, [r1]
  .balign 8
1:
  muls r4, r5
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_muls_end
class_muls_end:
  .balign 8
  .global class_ldr_ram
  .thumb_func
class_ldr_ram:
  push {r4, r5, r6, r7, lr}
  ldr r6, =scratch
  str r2, [r1]
  .balign 8
1:
  ldr r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_ldr_ram_end
class_ldr_ram_end:
  .balign 8
  .global class_str_ram
  .thumb_func
class_str_ram:
  push {r4, r5, r6, r7, lr}
  ldr r6, =scratch
  str r2, [r1]
  .balign 8
1:
  str r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_str_ram_end
class_str_ram_end:
  .balign 8
  .global class_ldr_literal
  .thumb_func
class_ldr_literal:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  ldr r4, =0x12345678
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_ldr_literal_end
class_ldr_literal_end:
  .balign 8
  .global class_ldr_register
  .thumb_func
class_ldr_register:
  push {r4, r5, r6, r7, lr}
  ldr r6, =0x40000010
  str r2, [r1]
  .balign 8
1:
  ldr r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_ldr_register_end
class_ldr_register_end:
  .balign 8
  .global class_str_register
  .thumb_func
class_str_register:
  push {r4, r5, r6, r7, lr}
  ldr r6, =0x40000014
  str r2, [r1]
  .balign 8
1:
  str r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_str_register_end
class_str_register_end:
  .balign 8
  .global class_ldr_ioport
  .thumb_func
class_ldr_ioport:
  push {r4, r5, r6, r7, lr}
  ldr r6, =0x50000000
  str r2, [r1]
  .balign 8
1:
  ldr r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_ldr_ioport_end
class_ldr_ioport_end:
  .balign 8
  .global class_str_ioport
  .thumb_func
class_str_ioport:
  push {r4, r5, r6, r7, lr}
  ldr r6, =0x50000000
  str r2, [r1]
  .balign 8
1:
  str r4, [r6]
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_str_ioport_end
class_str_ioport_end:
  .balign 8
  .global class_push_pop
  .thumb_func
class_push_pop:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  push {r4, r5, r6}
 pop {r4, r5, r6}
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_push_pop_end
class_push_pop_end:
  .balign 8
  .global class_stm_ldm
  .thumb_func
class_stm_ldm:
  push {r4, r5, r6, r7, lr}
  ldr r6, =scratch
  str r2, [r1]
  .balign 8
1:
  stmia r6!, {r4, r5}
 subs r6, #8
 ldmia r6!, {r4, r5}
 subs r6, #8
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_stm_ldm_end
class_stm_ldm_end:
  .balign 8
  .global class_b
  .thumb_func
class_b:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  b 2f
2:
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_b_end
class_b_end:
  .balign 8
  .global class_bl_bx
  .thumb_func
class_bl_bx:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  bl 3f
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_bl_bx_end
class_bl_bx_end:
  .balign 8
  .global class_pop_pc
  .thumb_func
class_pop_pc:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  bl 4f
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_pop_pc_end
class_pop_pc_end:
  .balign 8
  .global class_bcond_to_next
  .thumb_func
class_bcond_to_next:
  push {r4, r5, r6, r7, lr}
  movs r5, #0
  str r2, [r1]
  .balign 8
1:
  cmp r5, #1
 beq 2f
2:
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_bcond_to_next_end
class_bcond_to_next_end:
  .balign 8
  .global class_bcond_taken
  .thumb_func
class_bcond_taken:
  push {r4, r5, r6, r7, lr}
  movs r5, #0
  str r2, [r1]
  .balign 8
1:
  cmp r5, #0
 beq 2f
 nop
2:
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_bcond_taken_end
class_bcond_taken_end:
  .balign 8
  .global class_bcond_not_taken
  .thumb_func
class_bcond_not_taken:
  push {r4, r5, r6, r7, lr}
  movs r5, #0
  str r2, [r1]
  .balign 8
1:
  cmp r5, #1
 beq 2f
 nop
2:
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_bcond_not_taken_end
class_bcond_not_taken_end:
  .balign 8
  .global class_barriers
  .thumb_func
class_barriers:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  dmb
 dsb
 isb
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_barriers_end
class_barriers_end:
  .balign 8
  .global class_mrs_msr
  .thumb_func
class_mrs_msr:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  mrs r4, primask
 msr primask, r4
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_mrs_msr_end
class_mrs_msr_end:
  .balign 8
  .global class_cps
  .thumb_func
class_cps:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  cpsid i
 cpsie i
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_cps_end
class_cps_end:
  .balign 8
  .global class_three_lines
  .thumb_func
class_three_lines:
  push {r4, r5, r6, r7, lr}
  
  str r2, [r1]
  .balign 8
1:
  nop
 nop
 nop
 nop
 nop
 nop
 nop
 nop
 nop
 nop
  subs r0, #1
  bne 1b
  str r3, [r1]
  pop {r4, r5, r6, r7, pc}
3:
  bx lr
4:
  push {lr}
  pop {pc}
  .ltorg
  .balign 8
  .global class_three_lines_end
class_three_lines_end:
)");
extern "C" {
volatile std::uint32_t scratch[4];
void class_nop(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_nop_end[];
void class_alu(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_alu_end[];
void class_muls(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_muls_end[];
void class_ldr_ram(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_ldr_ram_end[];
void class_str_ram(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_str_ram_end[];
void class_ldr_literal(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_ldr_literal_end[];
void class_ldr_register(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_ldr_register_end[];
void class_str_register(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_str_register_end[];
void class_ldr_ioport(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_ldr_ioport_end[];
void class_str_ioport(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_str_ioport_end[];
void class_push_pop(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_push_pop_end[];
void class_stm_ldm(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_stm_ldm_end[];
void class_b(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_b_end[];
void class_bl_bx(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_bl_bx_end[];
void class_pop_pc(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_pop_pc_end[];
void class_bcond_to_next(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_bcond_to_next_end[];
void class_bcond_taken(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_bcond_taken_end[];
void class_bcond_not_taken(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_bcond_not_taken_end[];
void class_barriers(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_barriers_end[];
void class_mrs_msr(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_mrs_msr_end[];
void class_cps(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_cps_end[];
void class_three_lines(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
extern char class_three_lines_end[];
}
using ClassLoop = void (*)(std::uint32_t, volatile std::uint32_t*, std::uint32_t, std::uint32_t);
struct ClassEntry {
  ClassLoop loop;
  const char* end;
};
const ClassEntry kClasses[] = {
    {class_nop, class_nop_end},
    {class_alu, class_alu_end},
    {class_muls, class_muls_end},
    {class_ldr_ram, class_ldr_ram_end},
    {class_str_ram, class_str_ram_end},
    {class_ldr_literal, class_ldr_literal_end},
    {class_ldr_register, class_ldr_register_end},
    {class_str_register, class_str_register_end},
    {class_ldr_ioport, class_ldr_ioport_end},
    {class_str_ioport, class_str_ioport_end},
    {class_push_pop, class_push_pop_end},
    {class_stm_ldm, class_stm_ldm_end},
    {class_b, class_b_end},
    {class_bl_bx, class_bl_bx_end},
    {class_pop_pc, class_pop_pc_end},
    {class_bcond_to_next, class_bcond_to_next_end},
    {class_bcond_taken, class_bcond_taken_end},
    {class_bcond_not_taken, class_bcond_not_taken_end},
    {class_barriers, class_barriers_end},
    {class_mrs_msr, class_mrs_msr_end},
    {class_cps, class_cps_end},
    {class_three_lines, class_three_lines_end},
};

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

int main() {
  kIpr[0] = 0x80u | (0x00u << 8) | (0x80u << 16) | (0x40u << 24);  // lines 0..3
  kIpr[1] = 0x00u;                                                 // line 4, the probe
  *kIser = 0x7F;                                                   // lines 0..6
  switch (kTest->scenario) {
    case 1:  // a more urgent line preempts
    case 2:  // an equal one waits, then tail-chains
      pend(1u << 0);
      record(kThread + 1);
      break;
    case 3:  // PRIMASK defers
      __asm__ volatile("cpsid i" ::: "memory");
      pend(1u << 0);
      record(kThread + 1);
      __asm__ volatile("cpsie i" ::: "memory");
      record(kThread + 2);
      break;
    case 4:  // several pending at once: by priority, ties by line number
      __asm__ volatile("cpsid i" ::: "memory");
      pend((1u << 2) | (1u << 0) | (1u << 3) | (1u << 1));
      __asm__ volatile("cpsie i" ::: "memory");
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
    case 9:  // a polling wait on hardware
      kTest->mark = 1;
      while (!kTest->flag) {
      }
      kTest->mark = 2;
      break;
    case 10: counted_stretch(); break;
    case 11:  // UDIV r0, r0, r1: not an ARMv6-M instruction
      __asm__ volatile("movs r0, #8\n movs r1, #2\n .inst.w 0xfbb0f0f1" ::: "r0", "r1");
      break;
    case 12:  // nothing is mapped there
      record(*reinterpret_cast<volatile std::uint32_t*>(0x60000000));
      break;
    case 13: record(deep(0)); break;
    case 14:  // line 5 has only the default handler
      pend(1u << 5);
      break;
    case 15:  // inside the peripheral window, but no model owns it
      record(*reinterpret_cast<volatile std::uint32_t*>(0x40010000));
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
    // Loops that count in RAM until the handler of line 2 sets irq_flag, each
    // storing the count with one form of store instruction and leaving every
    // register as it was at the top of the loop: only RAM tells one lap from
    // the next.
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
    case 31: bus_error_accesses(); break;
    case 32:  // PRIMASK does not hold a HardFault back
      __asm__ volatile("cpsid i" ::: "memory");
      bus_error_accesses();
      __asm__ volatile("cpsie i" ::: "memory");
      break;
    case 33: bus_error_accesses(); break;  // the handler faults again: lockup
    default: break;
  }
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

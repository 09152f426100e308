// From reset to main, and the handlers that end the program on an unused
// exception or a fault. Target only.
#include <cstdint>

#include "chip/handlers.hpp"

// Symbols of the linker script (chip/g0lab.ld). All of them are word aligned.
extern "C" {
extern const std::uint32_t _sidata[];  // image of the initialised data, in flash
extern std::uint32_t _sdata[];         // initialised data in RAM ...
extern std::uint32_t _edata[];         // ... up to here
extern std::uint32_t _sbss[];          // zero-initialised data ...
extern std::uint32_t _ebss[];          // ... up to here

using InitFunction = void (*)();
extern const InitFunction __preinit_array_start[];
extern const InitFunction __preinit_array_end[];
extern const InitFunction __init_array_start[];
extern const InitFunction __init_array_end[];
}

// The firmware's main, under another name: C++ does not let a program call main.
int firmware_main() __asm__("main");

namespace {

void run_all(const InitFunction* first, const InitFunction* last) {
  for (; first != last; ++first) (*first)();
}

}  // namespace

extern "C" void Reset_Handler() {
  const std::uint32_t* image = _sidata;
  for (std::uint32_t* word = _sdata; word < _edata; ++word) *word = *image++;
  for (std::uint32_t* word = _sbss; word < _ebss; ++word) *word = 0;
  SystemInit();
  // The firmware initialises every global statically; the lists stay empty
  // unless a dynamic initialiser appears.
  run_all(__preinit_array_start, __preinit_array_end);
  run_all(__init_array_start, __init_array_end);
  firmware_main();
  // main never returns; if it did, stop here rather than run off into flash.
  for (;;) {
    __asm__ volatile("");
  }
}

// The clock stays the reset clock until main brings it up. Kept out of line
// so that Reset_Handler calls it, as the reset sequence reads.
extern "C" __attribute__((noinline)) void SystemInit() { __asm__ volatile(""); }

// None of these exceptions is used: entering one is a fault, and only a reset
// leaves it. The empty asm keeps each loop a loop.
extern "C" void NMI_Handler() {
  for (;;) __asm__ volatile("");
}
// A HardFault that the bus probe did not cause (chip/bus_probe.cpp). Kept:
// only that handler's assembly refers to it.
extern "C" __attribute__((used)) void HardFault_Loop() {
  for (;;) __asm__ volatile("nop");
}
extern "C" void SVC_Handler() {
  for (;;) __asm__ volatile("");
}
extern "C" void PendSV_Handler() {
  for (;;) __asm__ volatile("");
}
extern "C" void SysTick_Handler() {
  for (;;) __asm__ volatile("");
}
// Every interrupt line without a handler of its own.
extern "C" void Default_Handler() {
  for (;;) __asm__ volatile("");
}

// picolibc keeps errno in thread-local storage and finds it through
// __aeabi_read_tp, which must return the thread pointer and change no register
// but r0. There is one thread, and its thread-local block is the .tdata/.tbss
// area that Reset_Handler initialises together with .data and .bss, so the
// thread pointer is a link-time constant (__tls_thread_pointer, from the linker
// script) and needs no set-up at run time. Unreferenced, it is discarded.
extern "C" __attribute__((naked)) void* __aeabi_read_tp() {
  __asm__ volatile(
      "ldr r0, =__tls_thread_pointer\n"
      "bx lr\n");
}

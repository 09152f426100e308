// What the native firmware library needs from the bench, and what it offers
// it, for exceptions: the bench asks for the handler of an exception number
// (as the core reads it from the vector table), and the handlers of
// exceptions the firmware does not use report themselves to the bench.
#pragma once

namespace g0lab::chipbus {
// Implemented by the native device: an exception without a handler of its own
// was entered (exception number 16 + n for interrupt line n, 2 for NMI, 3 for
// HardFault, 11 SVCall, 14 PendSV, 15 SysTick; 0 when Default_Handler is
// called directly and the line is not known). On the chip this is an endless
// loop; the bench reports it as a fault of the firmware.
void unhandled_exception(unsigned exception_number);
}  // namespace g0lab::chipbus

// The handler the core would run for `exception_number`, from the same
// mapping as the target's vector table; nullptr for the reserved entries, for
// word 0 (the stack pointer) and word 1 (reset: the bench powers the firmware
// on itself), and for numbers past the table. Interrupt lines without a handler
// of their own get a trampoline each that reports its own exception number.
extern "C" void (*g0lab_native_handler(unsigned exception_number))();

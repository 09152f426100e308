// Whether the chip has TIM2, found out once at start-up. The G030's datasheet
// lists no TIM2 and its reference manual marks the timer's range and RCC bits
// reserved; the G031, the same die, has it. Without it the meter and
// generator 1 are not there: every other instrument works, the meter reports
// 0 and generator 1's commands change nothing.
#pragma once

// Set by ProbeTim2 before any other set-up; read by the meter's and generator
// 1's routines.
extern bool tim2Present;

// Turns TIM2's clock on and sees whether the timer keeps a 32-bit pattern in
// its reload register, through accesses that survive a bus error (the chip
// may answer there with one, or read zero and ignore writes). Without the
// timer the clock bit is turned off again: on this chip it is a reserved bit,
// kept at its reset value.
bool ProbeTim2();

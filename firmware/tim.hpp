// Timers: generic set-up, the reset every timer set-up starts with, the
// prescaler search the sample clock and the generators share, and the sample
// clock's new prescaler and reload.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

retValue_TypeDef InitTIM(TIM_TypeDef* _myTim, std::uint16_t _priority, std::uint32_t _arrValue,
                         std::uint32_t _pscValue);

// A timer's reset: its reset bit set, one no-operation, cleared, two more.
void PulseReset(reg32_t& reset_register, std::uint32_t bit);

// The smallest prescaler i (0..65,534) whose count (64,000,000 div (i + 1))
// div rate is at most 65,504 goes to PSC, that count minus 1 to ARR.
// `rate` must not be 0 (callers decide what a zero rate means).
void ProgramPrescaler(TIM_TypeDef* timer, std::uint32_t rate);

// Writes the sample clock's prescaler and reload with the clock stopped and
// makes them hold from its first tick: the prescaler is preloaded, so an
// update event is generated (URS set: no update flag) and the counter reset.
// The sample counter is reset as well, since the update also pulses TRGO.
void ApplySampleClockSettings();
// Timer ticks from one sample-clock update to the next, as TIM1 is programmed.
std::uint32_t SampleClockTicks();

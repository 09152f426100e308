// Clock tree: the system clock from the internal 16 MHz oscillator through the
// PLL, and the peripheral clock enables.
#pragma once

#include <cstdint>

#include "chip/stm32g030.hpp"

void SetupClock_64MHz();

// Sets a peripheral's enable bit in RCC and reads the register back: the
// peripheral's clock runs two cycles after the bit is set, and the read-back
// (a load over the bus, which waits for the write) covers them before the
// first access. Returns whether the bit reads back set (a reserved bit of a
// peripheral the chip lacks may read 0).
bool EnablePeripheralClock(reg32_t& enable_register, std::uint32_t bit);

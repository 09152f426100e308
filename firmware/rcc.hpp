// Clock tree: the system clock from the internal 16 MHz oscillator through the PLL.
#pragma once

void SetupClock_64MHz();

#include "rcc.hpp"

#include "barrier.hpp"
#include "chip/stm32g030.hpp"

// 64 MHz = HSI16 x 8 (VCO 128 MHz) / 2 from the PLL's R output. The divider
// field PLLR = 001 divides by 2 (000 is a reserved encoding), and 64 MHz needs
// two flash wait states; the prefetch (off after reset) reads the next flash
// line while the core runs the current one, which hides the wait states of
// straight-line code. AHB and APB prescalers stay at /1, so core, buses,
// timers and the serial port all run at 64 MHz.
void SetupClock_64MHz() {
  RCC->CR |= RCC_CR_HSION;
  while ((RCC->CR & RCC_CR_HSIRDY) == 0u) {
    ReloadSharedState();
  }
  RCC->CFGR &= ~(RCC_CFGR_SW_0 | RCC_CFGR_SW_1);  // HSISYS while the PLL is reconfigured

  // A new LATENCY is in effect once it reads back: only then may the faster
  // clock be selected.
  FLASH->ACR &= ~FLASH_ACR_LATENCY_Msk;
  FLASH->ACR |= FLASH_ACR_LATENCY_1 | FLASH_ACR_PRFTEN;
  while ((FLASH->ACR & FLASH_ACR_LATENCY_Msk) != FLASH_ACR_LATENCY_1) {
    ReloadSharedState();
  }

  RCC->PLLCFGR = RCC_PLLCFGR_PLLR_0 | RCC_PLLCFGR_PLLREN | (8u << RCC_PLLCFGR_PLLN_Pos) |
                 RCC_PLLCFGR_PLLSRC_HSI;  // 0x30000802
  RCC->CR |= RCC_CR_PLLON;
  while ((RCC->CR & RCC_CR_PLLRDY) == 0u) {
    ReloadSharedState();
  }

  RCC->CFGR &= ~(RCC_CFGR_SW_0 | RCC_CFGR_SW_1);
  RCC->CFGR |= RCC_CFGR_SW_1;  // SW = 010: PLLRCLK
  while ((RCC->CFGR & RCC_CFGR_SWS_Msk) != RCC_CFGR_SWS_PLLRCLK) {
    ReloadSharedState();
  }
}

bool EnablePeripheralClock(reg32_t& enable_register, std::uint32_t bit) {
  enable_register |= bit;
  return (enable_register & bit) != 0u;
}

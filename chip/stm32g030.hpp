// Register blocks, base addresses, bit names and interrupt numbers of the
// STM32G030F6, written by us from the reference manual's facts.
// The register set is the one of the G031 variant (TIM2 included), which the
// instrument is built for.
//
// Each block is a struct of 32-bit register slots (reg32_t) at the manual's
// offsets, with reserved padding; the offsets are checked below with literal
// numbers. Instances are pointers made from the base addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/reg.hpp"

// ---------------------------------------------------------------- interrupt lines
enum IRQn_Type : int {
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  RTC_TAMP_IRQn = 2,
  FLASH_IRQn = 3,
  RCC_IRQn = 4,
  EXTI0_1_IRQn = 5,
  EXTI2_3_IRQn = 6,
  EXTI4_15_IRQn = 7,
  DMA1_Channel1_IRQn = 9,
  // One line serves two DMA channels, so a handler for it has to read the DMA flags to learn which
  // channel asked.
  DMA1_Channel2_3_IRQn = 10,
  DMA1_Ch4_5_DMAMUX1_OVR_IRQn = 11,
  ADC1_IRQn = 12,
  TIM1_BRK_UP_TRG_COM_IRQn = 13,
  TIM1_CC_IRQn = 14,
  TIM2_IRQn = 15,
  TIM3_IRQn = 16,
  LPTIM1_IRQn = 17,
  LPTIM2_IRQn = 18,
  TIM14_IRQn = 19,
  TIM16_IRQn = 21,
  TIM17_IRQn = 22,
  I2C1_IRQn = 23,
  I2C2_IRQn = 24,
  SPI1_IRQn = 25,
  SPI2_IRQn = 26,
  USART1_IRQn = 27,
  USART2_IRQn = 28,
  LPUART1_IRQn = 29,
};

// ---------------------------------------------------------------- register blocks
struct RCC_TypeDef {
  reg32_t CR;       // 0x00
  reg32_t ICSCR;    // 0x04
  reg32_t CFGR;     // 0x08
  reg32_t PLLCFGR;  // 0x0C
  // Fills 0x10 and 0x14. Without these two words CIER would land at 0x10, and the registers after
  // it would move with it.
  reg32_t RESERVED0[2];
  reg32_t CIER;      // 0x18
  reg32_t CIFR;      // 0x1C
  reg32_t CICR;      // 0x20
  reg32_t IOPRSTR;   // 0x24
  reg32_t AHBRSTR;   // 0x28
  // The reset registers use the same bit positions as the matching enable registers: bit 0 here
  // resets TIM2, and bit 0 of APBENR1 gives it its clock.
  reg32_t APBRSTR1;  // 0x2C
  reg32_t APBRSTR2;  // 0x30
  reg32_t IOPENR;    // 0x34
  reg32_t AHBENR;    // 0x38
  reg32_t APBENR1;   // 0x3C
  reg32_t APBENR2;   // 0x40
  // Four words from 0x44 to 0x50 bring CCIPR to 0x54.
  reg32_t RESERVED1[4];
  reg32_t CCIPR;  // 0x54
};

struct FLASH_TypeDef {
  reg32_t ACR;  // 0x00
};

struct SYSCFG_TypeDef {
  reg32_t CFGR1;  // 0x00
};

struct GPIO_TypeDef {
  reg32_t MODER;    // 0x00
  reg32_t OTYPER;   // 0x04
  reg32_t OSPEEDR;  // 0x08
  reg32_t PUPDR;    // 0x0C
  reg32_t IDR;      // 0x10
  reg32_t ODR;      // 0x14
  // Writing 1 to bits 15:0 sets pins and to bits 31:16 clears them, while zeros do nothing. One
  // plain write therefore changes a pin without the read-modify-write of ODR that an interrupt
  // could split.
  reg32_t BSRR;     // 0x18
  reg32_t LCKR;     // 0x1C
  // Four bits per pin need 64 bits for a port, hence two registers. The caller picks the right
  // one, since GPIO_AFR_Msk and GPIO_AFR_Value give only the position within it.
  reg32_t AFRL;     // 0x20, pins 0..7
  reg32_t AFRH;     // 0x24, pins 8..15
  reg32_t BRR;      // 0x28
};

struct ADC_TypeDef {
  // Flags here are cleared by writing 1. Assign just the mask of the flag to clear: a compound |=
  // would write back the other flags that are set and clear them too.
  reg32_t ISR;    // 0x00
  reg32_t IER;    // 0x04
  // The command bits are set by software and cleared by the hardware when the action is done, so
  // code waits on them by reading this register again.
  reg32_t CR;     // 0x08
  reg32_t CFGR1;  // 0x0C
  reg32_t CFGR2;  // 0x10
  reg32_t SMPR;   // 0x14
  reg32_t RESERVED0[2];
  reg32_t TR1;     // 0x20 (AWD1TR)
  reg32_t TR2;     // 0x24 (AWD2TR)
  reg32_t CHSELR;  // 0x28
  // The third threshold register does not follow the second: CHSELR lies between them, so the
  // three cannot be indexed as an array.
  reg32_t TR3;     // 0x2C (AWD3TR)
  reg32_t RESERVED1[4];
  reg32_t DR;  // 0x40
  // Twenty-three words cover 0x44 to 0x9C: 23 * 4 = 0x5C, and 0x44 + 0x5C = 0xA0, where AWD2CR
  // belongs.
  reg32_t RESERVED2[23];
  reg32_t AWD2CR;  // 0xA0
  reg32_t AWD3CR;  // 0xA4
  reg32_t RESERVED3[3];
  reg32_t CALFACT;  // 0xB4
};

struct ADC_Common_TypeDef {
  reg32_t CCR;  // 0x308 from ADC1
};

// Factory calibration values in system memory (read-only): two 16-bit codes
// of the converter, each measured at 12 bits with VDDA = VREF+ = 3.0 V.
struct CALIBRATION_TypeDef {
  // Both codes are read as one aligned word, because the upper one starts at an address that is
  // not a multiple of four and a reg32_t access is always 32 bits wide.
  reg32_t TS_VREFINT;  // 0x1FFF75A8: TS_CAL1 in bits 15:0, VREFINT_CAL (0x1FFF75AA) in 31:16
};

struct DMA_TypeDef {
  reg32_t ISR;   // 0x00
  // Writing 1 clears a flag in ISR and zeros have no effect, so a plain assignment is enough and
  // leaves the other channels' flags alone.
  reg32_t IFCR;  // 0x04
};

struct DMA_Channel_TypeDef {
  reg32_t CCR;    // 0x00
  // Counts down the transfers still to do, so the number done is the programmed length minus this
  // value. It may be written only while the channel is disabled.
  reg32_t CNDTR;  // 0x04
  reg32_t CPAR;   // 0x08
  reg32_t CMAR;   // 0x0C
};

struct DMAMUX_Channel_TypeDef {
  reg32_t CCR;  // 0x00
};

// One block for TIM1, TIM2, TIM3 and TIM17: a timer that lacks a register
// simply has nothing behind that slot.
struct TIM_TypeDef {
  reg32_t CR1;    // 0x00
  reg32_t CR2;    // 0x04
  reg32_t SMCR;   // 0x08
  reg32_t DIER;   // 0x0C
  // Flags here are cleared by writing 0, the opposite of the ADC and DMA flags. Writing 1 leaves a
  // flag as it is, so a clear writes ones for the flags to keep.
  reg32_t SR;     // 0x10
  reg32_t EGR;    // 0x14
  // The same bits mean different things for an input capture and an output compare channel. CC1S
  // chooses the reading, which is why the IC1 and OC1 fields below overlap.
  reg32_t CCMR1;  // 0x18
  reg32_t CCMR2;  // 0x1C
  reg32_t CCER;   // 0x20
  reg32_t CNT;    // 0x24
  // Divides by PSC + 1, and a new value takes effect only at the next update event. With PSC = 7
  // and ARR = 999 an update comes every 8 * 1000 = 8000 timer clock ticks.
  reg32_t PSC;    // 0x28
  reg32_t ARR;    // 0x2C
  reg32_t RCR;    // 0x30
  reg32_t CCR1;   // 0x34
  reg32_t CCR2;   // 0x38
  reg32_t CCR3;   // 0x3C
  reg32_t CCR4;   // 0x40
  reg32_t BDTR;   // 0x44
  reg32_t DCR;    // 0x48
  reg32_t DMAR;   // 0x4C
  reg32_t OR1;    // 0x50
  reg32_t CCMR3;  // 0x54
  reg32_t CCR5;   // 0x58
  reg32_t CCR6;   // 0x5C
  reg32_t AF1;    // 0x60
  reg32_t AF2;    // 0x64
  reg32_t TISEL;  // 0x68
};

struct USART_TypeDef {
  reg32_t CR1;    // 0x00
  reg32_t CR2;    // 0x04
  reg32_t CR3;    // 0x08
  reg32_t BRR;    // 0x0C
  reg32_t GTPR;   // 0x10
  reg32_t RTOR;   // 0x14
  reg32_t RQR;    // 0x18
  // Read-only status. The error flags and TC are cleared through ICR, while RXNE falls when RDR is
  // read and TXE when TDR is written.
  reg32_t ISR;    // 0x1C
  reg32_t ICR;    // 0x20
  reg32_t RDR;    // 0x24
  reg32_t TDR;    // 0x28
  reg32_t PRESC;  // 0x2C
};

// ---------------------------------------------------------------- offsets
static_assert(offsetof(RCC_TypeDef, CR) == 0x00);
// These checks matter in both builds: a slot's address is the register's address, so one word lost
// or added would silently send accesses to a neighbouring register. Here such a slip stops the
// compilation instead.
static_assert(offsetof(RCC_TypeDef, ICSCR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08);
static_assert(offsetof(RCC_TypeDef, PLLCFGR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, CIER) == 0x18);
// CIER at 0x18 and CICR at 0x20 leave room for exactly one word, so CIFR is held at 0x1C without a
// check of its own.
static_assert(offsetof(RCC_TypeDef, CICR) == 0x20);
static_assert(offsetof(RCC_TypeDef, IOPRSTR) == 0x24);
static_assert(offsetof(RCC_TypeDef, AHBRSTR) == 0x28);
static_assert(offsetof(RCC_TypeDef, APBRSTR1) == 0x2C);
static_assert(offsetof(RCC_TypeDef, APBRSTR2) == 0x30);
static_assert(offsetof(RCC_TypeDef, IOPENR) == 0x34);
static_assert(offsetof(RCC_TypeDef, AHBENR) == 0x38);
static_assert(offsetof(RCC_TypeDef, APBENR1) == 0x3C);
static_assert(offsetof(RCC_TypeDef, APBENR2) == 0x40);
static_assert(offsetof(RCC_TypeDef, CCIPR) == 0x54);

static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00);
static_assert(offsetof(SYSCFG_TypeDef, CFGR1) == 0x00);

static_assert(offsetof(GPIO_TypeDef, MODER) == 0x00);
static_assert(offsetof(GPIO_TypeDef, OTYPER) == 0x04);
static_assert(offsetof(GPIO_TypeDef, OSPEEDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, PUPDR) == 0x0C);
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x14);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x1C);
static_assert(offsetof(GPIO_TypeDef, AFRL) == 0x20);
static_assert(offsetof(GPIO_TypeDef, AFRH) == 0x24);
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x28);

static_assert(offsetof(ADC_TypeDef, ISR) == 0x00);
static_assert(offsetof(ADC_TypeDef, IER) == 0x04);
static_assert(offsetof(ADC_TypeDef, CR) == 0x08);
static_assert(offsetof(ADC_TypeDef, CFGR1) == 0x0C);
static_assert(offsetof(ADC_TypeDef, CFGR2) == 0x10);
static_assert(offsetof(ADC_TypeDef, SMPR) == 0x14);
static_assert(offsetof(ADC_TypeDef, TR1) == 0x20);
static_assert(offsetof(ADC_TypeDef, TR2) == 0x24);
static_assert(offsetof(ADC_TypeDef, CHSELR) == 0x28);
static_assert(offsetof(ADC_TypeDef, TR3) == 0x2C);
static_assert(offsetof(ADC_TypeDef, DR) == 0x40);
static_assert(offsetof(ADC_TypeDef, AWD2CR) == 0xA0);
static_assert(offsetof(ADC_TypeDef, AWD3CR) == 0xA4);
static_assert(offsetof(ADC_TypeDef, CALFACT) == 0xB4);
// The struct starts at its own offset zero. The distance of 0x308 from ADC1 is carried by
// ADC1_COMMON_BASE, which this check does not cover.
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x00);

static_assert(offsetof(DMA_TypeDef, ISR) == 0x00);
static_assert(offsetof(DMA_TypeDef, IFCR) == 0x04);
static_assert(offsetof(DMA_Channel_TypeDef, CCR) == 0x00);
static_assert(offsetof(DMA_Channel_TypeDef, CNDTR) == 0x04);
static_assert(offsetof(DMA_Channel_TypeDef, CPAR) == 0x08);
static_assert(offsetof(DMA_Channel_TypeDef, CMAR) == 0x0C);
static_assert(offsetof(DMAMUX_Channel_TypeDef, CCR) == 0x00);

static_assert(offsetof(TIM_TypeDef, CR1) == 0x00);
static_assert(offsetof(TIM_TypeDef, CR2) == 0x04);
static_assert(offsetof(TIM_TypeDef, SMCR) == 0x08);
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C);
static_assert(offsetof(TIM_TypeDef, SR) == 0x10);
static_assert(offsetof(TIM_TypeDef, EGR) == 0x14);
static_assert(offsetof(TIM_TypeDef, CCMR1) == 0x18);
static_assert(offsetof(TIM_TypeDef, CCMR2) == 0x1C);
static_assert(offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, RCR) == 0x30);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34);
// With CCR1 at 0x34 this also fixes CCR2 and CCR3, the two words between.
static_assert(offsetof(TIM_TypeDef, CCR4) == 0x40);
static_assert(offsetof(TIM_TypeDef, BDTR) == 0x44);
static_assert(offsetof(TIM_TypeDef, DCR) == 0x48);
static_assert(offsetof(TIM_TypeDef, OR1) == 0x50);
static_assert(offsetof(TIM_TypeDef, CCMR3) == 0x54);
static_assert(offsetof(TIM_TypeDef, CCR6) == 0x5C);
static_assert(offsetof(TIM_TypeDef, AF1) == 0x60);
static_assert(offsetof(TIM_TypeDef, AF2) == 0x64);
static_assert(offsetof(TIM_TypeDef, TISEL) == 0x68);

static_assert(offsetof(USART_TypeDef, CR1) == 0x00);
static_assert(offsetof(USART_TypeDef, CR2) == 0x04);
static_assert(offsetof(USART_TypeDef, CR3) == 0x08);
static_assert(offsetof(USART_TypeDef, BRR) == 0x0C);
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C);
static_assert(offsetof(USART_TypeDef, ICR) == 0x20);
static_assert(offsetof(USART_TypeDef, RDR) == 0x24);
static_assert(offsetof(USART_TypeDef, TDR) == 0x28);
static_assert(offsetof(USART_TypeDef, PRESC) == 0x2C);

// ---------------------------------------------------------------- base addresses
constexpr std::uint32_t TIM2_BASE = 0x40000000u;
constexpr std::uint32_t TIM3_BASE = 0x40000400u;
constexpr std::uint32_t TIM14_BASE = 0x40002000u;
constexpr std::uint32_t SYSCFG_BASE = 0x40010000u;
constexpr std::uint32_t ADC1_BASE = 0x40012400u;
// ADC1_BASE + 0x308: 0x40012400 + 0x308 = 0x40012708. The two constants are written out
// separately, so they must be changed together.
constexpr std::uint32_t ADC1_COMMON_BASE = 0x40012708u;
constexpr std::uint32_t TIM1_BASE = 0x40012C00u;
constexpr std::uint32_t USART1_BASE = 0x40013800u;
constexpr std::uint32_t TIM16_BASE = 0x40014400u;
constexpr std::uint32_t TIM17_BASE = 0x40014800u;
constexpr std::uint32_t DMA1_BASE = 0x40020000u;
// The channel blocks start right after the two shared registers of DMA1, eight bytes from its
// base.
constexpr std::uint32_t DMA1_Channel1_BASE = 0x40020008u;
// DMAMUX channels count from 0 and DMA channels from 1, so channel 0 here routes the request of
// DMA1 channel 1.
constexpr std::uint32_t DMAMUX1_Channel0_BASE = 0x40020800u;
constexpr std::uint32_t RCC_BASE = 0x40021000u;
// The flash controller's registers, not the flash memory that holds the program.
constexpr std::uint32_t FLASH_R_BASE = 0x40022000u;
constexpr std::uint32_t GPIOA_BASE = 0x50000000u;
constexpr std::uint32_t GPIOB_BASE = 0x50000400u;
constexpr std::uint32_t CALIBRATION_BASE = 0x1FFF75A8u;

// ---------------------------------------------------------------- instances
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type name cannot be parenthesised.
#define G0LAB_PERIPHERAL(type, base) (reinterpret_cast<type*>(static_cast<std::uintptr_t>(base)))
// These are macros because a reinterpret_cast is not allowed in a constant expression. The
// preprocessor replaces the names everywhere after this header is included, so TIM2, RCC or FLASH
// cannot serve as an identifier elsewhere. In the native build the pointer refers to no real
// object: the slots use only their own address, and the simulated bus does the rest.
#define TIM2 G0LAB_PERIPHERAL(TIM_TypeDef, TIM2_BASE)
#define TIM3 G0LAB_PERIPHERAL(TIM_TypeDef, TIM3_BASE)
#define TIM14 G0LAB_PERIPHERAL(TIM_TypeDef, TIM14_BASE)
#define SYSCFG G0LAB_PERIPHERAL(SYSCFG_TypeDef, SYSCFG_BASE)
#define ADC1 G0LAB_PERIPHERAL(ADC_TypeDef, ADC1_BASE)
#define ADC1_COMMON G0LAB_PERIPHERAL(ADC_Common_TypeDef, ADC1_COMMON_BASE)
#define TIM1 G0LAB_PERIPHERAL(TIM_TypeDef, TIM1_BASE)
#define USART1 G0LAB_PERIPHERAL(USART_TypeDef, USART1_BASE)
#define TIM16 G0LAB_PERIPHERAL(TIM_TypeDef, TIM16_BASE)
#define TIM17 G0LAB_PERIPHERAL(TIM_TypeDef, TIM17_BASE)
#define DMA1 G0LAB_PERIPHERAL(DMA_TypeDef, DMA1_BASE)
#define DMA1_Channel1 G0LAB_PERIPHERAL(DMA_Channel_TypeDef, DMA1_Channel1_BASE)
#define DMAMUX1_Channel0 G0LAB_PERIPHERAL(DMAMUX_Channel_TypeDef, DMAMUX1_Channel0_BASE)
#define RCC G0LAB_PERIPHERAL(RCC_TypeDef, RCC_BASE)
#define FLASH G0LAB_PERIPHERAL(FLASH_TypeDef, FLASH_R_BASE)
#define GPIOA G0LAB_PERIPHERAL(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB G0LAB_PERIPHERAL(GPIO_TypeDef, GPIOB_BASE)
#define CALIBRATION G0LAB_PERIPHERAL(CALIBRATION_TypeDef, CALIBRATION_BASE)

// ---------------------------------------------------------------- RCC bits
constexpr std::uint32_t RCC_CR_HSION = 1u << 8;
constexpr std::uint32_t RCC_CR_HSIRDY = 1u << 10;
constexpr std::uint32_t RCC_CR_PLLON = 1u << 24;
// Set by the hardware once the PLL has locked after PLLON. The system clock must not be switched
// to the PLL before that.
constexpr std::uint32_t RCC_CR_PLLRDY = 1u << 25;

constexpr std::uint32_t RCC_CFGR_SW_Pos = 0;
constexpr std::uint32_t RCC_CFGR_SW_Msk = 0x7u << RCC_CFGR_SW_Pos;
constexpr std::uint32_t RCC_CFGR_SW_0 = 1u << 0;
// The suffix is a bit index, not a field value: this is SW = 010, the PLL output. SWS reports the
// same code three bits higher, and a switch is complete only when it does.
constexpr std::uint32_t RCC_CFGR_SW_1 = 1u << 1;
constexpr std::uint32_t RCC_CFGR_SWS_Pos = 3;
constexpr std::uint32_t RCC_CFGR_SWS_Msk = 0x7u << RCC_CFGR_SWS_Pos;
constexpr std::uint32_t RCC_CFGR_SWS_PLLRCLK = 0x2u << RCC_CFGR_SWS_Pos;  // 0x10

constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_Pos = 0;
constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_Msk = 0x3u << RCC_PLLCFGR_PLLSRC_Pos;
constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_HSI = 0x2u << RCC_PLLCFGR_PLLSRC_Pos;
constexpr std::uint32_t RCC_PLLCFGR_PLLM_Pos = 4;
// Holds the divider minus one, so 000 divides by 1. The multiplier in PLLN is stored as it is.
// These fields may be changed only while the PLL is off.
constexpr std::uint32_t RCC_PLLCFGR_PLLM_Msk = 0x7u << RCC_PLLCFGR_PLLM_Pos;
constexpr std::uint32_t RCC_PLLCFGR_PLLN_Pos = 8;
constexpr std::uint32_t RCC_PLLCFGR_PLLN_Msk = 0x7Fu << RCC_PLLCFGR_PLLN_Pos;
// Gates the PLL's R output. Without it the PLL can be locked and still give the system no clock.
constexpr std::uint32_t RCC_PLLCFGR_PLLREN = 1u << 28;
constexpr std::uint32_t RCC_PLLCFGR_PLLR_Pos = 29;
constexpr std::uint32_t RCC_PLLCFGR_PLLR_Msk = 0x7u << RCC_PLLCFGR_PLLR_Pos;
constexpr std::uint32_t RCC_PLLCFGR_PLLR_0 = 1u << RCC_PLLCFGR_PLLR_Pos;  // 001: divide by 2

// A block's registers do not respond until its clock is enabled, so the enable bit comes before
// the first access to the block.
constexpr std::uint32_t RCC_IOPENR_GPIOAEN = 1u << 0;
constexpr std::uint32_t RCC_IOPENR_GPIOBEN = 1u << 1;
constexpr std::uint32_t RCC_AHBENR_DMA1EN = 1u << 0;
constexpr std::uint32_t RCC_APBENR1_TIM2EN = 1u << 0;
constexpr std::uint32_t RCC_APBENR1_TIM3EN = 1u << 1;
constexpr std::uint32_t RCC_APBENR2_SYSCFGEN = 1u << 0;
constexpr std::uint32_t RCC_APBENR2_TIM1EN = 1u << 11;
constexpr std::uint32_t RCC_APBENR2_USART1EN = 1u << 14;
constexpr std::uint32_t RCC_APBENR2_TIM14EN = 1u << 15;
constexpr std::uint32_t RCC_APBENR2_TIM16EN = 1u << 17;
constexpr std::uint32_t RCC_APBENR2_TIM17EN = 1u << 18;
constexpr std::uint32_t RCC_APBENR2_ADCEN = 1u << 20;
// Reset bits do not clear themselves: the block stays in reset until software writes the bit back
// to 0.
constexpr std::uint32_t RCC_APBRSTR1_TIM2RST = 1u << 0;
constexpr std::uint32_t RCC_APBRSTR2_TIM17RST = 1u << 18;

// ---------------------------------------------------------------- FLASH, SYSCFG
constexpr std::uint32_t FLASH_ACR_LATENCY_Pos = 0;
constexpr std::uint32_t FLASH_ACR_LATENCY_Msk = 0x7u << FLASH_ACR_LATENCY_Pos;
// The suffix again names bit 1, so the field value is 2. The wait states must be in force before
// the clock is raised, or the core may fetch wrong data from flash.
constexpr std::uint32_t FLASH_ACR_LATENCY_1 = 0x2u << FLASH_ACR_LATENCY_Pos;  // two wait states
constexpr std::uint32_t FLASH_ACR_PRFTEN = 1u << 8;  // prefetch of the next flash line

// Makes the PA11 pin act as PA9, and the next bit makes PA12 act as PA10. SYSCFG needs its clock
// enabled first.
constexpr std::uint32_t SYSCFG_CFGR1_PA11_RMP = 1u << 3;
constexpr std::uint32_t SYSCFG_CFGR1_PA12_RMP = 1u << 4;

// ---------------------------------------------------------------- ADC bits
constexpr std::uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr std::uint32_t ADC_ISR_EOSMP = 1u << 1;
// Cleared by reading DR as well as by writing 1, so a DMA transfer of the result also clears it.
constexpr std::uint32_t ADC_ISR_EOC = 1u << 2;
constexpr std::uint32_t ADC_ISR_EOS = 1u << 3;
// A new result arrived before the last one was read.
constexpr std::uint32_t ADC_ISR_OVR = 1u << 4;
constexpr std::uint32_t ADC_ISR_AWD1 = 1u << 7;
constexpr std::uint32_t ADC_ISR_AWD2 = 1u << 8;
constexpr std::uint32_t ADC_ISR_AWD3 = 1u << 9;
constexpr std::uint32_t ADC_ISR_EOCAL = 1u << 11;
// A change of the channel selection takes time to reach the converter. This flag reports it
// applied, and a conversion should not start before then.
constexpr std::uint32_t ADC_ISR_CCRDY = 1u << 13;

// Same position as the AWD1 flag in ISR, so one bit number serves both registers.
constexpr std::uint32_t ADC_IER_AWD1IE = 1u << 7;

constexpr std::uint32_t ADC_CR_ADEN = 1u << 0;
// Asks for the converter to be switched off. It is accepted only while the converter is enabled
// and no conversion is running, so an active one is stopped with ADSTP first.
constexpr std::uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr std::uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr std::uint32_t ADC_CR_ADSTP = 1u << 4;
// The converter's regulator needs its start-up time after this bit is set, before calibration or
// enabling.
constexpr std::uint32_t ADC_CR_ADVREGEN = 1u << 28;
// Starts calibration with the converter disabled and falls back to 0 when it ends. The unsigned
// literal keeps a shift into bit 31 well defined.
constexpr std::uint32_t ADC_CR_ADCAL = 1u << 31;

constexpr std::uint32_t ADC_CFGR1_DMAEN = 1u << 0;
// Selects circular DMA requests. With 0 the converter stops asking once the DMA has made its last
// transfer.
constexpr std::uint32_t ADC_CFGR1_DMACFG = 1u << 1;
constexpr std::uint32_t ADC_CFGR1_SCANDIR = 1u << 2;
constexpr std::uint32_t ADC_CFGR1_EXTSEL_Pos = 6;
constexpr std::uint32_t ADC_CFGR1_EXTSEL_Msk = 0x7u << ADC_CFGR1_EXTSEL_Pos;
constexpr std::uint32_t ADC_CFGR1_EXTEN_Pos = 10;
constexpr std::uint32_t ADC_CFGR1_EXTEN_Msk = 0x3u << ADC_CFGR1_EXTEN_Pos;
constexpr std::uint32_t ADC_CFGR1_EXTEN_0 = 1u << ADC_CFGR1_EXTEN_Pos;  // rising edge
constexpr std::uint32_t ADC_CFGR1_AWD1SGL = 1u << 22;
constexpr std::uint32_t ADC_CFGR1_AWD1EN = 1u << 23;
constexpr std::uint32_t ADC_CFGR1_AWD1CH_Pos = 26;
// Holds the number of the one channel watched when AWD1SGL is set: channel 11 is 11 << 26 =
// 0x2C000000.
constexpr std::uint32_t ADC_CFGR1_AWD1CH_Msk = 0x1Fu << ADC_CFGR1_AWD1CH_Pos;

constexpr std::uint32_t ADC_CFGR2_LFTRIG = 1u << 29;
constexpr std::uint32_t ADC_CFGR2_CKMODE_Pos = 30;
constexpr std::uint32_t ADC_CFGR2_CKMODE_Msk = 0x3u << ADC_CFGR2_CKMODE_Pos;
constexpr std::uint32_t ADC_CFGR2_CKMODE_0 = 1u << ADC_CFGR2_CKMODE_Pos;  // 01: PCLK / 2

constexpr std::uint32_t ADC_SMPR_SMP1_Pos = 0;
constexpr std::uint32_t ADC_SMPR_SMP1_Msk = 0x7u << ADC_SMPR_SMP1_Pos;

// Bits 11:0 hold the lower limit and bits 27:16 the upper. Limits of 1000 and 3000 make
// 0x0BB803E8, and the watchdog flags a result below the first or above the second.
constexpr std::uint32_t ADC_TR1_LT1_Pos = 0;
constexpr std::uint32_t ADC_TR1_LT1_Msk = 0xFFFu << ADC_TR1_LT1_Pos;
constexpr std::uint32_t ADC_TR1_HT1_Pos = 16;
constexpr std::uint32_t ADC_TR1_HT1_Msk = 0xFFFu << ADC_TR1_HT1_Pos;

constexpr std::uint32_t ADC_CHSELR_CHSEL0 = 1u << 0;
// In the one-bit-per-channel form, selections are combined by OR: channels 0, 11 and 13 give
// 0x2801. The scan follows channel numbers, up or down by SCANDIR, not the order in which the bits
// were written.
constexpr std::uint32_t ADC_CHSELR_CHSEL11 = 1u << 11;
constexpr std::uint32_t ADC_CHSELR_CHSEL13 = 1u << 13;
constexpr std::uint32_t ADC_CHSELR_CHSEL17 = 1u << 17;

constexpr std::uint32_t ADC_DR_DATA_Msk = 0xFFFFu;

// Connects the internal reference to its converter input. While it is off, a reading of that
// channel says nothing about the supply.
constexpr std::uint32_t ADC_CCR_VREFEN = 1u << 22;

constexpr std::uint32_t CALIBRATION_VREFINT_CAL_Pos = 16;
// Mask first, then shift down by 16. The code was taken at 3.0 V, so the supply is 3.0 * code /
// reading: a code of 1650 and a reading of 1500 give 3.3 V.
constexpr std::uint32_t CALIBRATION_VREFINT_CAL_Msk = 0xFFFFu << CALIBRATION_VREFINT_CAL_Pos;

// ---------------------------------------------------------------- DMA, DMAMUX bits
constexpr std::uint32_t DMA_CCR_EN = 1u << 0;
constexpr std::uint32_t DMA_CCR_TCIE = 1u << 1;
constexpr std::uint32_t DMA_CCR_HTIE = 1u << 2;
constexpr std::uint32_t DMA_CCR_TEIE = 1u << 3;
constexpr std::uint32_t DMA_CCR_DIR = 1u << 4;
// At the end of a block the count reloads and the addresses start again, so the channel runs on
// without being re-armed.
constexpr std::uint32_t DMA_CCR_CIRC = 1u << 5;
constexpr std::uint32_t DMA_CCR_PINC = 1u << 6;
// Steps the memory address after each transfer. PINC does the same on the peripheral side and must
// stay clear when the source is one data register.
constexpr std::uint32_t DMA_CCR_MINC = 1u << 7;
constexpr std::uint32_t DMA_CCR_PSIZE_Pos = 8;
constexpr std::uint32_t DMA_CCR_PSIZE_Msk = 0x3u << DMA_CCR_PSIZE_Pos;
constexpr std::uint32_t DMA_CCR_PSIZE_0 = 1u << DMA_CCR_PSIZE_Pos;  // 16-bit
constexpr std::uint32_t DMA_CCR_MSIZE_Pos = 10;
constexpr std::uint32_t DMA_CCR_MSIZE_Msk = 0x3u << DMA_CCR_MSIZE_Pos;
constexpr std::uint32_t DMA_CCR_MSIZE_0 = 1u << DMA_CCR_MSIZE_Pos;  // 16-bit

constexpr std::uint32_t DMA_ISR_GIF1 = 1u << 0;
constexpr std::uint32_t DMA_ISR_TCIF1 = 1u << 1;
// Clears all the flags of channel 1 at once, whereas the three bits after it clear one each.
constexpr std::uint32_t DMA_IFCR_CGIF1 = 1u << 0;
constexpr std::uint32_t DMA_IFCR_CTCIF1 = 1u << 1;
constexpr std::uint32_t DMA_IFCR_CHTIF1 = 1u << 2;
constexpr std::uint32_t DMA_IFCR_CTEIF1 = 1u << 3;

// The count has 16 bits, so one block holds at most 65535 transfers.
constexpr std::uint32_t DMA_CNDTR_NDT_Msk = 0xFFFFu;

constexpr std::uint32_t DMAMUX_CxCR_DMAREQ_ID_Pos = 0;
constexpr std::uint32_t DMAMUX_CxCR_DMAREQ_ID_Msk = 0xFFu << DMAMUX_CxCR_DMAREQ_ID_Pos;  // bits 7:0
constexpr std::uint32_t DMAMUX_REQ_ADC1 = 5u;

// ---------------------------------------------------------------- TIM bits
constexpr std::uint32_t TIM_CR1_CEN = 1u << 0;
constexpr std::uint32_t TIM_CR1_UDIS = 1u << 1;
// With this set, only a counter overflow or underflow raises UIF. Software can then force an
// update through UG without causing a false update interrupt.
constexpr std::uint32_t TIM_CR1_URS = 1u << 2;
// Buffers ARR, so that a new period starts at an update instead of cutting into the current one.
constexpr std::uint32_t TIM_CR1_ARPE = 1u << 7;

constexpr std::uint32_t TIM_CR2_MMS_Pos = 4;
constexpr std::uint32_t TIM_CR2_MMS_Msk = 0x7u << TIM_CR2_MMS_Pos;
constexpr std::uint32_t TIM_CR2_MMS_1 = 1u << 5;                       // MMS = 010: update
constexpr std::uint32_t TIM_CR2_MMS_OC1REF = 0x4u << TIM_CR2_MMS_Pos;  // MMS = 100: TRGO = OC1REF
// Selects TIM1's second trigger output, which is separate from the one MMS controls, so each can
// carry a different event.
constexpr std::uint32_t TIM_CR2_MMS2_Pos = 20;
constexpr std::uint32_t TIM_CR2_MMS2_Msk = 0xFu << TIM_CR2_MMS2_Pos;
constexpr std::uint32_t TIM_CR2_MMS2_1 = 1u << 21;  // MMS2 = 0010: update

constexpr std::uint32_t TIM_SMCR_SMS_Pos = 0;
constexpr std::uint32_t TIM_SMCR_SMS_Msk = 0x7u << TIM_SMCR_SMS_Pos;  // SMS[2:0]
// The counter steps on rising edges of the selected trigger instead of the timer clock, which
// chains one timer to another.
constexpr std::uint32_t TIM_SMCR_SMS_EXTERNAL_CLOCK1 = 0x7u << TIM_SMCR_SMS_Pos;
// The counter runs while the trigger is high and holds its value while it is low.
constexpr std::uint32_t TIM_SMCR_SMS_GATED = 0x5u << TIM_SMCR_SMS_Pos;
constexpr std::uint32_t TIM_SMCR_TS_Pos = 4;
constexpr std::uint32_t TIM_SMCR_TS_Msk = 0x7u << TIM_SMCR_TS_Pos;
// Internal trigger connections between the timers (TS = ITRn). No G0 table of
// them was found; these two are the assignment the sampling chain is built on
// (the simulated board wires the same): TIM3's ITR0 is TIM1's TRGO, TIM1's
// ITR2 is TIM3's TRGO.
constexpr std::uint32_t TIM3_SMCR_TS_TIM1_TRGO = 0x0u << TIM_SMCR_TS_Pos;
constexpr std::uint32_t TIM1_SMCR_TS_TIM3_TRGO = 0x2u << TIM_SMCR_TS_Pos;

constexpr std::uint32_t TIM_DIER_UIE = 1u << 0;
constexpr std::uint32_t TIM_DIER_CC1IE = 1u << 1;

constexpr std::uint32_t TIM_SR_UIF = 1u << 0;
constexpr std::uint32_t TIM_SR_CC1IF = 1u << 1;
// A second capture came while CC1IF was still set, so the earlier captured value was overwritten
// before it was read.
constexpr std::uint32_t TIM_SR_CC1OF = 1u << 9;
// Every flag of TIM2's (and TIM3's) SR: UIF, CC1IF..CC4IF, TIF, CC1OF..CC4OF.
// The other bits are reserved: a write that clears one flag (rc_w0) writes 1
// to these only.
constexpr std::uint32_t TIM2_SR_FLAGS = 0x1E5Fu;

// Forces an update, which loads the buffered prescaler and period at once and restarts the count.
constexpr std::uint32_t TIM_EGR_UG = 1u << 0;

constexpr std::uint32_t TIM_CCMR1_CC1S_Pos = 0;
constexpr std::uint32_t TIM_CCMR1_CC1S_Msk = 0x3u << TIM_CCMR1_CC1S_Pos;
constexpr std::uint32_t TIM_CCMR1_CC1S_0 = 1u << TIM_CCMR1_CC1S_Pos;  // input on TI1
constexpr std::uint32_t TIM_CCMR1_IC1PSC_Pos = 2;
constexpr std::uint32_t TIM_CCMR1_IC1PSC_Msk = 0x3u << TIM_CCMR1_IC1PSC_Pos;  // 11: every 8th event
constexpr std::uint32_t TIM_CCMR1_OC1M_Pos = 4;
constexpr std::uint32_t TIM_CCMR1_OC1M_Msk = 0x7u << TIM_CCMR1_OC1M_Pos;
// The output is active while CNT is below CCR1: with ARR = 999 and CCR1 = 250 that is 250 of 1000
// ticks, or 25 %.
constexpr std::uint32_t TIM_CCMR1_OC1M_PWM1 = 0x6u << TIM_CCMR1_OC1M_Pos;  // 0x60
constexpr std::uint32_t TIM_CCMR1_OC1M_INACTIVE_ON_MATCH = 0x2u << TIM_CCMR1_OC1M_Pos;
constexpr std::uint32_t TIM_CCMR1_OC1M_FORCE_ACTIVE = 0x5u << TIM_CCMR1_OC1M_Pos;
constexpr std::uint32_t TIM_CCMR1_IC1F_Pos = 4;
constexpr std::uint32_t TIM_CCMR1_IC1F_Msk = 0xFu << TIM_CCMR1_IC1F_Pos;
// The input must hold a new level for eight samples at the timer's internal clock to count as an
// edge, so shorter spikes are ignored.
constexpr std::uint32_t TIM_CCMR1_IC1F_CKINT_N8 = 0x3u << TIM_CCMR1_IC1F_Pos;  // 0x30

constexpr std::uint32_t TIM_CCER_CC1E = 1u << 0;
// Inverts an output. For a capture input, with CC1NP clear, it selects the falling edge instead of
// the rising one.
constexpr std::uint32_t TIM_CCER_CC1P = 1u << 1;
constexpr std::uint32_t TIM_CCER_CC1NE = 1u << 2;
constexpr std::uint32_t TIM_CCER_CC1NP = 1u << 3;

// Main output enable of timers with a break stage, such as TIM1 and TIM17. Until it is set their
// outputs stay off, even with CC1E set.
constexpr std::uint32_t TIM_BDTR_MOE = 1u << 15;

// ---------------------------------------------------------------- USART bits
constexpr std::uint32_t USART_CR1_UE = 1u << 0;
constexpr std::uint32_t USART_CR1_RE = 1u << 2;
constexpr std::uint32_t USART_CR1_TE = 1u << 3;
constexpr std::uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr std::uint32_t USART_CR1_TCIE = 1u << 6;
// The interrupt stays pending as long as TDR is empty, so it must be switched off when there is
// nothing left to send, or it fires without end.
constexpr std::uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr std::uint32_t USART_CR1_OVER8 = 1u << 15;

constexpr std::uint32_t USART_CR3_OVRDIS = 1u << 12;

constexpr std::uint32_t USART_ISR_NE = 1u << 2;
constexpr std::uint32_t USART_ISR_ORE = 1u << 3;
constexpr std::uint32_t USART_ISR_RXNE = 1u << 5;
// TC means the last stop bit has left the line, while TXE means only that TDR can take another
// character.
constexpr std::uint32_t USART_ISR_TC = 1u << 6;
constexpr std::uint32_t USART_ISR_TXE = 1u << 7;

constexpr std::uint32_t USART_ICR_NECF = 1u << 2;
constexpr std::uint32_t USART_ICR_ORECF = 1u << 3;
constexpr std::uint32_t USART_ICR_TCCF = 1u << 6;

constexpr std::uint32_t USART_RDR_RDR_Msk = 0x1FFu;

// ---------------------------------------------------------------- GPIO fields
// Pin n: MODER, OSPEEDR and PUPDR use bits 2n+1:2n; OTYPER bit n; AFRL/AFRH
// four bits per pin.
constexpr std::uint32_t GPIO_MODER_MODE_Msk(unsigned pin) { return 0x3u << (2u * pin); }
// Mode 01 is a general-purpose output and mode 10, the next helper, an alternate function. The
// field must be cleared with its mask first, because an OR onto the analog mode 11 changes
// nothing.
constexpr std::uint32_t GPIO_MODER_MODE_0(unsigned pin) { return 0x1u << (2u * pin); }
constexpr std::uint32_t GPIO_MODER_MODE_1(unsigned pin) { return 0x2u << (2u * pin); }
constexpr std::uint32_t GPIO_OSPEEDR_Msk(unsigned pin) { return 0x3u << (2u * pin); }
constexpr std::uint32_t GPIO_PUPDR_Msk(unsigned pin) { return 0x3u << (2u * pin); }
constexpr std::uint32_t GPIO_OTYPER_OT(unsigned pin) { return 0x1u << pin; }
constexpr std::uint32_t GPIO_IDR_ID(unsigned pin) { return 0x1u << pin; }
// Wraps the pin to its place within its register: pin 9 becomes place 1 of AFRH, so the mask is
// 0xF0.
constexpr std::uint32_t GPIO_AFR_Msk(unsigned pin) { return 0xFu << (4u * (pin & 7u)); }
// af must be 0 to 15, since a larger number would spill into the next pin's field.
constexpr std::uint32_t GPIO_AFR_Value(unsigned pin, std::uint32_t af) {
  return af << (4u * (pin & 7u));
}

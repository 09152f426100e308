// The Cortex-M0+ interrupt controller block and the three helpers the firmware
// uses, plus the no-operation instruction.
//
// The M0+ implements two priority bits per line (the top two bits of the
// line's byte) and allows only word access to the priority registers, so a
// priority is stored by a read-modify-write of the word that holds the byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/reg.hpp"
#include "chip/stm32g030.hpp"

struct NVIC_Type {
  reg32_t ISER;  // 0x000 (0xE000E100)
  reg32_t RESERVED0[31];
  reg32_t ICER;  // 0x080
  reg32_t RESERVED1[31];
  reg32_t ISPR;  // 0x100
  reg32_t RESERVED2[31];
  reg32_t ICPR;  // 0x180
  reg32_t RESERVED3[31];
  reg32_t RESERVED4[64];
  reg32_t IP[8];  // 0x300 (0xE000E400)
};

static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IP) == 0x300);

constexpr std::uint32_t NVIC_BASE = 0xE000E100u;
#define NVIC (reinterpret_cast<NVIC_Type*>(static_cast<std::uintptr_t>(NVIC_BASE)))

constexpr std::uint32_t __NVIC_PRIO_BITS = 2;

// __disable_irq / __enable_irq set and clear PRIMASK: while it is set the core
// takes no interrupt, whatever its priority; one pending meanwhile is taken as
// soon as it clears.
#if defined(G0LAB_TARGET)
inline void __NOP() { __asm volatile("nop"); }
inline void __DSB() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void __ISB() { __asm volatile("isb 0xF" ::: "memory"); }
inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }
#else
inline void __NOP() { g0lab::chipbus::nop(); }
inline void __DSB() {}
inline void __ISB() {}
inline void __disable_irq() { g0lab::chipbus::set_primask(true); }
inline void __enable_irq() { g0lab::chipbus::set_primask(false); }
#endif

inline void __NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (static_cast<int>(IRQn) >= 0) {
    NVIC->ISER = 1u << (static_cast<std::uint32_t>(IRQn) & 0x1Fu);
  }
}

// Disabling acts at once: the barriers make sure no interrupt of the line is
// taken after the call returns.
inline void __NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (static_cast<int>(IRQn) >= 0) {
    NVIC->ICER = 1u << (static_cast<std::uint32_t>(IRQn) & 0x1Fu);
    __DSB();
    __ISB();
  }
}

inline void __NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t priority) {
  if (static_cast<int>(IRQn) < 0) return;
  const std::uint32_t n = static_cast<std::uint32_t>(IRQn);
  const std::uint32_t shift = (n & 3u) * 8u;
  const std::uint32_t byte = (priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu;
  reg32_t& word = NVIC->IP[n >> 2];
  word = (static_cast<std::uint32_t>(word) & ~(0xFFu << shift)) | (byte << shift);
}

// The vector table at the start of flash. The core loads the stack pointer
// from word 0 and starts at word 1 after reset; exception 16 + n runs the
// handler in word 16 + n.
#include <array>
#include <utility>

#include "chip/handlers.hpp"
#include "chip/vector_table.hpp"

extern "C" {
extern const char __initial_sp[];  // top of the stack reservation (linker script)
}

namespace {

using g0lab::vectors::Slot;
using g0lab::vectors::Vector;

constexpr Vector vector(Slot slot) {
  switch (slot) {
    case Slot::kInitialStack: return {.stack_top = __initial_sp};
    case Slot::kReset: return {.handler = Reset_Handler};
    case Slot::kNmi: return {.handler = NMI_Handler};
    case Slot::kHardFault: return {.handler = HardFault_Handler};
    case Slot::kSvCall: return {.handler = SVC_Handler};
    case Slot::kPendSv: return {.handler = PendSV_Handler};
    case Slot::kSysTick: return {.handler = SysTick_Handler};
    case Slot::kDefault: return {.handler = Default_Handler};
    case Slot::kDma1Channel1: return {.handler = DMA1_Channel1_IRQHandler};
    case Slot::kAdc1: return {.handler = ADC1_IRQHandler};
    case Slot::kTim2: return {.handler = TIM2_IRQHandler};
    case Slot::kTim3: return {.handler = TIM3_IRQHandler};
    case Slot::kUsart1: return {.handler = USART1_IRQHandler};
    case Slot::kReserved: break;
  }
  return {.zero = 0};
}

template <std::size_t... E>
constexpr std::array<Vector, sizeof...(E)> table(std::index_sequence<E...>) {
  return {vector(g0lab::vectors::slot(E))...};
}

}  // namespace

// The linker script keeps .isr_vector and places it first in flash.
extern "C" __attribute__((section(".isr_vector"),
                          used)) constinit const std::array<Vector, g0lab::vectors::kWords>
    __Vectors = table(std::make_index_sequence<g0lab::vectors::kWords>{});

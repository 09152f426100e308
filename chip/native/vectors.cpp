// The vector table as the bench sees it: exception number -> handler.
#include <array>
#include <utility>

#include "chip/handlers.hpp"
#include "chip/native/bench_hooks.hpp"
#include "chip/vector_table.hpp"

namespace {

using Handler = void (*)();
using g0lab::vectors::Slot;

// Natively a shared Default_Handler could not tell which line it serves, so
// each line without a handler gets its own.
template <unsigned ExceptionNumber>
void unhandled() {
  g0lab::chipbus::unhandled_exception(ExceptionNumber);
}

template <unsigned ExceptionNumber>
constexpr Handler handler() {
  switch (g0lab::vectors::slot(ExceptionNumber)) {
    case Slot::kNmi: return NMI_Handler;
    case Slot::kHardFault: return HardFault_Handler;
    case Slot::kSvCall: return SVC_Handler;
    case Slot::kPendSv: return PendSV_Handler;
    case Slot::kSysTick: return SysTick_Handler;
    case Slot::kDefault: return unhandled<ExceptionNumber>;
    case Slot::kDma1Channel1: return DMA1_Channel1_IRQHandler;
    case Slot::kAdc1: return ADC1_IRQHandler;
    case Slot::kTim2: return TIM2_IRQHandler;
    case Slot::kTim3: return TIM3_IRQHandler;
    case Slot::kUsart1: return USART1_IRQHandler;
    case Slot::kReserved:
    case Slot::kInitialStack:
    case Slot::kReset: break;
  }
  return nullptr;
}

template <unsigned... E>
constexpr std::array<Handler, sizeof...(E)> table(std::integer_sequence<unsigned, E...>) {
  return {handler<E>()...};
}

constexpr auto kHandlers = table(std::make_integer_sequence<unsigned, g0lab::vectors::kWords>{});

}  // namespace

extern "C" void (*g0lab_native_handler(unsigned exception_number))() {
  return exception_number < kHandlers.size() ? kHandlers[exception_number] : nullptr;
}

// The exceptions the firmware does not use. On the chip each loops for ever.
extern "C" void NMI_Handler() { g0lab::chipbus::unhandled_exception(2); }
extern "C" void HardFault_Handler() { g0lab::chipbus::unhandled_exception(3); }
extern "C" void SVC_Handler() { g0lab::chipbus::unhandled_exception(11); }
extern "C" void PendSV_Handler() { g0lab::chipbus::unhandled_exception(14); }
extern "C" void SysTick_Handler() { g0lab::chipbus::unhandled_exception(15); }
extern "C" void Default_Handler() { g0lab::chipbus::unhandled_exception(0); }

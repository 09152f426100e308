// What each of the 48 words of the vector table holds. The target's table
// (chip/vector_table.cpp) and the bench's handler lookup
// (chip/native/vectors.cpp) are both built from this one mapping, so the two
// worlds cannot disagree about which handler serves which exception.
#pragma once

#include <cstddef>
#include <cstdint>

namespace g0lab::vectors {

enum class Slot : unsigned char {
  kReserved,      // the word is zero
  kInitialStack,  // word 0: the top of the stack
  kReset,
  kNmi,
  kHardFault,
  kSvCall,
  kPendSv,
  kSysTick,
  kDefault,  // an interrupt line without a handler of its own
  kDma1Channel1,
  kAdc1,
  kTim2,
  kTim3,
  kUsart1,
};

inline constexpr std::size_t kWords = 48;        // 16 core entries + 32 interrupt lines
inline constexpr unsigned kFirstInterrupt = 16;  // exception number of interrupt line 0

// Interrupt line n is exception number 16 + n.
constexpr Slot line_slot(unsigned line) {
  switch (line) {
    case 9: return Slot::kDma1Channel1;  // voltmeter block complete
    case 12: return Slot::kAdc1;         // trigger detector
    case 15: return Slot::kTim2;         // meter capture edge
    case 16: return Slot::kTim3;         // capture complete
    case 27: return Slot::kUsart1;       // received character
    case 8:
    case 20:
    case 30:
    case 31: return Slot::kReserved;  // no interrupt on this chip
    default: return line < 32 ? Slot::kDefault : Slot::kReserved;
  }
}

constexpr Slot slot(unsigned exception_number) {
  switch (exception_number) {
    case 0: return Slot::kInitialStack;
    case 1: return Slot::kReset;
    case 2: return Slot::kNmi;
    case 3: return Slot::kHardFault;
    case 11: return Slot::kSvCall;
    case 14: return Slot::kPendSv;
    case 15: return Slot::kSysTick;
    default:
      return exception_number >= kFirstInterrupt && exception_number < kWords
                 ? line_slot(exception_number - kFirstInterrupt)
                 : Slot::kReserved;
  }
}

// One word of the target's table: the stack top, a handler or zero.
union Vector {
  const void* stack_top;
  void (*handler)();
  std::uintptr_t zero;
};
static_assert(sizeof(Vector) == sizeof(void (*)()), "a vector is one pointer");

}  // namespace g0lab::vectors

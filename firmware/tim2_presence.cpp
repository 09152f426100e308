#include "tim2_presence.hpp"

#include "chip/bus_probe.hpp"
#include "rcc.hpp"
#include "type_defines.hpp"

G0LAB_READ_BY_NAME bool tim2Present = false;

namespace {
// Bits in both halves and both levels: a 16-bit register, a stuck bus or a
// block that reads zero does not give it back.
constexpr std::uint32_t kProbePattern = 0xA5C3'5A3Cu;
}  // namespace

bool ProbeTim2() {
  const bool clocked = EnablePeripheralClock(RCC->APBENR1, RCC_APBENR1_TIM2EN);
  const auto reload = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&TIM2->ARR));
  std::uint32_t kept = 0;
  const bool answers =
      ProbeWrite32(reload, kProbePattern) && ProbeRead32(reload, kept) && kept == kProbePattern;
  if (clocked && answers) return true;
  RCC->APBENR1 &= ~RCC_APBENR1_TIM2EN;
  return false;
}

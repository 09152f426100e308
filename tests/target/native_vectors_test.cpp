// The bench's exception lookup: which handler each exception number reaches,
// and that the handlers of unused exceptions report the right number.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "chip/handlers.hpp"
#include "chip/native/bench_hooks.hpp"

namespace {
std::vector<unsigned> reported;
}

void g0lab::chipbus::unhandled_exception(unsigned exception_number) {
  reported.push_back(exception_number);
}

// Stand-ins for the firmware's five interrupt handlers.
extern "C" void DMA1_Channel1_IRQHandler() {}
extern "C" void ADC1_IRQHandler() {}
extern "C" void TIM2_IRQHandler() {}
extern "C" void TIM3_IRQHandler() {}
extern "C" void USART1_IRQHandler() {}

namespace {

using Handler = void (*)();

TEST(NativeVectors, InterruptLinesWithTheirOwnHandler) {
  const struct {
    unsigned line;
    Handler handler;
  } cases[] = {{9, DMA1_Channel1_IRQHandler},
               {12, ADC1_IRQHandler},
               {15, TIM2_IRQHandler},
               {16, TIM3_IRQHandler},
               {27, USART1_IRQHandler}};
  for (const auto& c : cases)
    EXPECT_EQ(g0lab_native_handler(16 + c.line), c.handler) << "line " << c.line;
}

TEST(NativeVectors, EntriesWithoutAHandler) {
  // Stack pointer, reset, the reserved core entries, reserved lines 8, 20, 30
  // and 31, and numbers past the table.
  for (unsigned e : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 13u, 16u + 8, 16u + 20, 16u + 30,
                     16u + 31, 48u, 1000u}) {
    EXPECT_EQ(g0lab_native_handler(e), nullptr) << "exception " << e;
  }
}

TEST(NativeVectors, UnusedExceptionsReportTheirOwnNumber) {
  const std::set<unsigned> own = {16 + 9, 16 + 12, 16 + 15, 16 + 16, 16 + 27};
  const std::set<unsigned> empty = {0,  1,  4,  5,      6,       7,       8,      9,
                                    10, 12, 13, 16 + 8, 16 + 20, 16 + 30, 16 + 31};
  reported.clear();
  std::vector<unsigned> expected;
  for (unsigned e = 0; e < 48; ++e) {
    if (own.count(e) || empty.count(e)) continue;
    const Handler h = g0lab_native_handler(e);
    ASSERT_NE(h, nullptr) << "exception " << e;
    h();
    expected.push_back(e);
  }
  EXPECT_EQ(expected.size(), 5u + 23u) << "NMI, HardFault, SVCall, PendSV, SysTick and 23 lines";
  EXPECT_EQ(reported, expected);
}

TEST(NativeVectors, SharedDefaultHandlerCannotNameItsLine) {
  reported.clear();
  Default_Handler();
  EXPECT_EQ(reported, std::vector<unsigned>{0});
}

}  // namespace

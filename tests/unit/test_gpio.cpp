/*
 * Drives the simulated GPIO port through register reads and writes, as firmware would, and through
 * input levels set from outside. The tests check reset values, the name of the signal a pin is
 * connected to, the set and reset registers, and how the input register is resolved. Ports start
 * in their reset state, where most pins are analog, so a test first configures the pins it uses.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "sim/gpio.hpp"

using g0lab::sim::Gpio;
using g0lab::sim::PinMode;

namespace {

// Puts `pin` into `mode` (and alternate function `af`) by field writes.
void configure(Gpio& gpio, int pin, PinMode mode, unsigned af = 0) {
  // Reads the register back and replaces one pin's field, so the other pins keep their modes. The
  // order means that the new mode is briefly paired with the old alternate function.
  gpio.write(Gpio::kModer, Gpio::moder(pin).with(gpio.read(Gpio::kModer), mode));
  // The alternate functions are spread over two registers; lower pins are in AFRL, the rest in
  // AFRH. afr() takes the port-wide pin number in both cases.
  const std::uint32_t afr_offset = pin < Gpio::kPinsPerAfr ? Gpio::kAfrl : Gpio::kAfrh;
  gpio.write(afr_offset, Gpio::afr(pin).with(gpio.read(afr_offset), af));
}
constexpr std::uint32_t pins(std::initializer_list<int> numbers) {
  std::uint32_t bits = 0;
  for (const int n : numbers) bits |= Gpio::pin_bit(n);
  return bits;
}

TEST(Gpio, ResetValues) {
  struct Case {
    char port;
    std::uint32_t offset, value;
  };
  // Port A differs from B because of the debug pins. Mode fields are two bits wide: in 0xEBFFFFFF
  // pins 13 and 14 hold 10 (alternate) and the others 11 (analog). In the pull value 0x24000000,
  // pin 13 holds 01 (up) and pin 14 holds 10 (down).
  const Case cases[] = {
      {'A', Gpio::kModer, 0xEBFFFFFF},
      {'A', Gpio::kOspeedr, 0x0C000000},
      {'A', Gpio::kPupdr, 0x24000000},
      {'A', Gpio::kOtyper, 0},
      {'A', Gpio::kOdr, 0},
      {'A', Gpio::kAfrh, 0},
      {'B', Gpio::kModer, 0xFFFFFFFF},
      {'B', Gpio::kOspeedr, 0},
      {'B', Gpio::kPupdr, 0},
      {'B', Gpio::kAfrl, 0},
  };
  for (const Case& c : cases) {
    Gpio gpio(c.port);
    EXPECT_EQ(gpio.read(c.offset), c.value) << c.port << " offset " << c.offset;
  }
  Gpio a('A');
  EXPECT_EQ(a.connection(13), "SWDIO");
  EXPECT_EQ(a.connection(14), "SWCLK");
  EXPECT_EQ(a.pull(13), Gpio::Pull::Up);
  EXPECT_EQ(a.pull(14), Gpio::Pull::Down);
  EXPECT_EQ(a.name(), "GPIOA");

  // A reset pulse restores the values after the firmware changed them.
  a.write(Gpio::kModer, 0);
  a.write(Gpio::kOdr, 0xFFFF);
  a.reset();
  EXPECT_EQ(a.read(Gpio::kModer), 0xEBFFFFFFu);
  EXPECT_EQ(a.read(Gpio::kOdr), 0u);
}

TEST(Gpio, ConnectionDecodesModeAndAlternateFunction) {
  struct Case {
    char port;
    int pin;
    PinMode mode;
    unsigned af;
    const char* expected;
  };
  // An alternate function without a known signal falls back to "AF" and its number, and an analog
  // pin without an ADC channel to "analog". Input and output ignore the alternate function, though
  // it stays readable.
  const Case cases[] = {
      {'A', 9, PinMode::Alternate, 1, "USART1_TX"}, {'A', 10, PinMode::Alternate, 1, "USART1_RX"},
      {'A', 0, PinMode::Alternate, 2, "TIM2_CH1"},  {'A', 5, PinMode::Alternate, 2, "TIM2_CH1"},
      {'A', 15, PinMode::Alternate, 2, "TIM2_CH1"}, {'A', 1, PinMode::Alternate, 2, "TIM2_CH2"},
      {'A', 7, PinMode::Alternate, 5, "TIM17_CH1"}, {'B', 9, PinMode::Alternate, 2, "TIM17_CH1"},
      {'B', 6, PinMode::Alternate, 0, "USART1_TX"}, {'A', 13, PinMode::Alternate, 0, "SWDIO"},
      {'A', 14, PinMode::Alternate, 0, "SWCLK"},    {'A', 15, PinMode::Alternate, 3, "AF3"},
      {'B', 9, PinMode::Alternate, 5, "AF5"},       {'A', 0, PinMode::Analog, 0, "ADC_IN0"},
      {'A', 7, PinMode::Analog, 0, "ADC_IN7"},      {'A', 11, PinMode::Analog, 0, "ADC_IN15"},
      {'A', 12, PinMode::Analog, 0, "ADC_IN16"},    {'A', 13, PinMode::Analog, 0, "ADC_IN17"},
      {'A', 14, PinMode::Analog, 0, "ADC_IN18"},    {'B', 0, PinMode::Analog, 0, "ADC_IN8"},
      {'B', 2, PinMode::Analog, 0, "ADC_IN10"},     {'B', 7, PinMode::Analog, 0, "ADC_IN11"},
      {'A', 8, PinMode::Analog, 0, "analog"},       {'B', 9, PinMode::Analog, 0, "analog"},
      {'A', 15, PinMode::Input, 2, "input"},        {'B', 9, PinMode::Output, 2, "output"},
  };
  for (const Case& c : cases) {
    Gpio gpio(c.port);
    int notified = 0;
    // Registered before configure() so that both of its writes are counted.
    gpio.set_config_listener([&] { ++notified; });
    configure(gpio, c.pin, c.mode, c.af);
    EXPECT_EQ(gpio.connection(c.pin), c.expected) << c.port << c.pin;
    EXPECT_EQ(gpio.mode(c.pin), c.mode);
    EXPECT_EQ(gpio.alternate_function(c.pin), c.af);
    // Some cases write back the value already there, such as alternate function 0 after reset, so
    // the listener is called for a write, not just for a change.
    EXPECT_EQ(notified, 2) << "MODER and AFR writes are announced";
  }
}

TEST(Gpio, BsrrSetWinsAndBrrResets) {
  Gpio gpio('B');
  gpio.write(Gpio::kOdr, 0x0F0F);
  // From 0x0F0F, resetting pins 0 and 1 gives 0x0F0C, then setting 0 and 4 gives 0x0F1D.
  gpio.write(Gpio::kBsrr, Gpio::kBr.bits(pins({0, 1})) | pins({0, 4}));  // pin 0 both: set wins
  EXPECT_EQ(gpio.read(Gpio::kOdr), 0x0F1Du);
  gpio.write(Gpio::kBrr, 0x0F00);
  EXPECT_EQ(gpio.read(Gpio::kOdr), 0x001Du);
  // Both registers act on the output latch when written and keep nothing to read back.
  EXPECT_EQ(gpio.read(Gpio::kBsrr), 0u);
  EXPECT_EQ(gpio.read(Gpio::kBrr), 0u);
  // A port has 16 pins, so the upper half of the word is dropped.
  gpio.write(Gpio::kOdr, 0xFFFFFFFF);
  EXPECT_EQ(gpio.read(Gpio::kOdr), 0xFFFFu);
}

TEST(Gpio, IdrFollowsModeLatchDriveAndPull) {
  Gpio gpio('A');
  configure(gpio, 2, PinMode::Output);
  configure(gpio, 3, PinMode::Input);
  configure(gpio, 4, PinMode::Input);
  // An alternate-function pin still has its input buffer on, so the level applied to pin 15 below
  // shows in the input register.
  configure(gpio, 15, PinMode::Alternate, 2);
  // Nothing drives pin 4 at first, so its pull-up alone decides the level.
  gpio.write(Gpio::kPupdr, Gpio::pupdr(4).with(gpio.read(Gpio::kPupdr), Gpio::Pull::Up));
  gpio.write(Gpio::kBsrr, Gpio::kBs.bits(pins({2})));
  gpio.set_input_level(3, true);
  gpio.set_input_level(15, true);
  gpio.set_input_level(5, true);  // analog: the input buffer is off
  const std::uint32_t idr = gpio.read(Gpio::kIdr);
  // PA13 (debug port, pulled up) reads high too.
  EXPECT_EQ(idr, pins({2, 3, 4, 13, 15}));
  gpio.set_input_level(4, false);  // driven low beats the pull-up
  gpio.write(Gpio::kBrr, pins({2}));
  EXPECT_EQ(gpio.read(Gpio::kIdr), pins({3, 13, 15}));
  // With the outside driver gone, the pull-up configured earlier takes over again and the pin
  // returns to high.
  gpio.release_input(4);
  EXPECT_TRUE(gpio.input_level(4));
}

}  // namespace

#include "sim/gpio.hpp"

#include <array>

namespace g0lab::sim {

namespace {

// The reset values that differ between the ports: PA13/PA14 come up as the
// debug port (AF0) with PA13 very fast and pulled up, PA14 pulled down; every
// other pin of both ports is analog.
struct PortReset {
  std::uint32_t moder, ospeedr, pupdr;
};
constexpr PortReset kPortAReset{.moder = 0xEBFFFFFF, .ospeedr = 0x0C000000, .pupdr = 0x24000000};
constexpr PortReset kPortBReset{.moder = 0xFFFFFFFF, .ospeedr = 0, .pupdr = 0};

constexpr std::uint32_t kPinBits = Gpio::kBs.mask();  // one bit a pin
// LCKR: LCK0..LCK15 and the lock key LCKK.
constexpr std::uint32_t kLckrFields = kPinBits | (1u << 16);

struct AfEntry {
  char port;
  int pin;
  unsigned af;
  const char* signal;
};

// Alternate functions of this chip's pins that the instrument and its tests
// care about: the serial port, the debug port and the timer channels.
constexpr AfEntry kAfTable[] = {
    {'A', 0, 2, "TIM2_CH1"},   {'A', 1, 2, "TIM2_CH2"},  {'A', 2, 2, "TIM2_CH3"},
    {'A', 3, 2, "TIM2_CH4"},   {'A', 4, 4, "TIM14_CH1"}, {'A', 5, 2, "TIM2_CH1"},
    {'A', 6, 1, "TIM3_CH1"},   {'A', 6, 5, "TIM16_CH1"}, {'A', 7, 1, "TIM3_CH2"},
    {'A', 7, 4, "TIM14_CH1"},  {'A', 7, 5, "TIM17_CH1"}, {'A', 8, 2, "TIM1_CH1"},
    {'A', 9, 1, "USART1_TX"},  {'A', 9, 2, "TIM1_CH2"},  {'A', 10, 1, "USART1_RX"},
    {'A', 10, 2, "TIM1_CH3"},  {'A', 11, 2, "TIM1_CH4"}, {'A', 13, 0, "SWDIO"},
    {'A', 14, 0, "SWCLK"},     {'A', 15, 2, "TIM2_CH1"}, {'B', 0, 1, "TIM3_CH3"},
    {'B', 1, 0, "TIM14_CH1"},  {'B', 1, 1, "TIM3_CH4"},  {'B', 3, 1, "TIM1_CH2"},
    {'B', 3, 2, "TIM2_CH2"},   {'B', 4, 1, "TIM3_CH1"},  {'B', 5, 1, "TIM3_CH2"},
    {'B', 6, 0, "USART1_TX"},  {'B', 6, 1, "TIM1_CH3"},  {'B', 7, 0, "USART1_RX"},
    {'B', 7, 2, "TIM17_CH1N"}, {'B', 8, 2, "TIM16_CH1"}, {'B', 9, 2, "TIM17_CH1"},
};

}  // namespace

RegisterFile<Gpio>::Table Gpio::register_table(char port) {
  // MODER and the AFRs route the pins: the bench follows them.
  static constexpr auto table = [](const PortReset& r) {
    return std::array<Register<Gpio>, 11>{{
        {.offset = kModer,
         .name = "MODER",
         .reset = r.moder,
         .writable = kAllBits,
         .observed = true},
        {.offset = kOtyper, .name = "OTYPER", .writable = kPinBits, .reserved = ~kPinBits},
        {.offset = kOspeedr, .name = "OSPEEDR", .reset = r.ospeedr, .writable = kAllBits},
        {.offset = kPupdr, .name = "PUPDR", .reset = r.pupdr, .writable = kAllBits},
        {.offset = kIdr, .name = "IDR", .value = &Gpio::idr_value},
        {.offset = kOdr, .name = "ODR", .writable = kPinBits, .reserved = ~kPinBits},
        // A pin whose set and reset bits are both written is set.
        {.offset = kBsrr, .name = "BSRR", .write_only = true, .written = &Gpio::bsrr_written},
        // The lock sequence is not modelled: LCKR is storage and locks nothing.
        {.offset = kLckr, .name = "LCKR", .writable = kLckrFields, .reserved = ~kLckrFields},
        {.offset = kAfrl, .name = "AFRL", .writable = kAllBits, .observed = true},
        {.offset = kAfrh, .name = "AFRH", .writable = kAllBits, .observed = true},
        {.offset = kBrr,
         .name = "BRR",
         .reserved = ~kPinBits,
         .clear_on_1 = kPinBits,
         .clears_in = kOdr,
         .write_only = true},
    }};
  };
  static constexpr auto kPortA = table(kPortAReset), kPortB = table(kPortBReset);
  return port == 'A' ? kPortA : kPortB;
}

Gpio::Gpio(char port)
    : RegisterMapped(register_table(port), Unlisted::ReadsZero),
      port_(port),
      name_(std::string("GPIO") + port) {
  reset();
}

void Gpio::reset() {
  regs_.reset();
  notify();
}

void Gpio::write(std::uint32_t offset, std::uint32_t value) {
  if (regs_.write(*this, offset, value)) notify();
}

void Gpio::bsrr_written(const RegisterWrite& w) {
  const std::uint32_t set = kBs.of(w.value), clear = kBr.of(w.value) & ~set;
  regs_[kOdr] = (regs_[kOdr] | set) & ~clear;
}

unsigned Gpio::alternate_function(int pin) const {
  return afr(pin).of(regs_[pin < kPinsPerAfr ? kAfrl : kAfrh]);
}

std::uint32_t Gpio::idr() const {
  std::uint32_t value = 0;
  for (int pin = 0; pin < kPins; ++pin) {
    bool high = false;
    switch (mode(pin)) {
      case PinMode::Analog: high = false; break;  // the input buffer is off
      case PinMode::Output: high = regs_[kOdr] & pin_bit(pin); break;
      case PinMode::Input:
      case PinMode::Alternate:
        if (driven_ & pin_bit(pin))
          high = driven_level_ & pin_bit(pin);
        else
          high = pull(pin) == Pull::Up;
        break;
    }
    value |= static_cast<std::uint32_t>(high) << pin;
  }
  return value;
}

std::string Gpio::connection(int pin) const {
  switch (mode(pin)) {
    case PinMode::Input: return "input";
    case PinMode::Output: return "output";
    case PinMode::Analog: {
      const int in = adc_input(port_, pin);
      return in < 0 ? "analog" : "ADC_IN" + std::to_string(in);
    }
    case PinMode::Alternate: break;
  }
  const unsigned af = alternate_function(pin);
  for (const AfEntry& e : kAfTable) {
    if (e.port == port_ && e.pin == pin && e.af == af) return e.signal;
  }
  return "AF" + std::to_string(af);
}

void Gpio::set_input_level(int pin, bool high) {
  driven_ |= pin_bit(pin);
  driven_level_ = high ? driven_level_ | pin_bit(pin) : driven_level_ & ~pin_bit(pin);
}

void Gpio::release_input(int pin) {
  driven_ &= ~pin_bit(pin);
  driven_level_ &= ~pin_bit(pin);
}

}  // namespace g0lab::sim

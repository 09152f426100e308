#include "sim/gpio.hpp"

namespace g0lab::sim {

namespace {

struct AfEntry {
  char port;
  int pin;
  unsigned af;
  const char* signal;
};

// Alternate functions of this chip's pins that the instrument and its tests
// care about: the serial port, the debug port and the timer channels.
constexpr AfEntry kAfTable[] = {
    {'A', 0, 2, "TIM2_CH1"},   {'A', 1, 2, "TIM2_CH2"},    {'A', 2, 2, "TIM2_CH3"},
    {'A', 3, 2, "TIM2_CH4"},   {'A', 4, 4, "TIM14_CH1"},   {'A', 5, 2, "TIM2_CH1"},
    {'A', 6, 1, "TIM3_CH1"},   {'A', 6, 5, "TIM16_CH1"},   {'A', 7, 1, "TIM3_CH2"},
    {'A', 7, 4, "TIM14_CH1"},  {'A', 7, 5, "TIM17_CH1"},   {'A', 8, 2, "TIM1_CH1"},
    {'A', 9, 1, "USART1_TX"},  {'A', 9, 2, "TIM1_CH2"},    {'A', 10, 1, "USART1_RX"},
    {'A', 10, 2, "TIM1_CH3"},  {'A', 11, 2, "TIM1_CH4"},   {'A', 13, 0, "SWDIO"},
    {'A', 14, 0, "SWCLK"},     {'A', 15, 2, "TIM2_CH1"},   {'B', 0, 1, "TIM3_CH3"},
    {'B', 1, 0, "TIM14_CH1"},  {'B', 1, 1, "TIM3_CH4"},    {'B', 3, 1, "TIM1_CH2"},
    {'B', 3, 2, "TIM2_CH2"},   {'B', 4, 1, "TIM3_CH1"},    {'B', 5, 1, "TIM3_CH2"},
    {'B', 6, 0, "USART1_TX"},  {'B', 6, 1, "TIM1_CH3"},    {'B', 7, 0, "USART1_RX"},
    {'B', 7, 2, "TIM17_CH1N"}, {'B', 8, 2, "TIM16_CH1"},   {'B', 9, 2, "TIM17_CH1"},
};

// ADC input of each pin, -1 where the pin has none.
constexpr int kAdcA[16] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, 15, 16, 17, 18, -1};
constexpr int kAdcB[16] = {8, 9, 10, -1, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

Gpio::Gpio(char port) : port_(port), name_(std::string("GPIO") + port) { reset(); }

void Gpio::reset() {
  if (port_ == 'A') {
    // PA13/PA14 come up as the debug port (AF0) with PA13 very fast and
    // pulled up, PA14 pulled down; every other pin is analog.
    moder_ = 0xEBFFFFFF;
    ospeedr_ = 0x0C000000;
    pupdr_ = 0x24000000;
  } else {
    moder_ = 0xFFFFFFFF;
    ospeedr_ = 0;
    pupdr_ = 0;
  }
  otyper_ = odr_ = lckr_ = afrl_ = afrh_ = 0;
  notify();
}

unsigned Gpio::alternate_function(int pin) const {
  return pin < 8 ? (afrl_ >> (4 * pin)) & 0xFu : (afrh_ >> (4 * (pin - 8))) & 0xFu;
}

std::uint32_t Gpio::idr() const {
  std::uint32_t value = 0;
  for (int pin = 0; pin < kPins; ++pin) {
    bool high = false;
    switch (mode(pin)) {
      case PinMode::Analog: high = false; break;  // the input buffer is off
      case PinMode::Output: high = (odr_ >> pin) & 1u; break;
      case PinMode::Input:
      case PinMode::Alternate:
        if ((driven_ >> pin) & 1u)
          high = (driven_level_ >> pin) & 1u;
        else
          high = pull(pin) == Pull::Up;
        break;
    }
    value |= static_cast<std::uint32_t>(high) << pin;
  }
  return value;
}

std::uint32_t Gpio::peek(std::uint32_t offset) {
  switch (offset) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr: return idr();
    case kOdr: return odr_;
    case kLckr: return lckr_;
    case kAfrl: return afrl_;
    case kAfrh: return afrh_;
    default: return 0;  // BSRR and BRR are write-only
  }
}

void Gpio::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kModer: moder_ = value; notify(); break;
    case kOtyper: otyper_ = value & 0xFFFFu; break;
    case kOspeedr: ospeedr_ = value; break;
    case kPupdr: pupdr_ = value; break;
    case kOdr: odr_ = value & 0xFFFFu; break;
    case kBsrr: {
      // A pin whose set and reset bits are both written is set.
      const std::uint32_t set = value & 0xFFFFu, clear = (value >> 16) & ~set;
      odr_ = (odr_ | set) & ~clear;
      break;
    }
    case kBrr: odr_ &= ~(value & 0xFFFFu); break;
    // The lock sequence is not modelled: LCKR is storage and locks nothing.
    case kLckr: lckr_ = value & 0x1FFFFu; break;
    case kAfrl: afrl_ = value; notify(); break;
    case kAfrh: afrh_ = value; notify(); break;
    default: break;
  }
}

std::string Gpio::connection(int pin) const {
  switch (mode(pin)) {
    case PinMode::Input: return "input";
    case PinMode::Output: return "output";
    case PinMode::Analog: {
      const int in = (port_ == 'A' ? kAdcA : kAdcB)[pin];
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
  driven_ |= 1u << pin;
  driven_level_ = (driven_level_ & ~(1u << pin)) | (static_cast<std::uint32_t>(high) << pin);
}

void Gpio::release_input(int pin) {
  driven_ &= ~(1u << pin);
  driven_level_ &= ~(1u << pin);
}

}  // namespace g0lab::sim

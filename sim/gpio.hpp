// A general-purpose I/O port (GPIOA or GPIOB): the configuration registers, the
// output latch with its atomic set/reset registers, and the input levels the
// bench drives. connection() decodes what each pin is routed to on this chip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class Gpio final : public RegisterMapped<Gpio> {
 public:
  static constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C,
                                 kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20,
                                 kAfrh = 0x24, kBrr = 0x28;
  static constexpr int kPins = 16;

  enum class PinMode : std::uint32_t { Input, Output, Alternate, Analog };
  enum class Pull : std::uint32_t { None, Up, Down, Reserved };
  // A pin's fields: its bit in OTYPER, IDR, ODR (and BSRR's halves), its two
  // bits in MODER, OSPEEDR and PUPDR, its four in AFRL (pins 0..7) or AFRH.
  static constexpr std::uint32_t pin_bit(int pin) { return 1u << static_cast<unsigned>(pin); }
  static constexpr Field<PinMode> moder(int pin) { return {2u * static_cast<unsigned>(pin), 2}; }
  static constexpr Field<> ospeedr(int pin) { return {2u * static_cast<unsigned>(pin), 2}; }
  static constexpr Field<Pull> pupdr(int pin) { return {2u * static_cast<unsigned>(pin), 2}; }
  static constexpr int kPinsPerAfr = 8;
  static constexpr Field<> afr(int pin) {
    return {4u * static_cast<unsigned>(pin % kPinsPerAfr), 4};
  }
  // BSRR: the pins to set, then the pins to reset; one bit a pin in each.
  static constexpr Field<> kBs{0, 16}, kBr{16, 16};

  explicit Gpio(char port);

  std::string_view name() const override { return name_; }
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  char port() const { return port_; }
  PinMode mode(int pin) const { return moder(pin).of(regs_[kModer]); }
  unsigned alternate_function(int pin) const;
  bool output_push_pull(int pin) const { return !(regs_[kOtyper] & pin_bit(pin)); }
  unsigned output_speed(int pin) const { return ospeedr(pin).of(regs_[kOspeedr]); }
  Pull pull(int pin) const { return pupdr(pin).of(regs_[kPupdr]); }
  bool output_latch(int pin) const { return regs_[kOdr] & pin_bit(pin); }  // ODR bit
  // The level IDR shows for the pin.
  bool input_level(int pin) const { return idr() & pin_bit(pin); }

  // The converter input a pin of port `port` is inside the chip, -1 where it
  // has none.
  static constexpr int adc_input(char port, int pin) {
    constexpr int kPortA[kPins] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, 15, 16, 17, 18, -1};
    constexpr int kPortB[kPins] = {8, 9, 10, -1, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1};
    return (port == 'A' ? kPortA : kPortB)[pin];
  }

  // What the pin is connected to: "USART1_TX", "TIM2_CH1", "SWDIO",
  // "ADC_IN5", "analog", "input", "output", or "AF<n>" for an alternate
  // function this model does not know.
  std::string connection(int pin) const;

  // The level the bench drives onto the pin. An undriven pin reads its pull
  // (low when floating).
  void set_input_level(int pin, bool high);
  void release_input(int pin);

  // Called after every MODER or AFR write, and after a reset.
  void set_config_listener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  static RegisterFile<Gpio>::Table register_table(char port);
  std::uint32_t idr() const;
  std::uint32_t idr_value(unsigned) const { return idr(); }
  void bsrr_written(const RegisterWrite& w);
  void notify() {
    if (listener_) listener_();
  }

  char port_;
  std::string name_;
  // Inputs driven by the bench (survive a register reset: they are outside the chip).
  std::uint32_t driven_ = 0, driven_level_ = 0;
  std::function<void()> listener_;
};

using PinMode = Gpio::PinMode;

}  // namespace g0lab::sim

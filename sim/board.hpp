// The simulated STM32G030F6 on its bench: every peripheral model, wired as on
// the chip, behind one bus, with one event queue and one interrupt controller;
// plus the bench around it: the host end of the serial line, the analog
// sources on the ADC inputs, the digital source on the meter input and the
// probes on the PWM output pins.
//
// The board runs no firmware itself; a Device (native or emulated) drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/adc.hpp"
#include "sim/analog.hpp"
#include "sim/bus.hpp"
#include "sim/context.hpp"
#include "sim/dma.hpp"
#include "sim/dmamux.hpp"
#include "sim/flash.hpp"
#include "sim/gpio.hpp"
#include "sim/host_line.hpp"
#include "sim/nvic.hpp"
#include "sim/pins.hpp"
#include "sim/rcc.hpp"
#include "sim/scheduler.hpp"
#include "sim/syscfg.hpp"
#include "sim/system_memory.hpp"
#include "sim/timer.hpp"
#include "sim/usart.hpp"

namespace g0lab::sim {

class Board {
 public:
  using FaultHandler = std::function<void(const std::string&)>;

  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  Scheduler& scheduler() { return scheduler_; }
  Nvic& nvic() { return nvic_; }
  Bus& bus() { return bus_; }
  const ClockTree& clocks() const { return *rcc_; }
  SimContext& context() { return context_; }

  Rcc& rcc() { return *rcc_; }
  FlashInterface& flash() { return *flash_; }
  Syscfg& syscfg() { return *syscfg_; }
  Gpio& gpioa() { return *gpioa_; }
  Gpio& gpiob() { return *gpiob_; }
  Usart& usart1() { return *usart1_; }
  Adc& adc1() { return *adc1_; }
  Dma& dma1() { return *dma1_; }
  Dmamux& dmamux1() { return *dmamux1_; }
  Timer& tim1() { return *tim1_; }
  Timer& tim2() { return *tim2_; }
  Timer& tim3() { return *tim3_; }
  Timer& tim17() { return *tim17_; }
  CalibrationValues& calibration() { return *calibration_; }

  HostLine& host() { return *host_; }
  AnalogInputs& analog() { return *analog_; }
  Pins& pins() { return *pins_; }

  // Firmware RAM the DMA may write (the sample buffer), and how to write it:
  // the native device writes this process's memory, the emulator its RAM image.
  void declare_dma_ram(std::uint32_t base, std::uint32_t size);
  void set_memory_port(std::function<void(std::uint32_t address, std::uint16_t value)> write16);
  void dma_write16(std::uint32_t address, std::uint16_t value);

  // Everyone who wants to hear the bytes the device sends (devices checking a
  // stop condition, the simulator program streaming them out).
  void add_receive_listener(std::function<void(const LineByte&)> listener) {
    receive_listeners_.push_back(std::move(listener));
  }

  // A fault of the firmware under test. The default handler throws Fault.
  void fault(const std::string& message) { fault_handler_(message); }
  void set_fault_handler(FaultHandler handler) { fault_handler_ = std::move(handler); }

 private:
  void wire_signals();
  void map_on_the_bus();
  void reset_from_rcc(RccClock which);

  FaultHandler fault_handler_;
  Scheduler scheduler_;
  Nvic nvic_;
  Bus bus_;
  std::unique_ptr<FlashInterface> flash_;
  std::unique_ptr<Rcc> rcc_;
  SimContext context_;
  std::unique_ptr<Syscfg> syscfg_;
  std::unique_ptr<Gpio> gpioa_;
  std::unique_ptr<Gpio> gpiob_;
  std::unique_ptr<Usart> usart1_;
  std::unique_ptr<HostLine> host_;
  std::unique_ptr<AnalogInputs> analog_;
  std::unique_ptr<Adc> adc1_;
  std::unique_ptr<Dma> dma1_;
  std::unique_ptr<Dmamux> dmamux1_;
  std::unique_ptr<Timer> tim1_;
  std::unique_ptr<Timer> tim2_;
  std::unique_ptr<Timer> tim3_;
  std::unique_ptr<Timer> tim17_;
  std::unique_ptr<CalibrationValues> calibration_;
  std::unique_ptr<Pins> pins_;

  struct RamRange {
    std::uint32_t base;
    std::uint32_t size;
  };
  std::vector<RamRange> dma_ram_;
  std::function<void(std::uint32_t, std::uint16_t)> memory_write16_;
  std::vector<std::function<void(const LineByte&)>> receive_listeners_;
};

}  // namespace g0lab::sim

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
#include "sim/reserved_range.hpp"
#include "sim/scheduler.hpp"
#include "sim/syscfg.hpp"
#include "sim/system_memory.hpp"
#include "sim/timer.hpp"
#include "sim/usart.hpp"

namespace g0lab::sim {

// What sits at TIM2's address on the chip. The G030's datasheet lists no
// TIM2 and its reference manual marks TIM2's range and RCC bits reserved,
// without saying what an access there does; the G031, the same die, has the
// timer.
enum class Tim2Fitting {
  Present,   // TIM2 as on the G031 (the default)
  Absent,    // the range and TIM2's RCC bits read as 0 and ignore writes
  Faulting,  // every access to the range is a bus error (a HardFault)
};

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

  // A chip fault: a rule of the datasheet or the reference manual the
  // firmware under test broke, found by the simulated chip. Strict (the
  // default), it goes to the fault handler, which ends the run (the default
  // handler throws Fault; the devices install their own). Otherwise the run
  // goes on, with the chip doing what the model says (mostly: ignoring the
  // access), and the fault goes to the chip-fault listener.
  void fault(const std::string& message);
  void set_fault_handler(FaultHandler handler) { fault_handler_ = std::move(handler); }
  void set_strict(bool strict) { strict_ = strict; }
  bool strict() const { return strict_; }
  // Every chip fault so far, strict or not.
  const std::vector<std::string>& chip_faults() const { return chip_faults_; }
  void set_chip_fault_listener(FaultHandler listener) {
    chip_fault_listener_ = std::move(listener);
  }

  // TIM2's fitting; set it before the firmware runs (it is what the chip is).
  void set_tim2(Tim2Fitting fitting);
  Tim2Fitting tim2_fitting() const { return tim2_fitting_; }

 private:
  void wire_signals();
  void wire_faults();
  void map_on_the_bus();
  void reset_from_rcc(RccClock which);

  FaultHandler fault_handler_;
  FaultHandler chip_fault_listener_;
  bool strict_ = true;
  std::vector<std::string> chip_faults_;
  Tim2Fitting tim2_fitting_ = Tim2Fitting::Present;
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
  ReservedRange no_tim2_{"TIM2's reserved range"};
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

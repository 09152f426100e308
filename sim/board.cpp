/*
 * Builds the peripheral models, connects their signals to each other and places them on the bus.
 * The constructor creates the models in order of dependency, then wires signals and fault reports
 * and maps the address blocks. From then on control runs through callbacks: a timer update starts
 * a conversion, its result asks the multiplexer for a DMA transfer, and the DMA writes through
 * dma_write16(). Faults reported through the board's callbacks meet in fault(), which records them
 * before it decides who hears of them.
 */
#include "sim/board.hpp"

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

// The initialisers run in the order the members are declared, which matters here: rcc_ needs
// scheduler_ and flash_, and context_ needs rcc_. The fault callbacks capture the board, not the
// handler, so a handler installed later also serves the models built here.
Board::Board()
    : fault_handler_([](const std::string& m) { throw Fault(m); }),
      bus_([this](const std::string& m) { fault(m); }),
      flash_(std::make_unique<FlashInterface>()),
      rcc_(std::make_unique<Rcc>(
          scheduler_, [this](const std::string& m) { fault(m); }, *flash_)),
      context_{scheduler_, nvic_, *rcc_, [this](const std::string& m) { fault(m); }},
      syscfg_(std::make_unique<Syscfg>()),
      gpioa_(std::make_unique<Gpio>('A')),
      gpiob_(std::make_unique<Gpio>('B')) {
  usart1_ = std::make_unique<Usart>(context_);
  host_ = std::make_unique<HostLine>(scheduler_, *usart1_);
  // The list is walked when a byte arrives, so listeners added after construction are called too,
  // in the order they were added.
  host_->set_receive_listener([this](const LineByte& b) {
    for (auto& listener : receive_listeners_) listener(b);
  });
  analog_ = std::make_unique<AnalogInputs>();
  adc1_ = std::make_unique<Adc>(context_, *analog_);
  // The DMA reads through the bus, with its address and clock checks, but writes only to declared
  // RAM through dma_write16().
  dma1_ = std::make_unique<Dma>(
      context_, [this](std::uint32_t address) { return bus_.read32(address); },
      [this](std::uint32_t address, std::uint16_t value) { dma_write16(address, value); });
  dmamux1_ = std::make_unique<Dmamux>([this](int channel) { dma1_->request(channel); });
  tim1_ = std::make_unique<Timer>(context_, TimerKind::Tim1);
  tim2_ = std::make_unique<Timer>(context_, TimerKind::Tim2);
  tim3_ = std::make_unique<Timer>(context_, TimerKind::Tim3);
  tim17_ = std::make_unique<Timer>(context_, TimerKind::Tim17);
  calibration_ = std::make_unique<CalibrationValues>([this](const std::string& m) { fault(m); });
  pins_ = std::make_unique<Pins>(context_, *gpioa_, *gpiob_, *tim2_, *tim17_);
  // The wiring dereferences the model pointers, so it has to follow the creation of all of them.
  wire_signals();
  wire_faults();
  map_on_the_bus();
}

void Board::fault(const std::string& message) {
  // Recorded first because the handler may throw, as the default one does. If a strict handler
  // returns instead, the caller carries on after the fault.
  chip_faults_.push_back(message);
  if (strict_) {
    fault_handler_(message);
  } else if (chip_fault_listener_) {
    chip_fault_listener_(message);
  }
}

void Board::set_tim2(Tim2Fitting fitting) {
  tim2_fitting_ = fitting;
  // Mapping at a base that is already mapped replaces the old region, so the fitting can be
  // switched without unmapping. The timer model itself stays alive and wired in all three cases.
  const board_map::Block& block = board_map::kTim2;
  switch (fitting) {
    case Tim2Fitting::Present:
      bus_.map(block.base, block.size, *tim2_, &rcc_->clock_gate(RccClock::Tim2));
      break;
    case Tim2Fitting::Absent: bus_.map(block.base, block.size, no_tim2_); break;
    case Tim2Fitting::Faulting:
      bus_.map_bus_error(block.base, block.size, "TIM2's range, answering with bus errors");
      break;
  }
  // Faulting counts as fitted here: only the timer's own range changes, not its bits in RCC.
  rcc_->set_tim2_fitted(fitting != Tim2Fitting::Absent);
}

Board::~Board() = default;

// The signals between the models, as the chip routes them.
void Board::wire_signals() {
  // The sampling chain: TIM1's update drives TRGO (TIM3's ITR0, the sample
  // counter's clock) and TRGO2 (the converter's trigger); every conversion
  // result requests a DMA transfer through the multiplexer.
  tim1_->set_trgo_listener([this] { tim3_->itr_pulse(0); });
  // TIM3's TRGO (its OC1REF, when the sample counter ends a capture) gates
  // the sample clock through TIM1's ITR2.
  tim3_->set_trgo_level_listener([this](bool high) { tim1_->set_itr_level(2, high); });
  tim1_->set_trgo2_listener([this] { adc1_->on_trgo2_rising(); });
  // The request goes to the multiplexer, whose callback from the constructor passes the chosen
  // channel on to dma1_.
  adc1_->set_dma_request([this] { dmamux1_->request(Dmamux::kAdcRequest); });
  flash_->set_write_listener([this] { rcc_->check_flash_latency(); });
  rcc_->set_reset_listener([this](RccClock which) { reset_from_rcc(which); });
  // Counters re-base at the moment the timer clock changes.
  rcc_->set_clock_listener([this] {
    for (Timer* t : {tim1_.get(), tim2_.get(), tim3_.get(), tim17_.get()}) t->clock_changed();
  });
}

// The models whose reserved bits the board checks and that have no fault
// reporter of their own report through the board.
void Board::wire_faults() {
  const auto report = [this](const std::string& m) { fault(m); };
  flash_->set_fault_reporter(report);
  syscfg_->set_fault_reporter(report);
  gpioa_->set_fault_reporter(report);
  gpiob_->set_fault_reporter(report);
  dmamux1_->set_fault_reporter(report);
}

// Every model at its block of the board map, behind its RCC clock enable.
void Board::map_on_the_bus() {
  namespace map = board_map;
  // Without a scheduler the bus would treat each newly enabled clock as settled at once.
  bus_.set_scheduler(scheduler_);
  // The bus compares a gate's enabling_access with its own access count, so RCC has to count with
  // the same counter.
  rcc_->count_accesses_with(bus_.core_accesses());
  const auto gate = [this](RccClock c) { return &rcc_->clock_gate(c); };
  const auto place = [this](const map::Block& b, Peripheral& p, ClockGate* clock = nullptr) {
    bus_.map(b.base, b.size, p, clock);
  };
  place(map::kTim2, *tim2_, gate(RccClock::Tim2));
  place(map::kTim3, *tim3_, gate(RccClock::Tim3));
  place(map::kSyscfg, *syscfg_, gate(RccClock::Syscfg));
  place(map::kAdc1, *adc1_, gate(RccClock::Adc));
  place(map::kTim1, *tim1_, gate(RccClock::Tim1));
  place(map::kUsart1, *usart1_, gate(RccClock::Usart1));
  place(map::kTim17, *tim17_, gate(RccClock::Tim17));
  place(map::kDma1, *dma1_, gate(RccClock::Dma1));
  // The multiplexer shares the DMA's clock gate, just as reset_from_rcc() resets the two together.
  place(map::kDmamux1, *dmamux1_, gate(RccClock::Dma1));
  // RCC is mapped without a gate, since the firmware must reach it to enable the other clocks.
  place(map::kRcc, *rcc_);
  place(map::kFlash, *flash_);
  place(map::kGpioA, *gpioa_, gate(RccClock::GpioA));
  place(map::kGpioB, *gpiob_, gate(RccClock::GpioB));
  place(map::kNvic, nvic_);
  place(map::kCalibration, *calibration_);  // system memory: no clock to enable
}

void Board::reset_from_rcc(RccClock which) {
  switch (which) {
    case RccClock::GpioA: gpioa_->reset(); break;
    case RccClock::GpioB: gpiob_->reset(); break;
    case RccClock::Dma1:
      dma1_->reset();
      dmamux1_->reset();
      break;
    case RccClock::Tim2: tim2_->reset(); break;
    case RccClock::Tim3: tim3_->reset(); break;
    case RccClock::Syscfg: syscfg_->reset(); break;
    case RccClock::Tim1: tim1_->reset(); break;
    case RccClock::Usart1: usart1_->reset(); break;
    case RccClock::Tim17: tim17_->reset(); break;
    case RccClock::Adc: adc1_->reset(); break;
    // A flash reset request leaves the flash model as it is.
    case RccClock::Flash: break;
  }
}

void Board::declare_dma_ram(std::uint32_t base, std::uint32_t size) {
  dma_ram_.push_back(RamRange{base, size});
}

void Board::set_memory_port(std::function<void(std::uint32_t, std::uint16_t)> write16) {
  memory_write16_ = std::move(write16);
}

void Board::dma_write16(std::uint32_t address, std::uint16_t value) {
  for (const RamRange& r : dma_ram_) {
    // An address below the base wraps to a large unsigned offset and fails the first test. The
    // second needs room for both bytes: in a range of 0x100 bytes, offset 0xFE passes and 0xFF
    // does not.
    if (address - r.base < r.size && r.base + r.size - address >= 2) {
      // Without a memory port the value is dropped, and no fault is raised because the address
      // itself is allowed.
      if (memory_write16_) memory_write16_(address, value);
      return;
    }
  }
  fault("DMA write to " + hex32(address) +
        ", outside the RAM the board declares (the sample buffer)");
}

}  // namespace g0lab::sim

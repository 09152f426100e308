#include "sim/board.hpp"

#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {
// Base addresses of the models (chip-facts section 1). Every region is 1 KiB
// except the core's system control space.
constexpr std::uint32_t kTim2 = 0x40000000, kTim3 = 0x40000400, kSyscfg = 0x40010000,
                        kAdc1 = 0x40012400, kTim1 = 0x40012C00, kUsart1 = 0x40013800,
                        kTim17 = 0x40014800, kDma1 = 0x40020000, kDmamux1 = 0x40020800,
                        kRcc = 0x40021000, kFlash = 0x40022000, kGpioA = 0x50000000,
                        kGpioB = 0x50000400;
constexpr std::uint32_t kRegion = 0x400;
}  // namespace

Board::Board()
    : fault_handler_([](const std::string& m) { throw Fault(m); }),
      bus_([this](const std::string& m) { fault(m); }),
      flash_(std::make_unique<FlashInterface>()),
      rcc_(std::make_unique<Rcc>(scheduler_, [this](const std::string& m) { fault(m); }, *flash_)),
      context_{scheduler_, nvic_, *rcc_, [this](const std::string& m) { fault(m); }} {
  syscfg_ = std::make_unique<Syscfg>();
  gpioa_ = std::make_unique<Gpio>('A');
  gpiob_ = std::make_unique<Gpio>('B');
  usart1_ = std::make_unique<Usart>(context_);
  host_ = std::make_unique<HostLine>(scheduler_, *usart1_);
  host_->set_receive_listener([this](const LineByte& b) {
    for (auto& listener : receive_listeners_) listener(b);
  });
  analog_ = std::make_unique<AnalogInputs>();
  adc1_ = std::make_unique<Adc>(context_, *analog_);
  dma1_ = std::make_unique<Dma>(
      context_, [this](std::uint32_t address) { return bus_.read32(address); },
      [this](std::uint32_t address, std::uint16_t value) { dma_write16(address, value); });
  dmamux1_ = std::make_unique<Dmamux>([this](int channel) { dma1_->request(channel); });
  tim1_ = std::make_unique<Timer>(context_, TimerKind::Tim1);
  tim2_ = std::make_unique<Timer>(context_, TimerKind::Tim2);
  tim3_ = std::make_unique<Timer>(context_, TimerKind::Tim3);
  tim17_ = std::make_unique<Timer>(context_, TimerKind::Tim17);
  pins_ = std::make_unique<Pins>(context_, *gpioa_, *gpiob_, *tim2_, *tim17_);

  // The sampling chain: TIM1's update drives TRGO (TIM3's ITR0, the sample
  // counter's clock) and TRGO2 (the converter's trigger); every conversion
  // result requests a DMA transfer through the multiplexer.
  tim1_->set_trgo_listener([this] { tim3_->itr_pulse(0); });
  // TIM3's TRGO (its OC1REF, when the sample counter ends a capture) gates
  // the sample clock through TIM1's ITR2.
  tim3_->set_trgo_level_listener([this](bool high) { tim1_->set_itr_level(2, high); });
  tim1_->set_trgo2_listener([this] { adc1_->on_trgo2_rising(); });
  adc1_->set_dma_request([this] { dmamux1_->request(Dmamux::kAdcRequest); });
  flash_->set_write_listener([this] { rcc_->check_flash_latency(); });
  rcc_->set_reset_listener([this](RccClock which) { reset_from_rcc(which); });
  // Counters re-base at the moment the timer clock changes.
  rcc_->set_clock_listener([this] {
    for (Timer* t : {tim1_.get(), tim2_.get(), tim3_.get(), tim17_.get()}) t->clock_changed();
  });

  const auto gate = [this](RccClock c) { return [this, c] { return rcc_->clock_enabled(c); }; };
  bus_.map(kTim2, kRegion, *tim2_, gate(RccClock::Tim2));
  bus_.map(kTim3, kRegion, *tim3_, gate(RccClock::Tim3));
  bus_.map(kSyscfg, kRegion, *syscfg_, gate(RccClock::Syscfg));
  bus_.map(kAdc1, kRegion, *adc1_, gate(RccClock::Adc));
  bus_.map(kTim1, kRegion, *tim1_, gate(RccClock::Tim1));
  bus_.map(kUsart1, kRegion, *usart1_, gate(RccClock::Usart1));
  bus_.map(kTim17, kRegion, *tim17_, gate(RccClock::Tim17));
  bus_.map(kDma1, kRegion, *dma1_, gate(RccClock::Dma1));
  bus_.map(kDmamux1, kRegion, *dmamux1_, gate(RccClock::Dma1));
  bus_.map(kRcc, kRegion, *rcc_);
  bus_.map(kFlash, kRegion, *flash_);
  bus_.map(kGpioA, kRegion, *gpioa_, gate(RccClock::GpioA));
  bus_.map(kGpioB, kRegion, *gpiob_, gate(RccClock::GpioB));
  bus_.map(Nvic::kBase, Nvic::kSize, nvic_);
}

Board::~Board() = default;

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
    if (address - r.base < r.size && r.base + r.size - address >= 2) {
      if (memory_write16_) memory_write16_(address, value);
      return;
    }
  }
  fault("DMA write to " + hex32(address) + ", outside the RAM the board declares (the sample buffer)");
}

}  // namespace g0lab::sim

// Scenarios run on both devices: the native build of the firmware and the
// target image in the emulator, on the same simulated chip. A scenario is a
// TEST_P of a fixture derived from DeviceTest; G0LAB_DEVICE_SCENARIOS(Suite)
// instantiates it for both kinds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/lib/frame_decoder.hpp"
#include "native/native_device.hpp"
#include "sim/board_map.hpp"
#include "sim/device.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::testing {

inline std::unique_ptr<sim::Device> make_device(const std::string& kind) {
  if (kind == "native") return native::make_native_device();
#if defined(G0LAB_HAVE_EMULATOR)
  return emu::make_emulated_device(G0LAB_TARGET_ELF);
#else
  return nullptr;
#endif
}

// Register addresses the scenarios probe: the board map's blocks and the
// models' offsets, by the names the scenarios use.
namespace reg {
namespace map = sim::board_map;
// The timers' blocks, and the offsets of the timer registers probed there.
inline constexpr std::uint32_t kTim1 = map::kTim1.base, kTim2 = map::kTim2.base,
                               kTim3 = map::kTim3.base, kTim17 = map::kTim17.base;
inline constexpr std::uint32_t kCr1 = sim::Timer::kCr1, kCcer = sim::Timer::kCcer,
                               kCnt = sim::Timer::kCnt, kPsc = sim::Timer::kPsc,
                               kArr = sim::Timer::kArr, kCcr1 = sim::Timer::kCcr1;
inline constexpr std::uint32_t kUsart1Brr = map::kUsart1.at(sim::Usart::kBrr);
inline constexpr std::uint32_t kAdcIer = map::kAdc1.at(sim::Adc::kIer),
                               kAdcCfgr1 = map::kAdc1.at(sim::Adc::kCfgr1),
                               kAdcCfgr2 = map::kAdc1.at(sim::Adc::kCfgr2),
                               kAdcSmpr = map::kAdc1.at(sim::Adc::kSmpr),
                               kAdcTr1 = map::kAdc1.at(sim::Adc::kTr1),
                               kAdcChselr = map::kAdc1.at(sim::Adc::kChselr);
inline constexpr std::uint32_t kDma1Ccr1 = map::kDma1.at(sim::Dma::ccr(1)),
                               kDma1Cndtr1 = map::kDma1.at(sim::Dma::cndtr(1));
inline constexpr std::uint32_t kNvicIser = map::kNvic.at(sim::Nvic::kIser);
inline constexpr std::uint32_t kRccApbenr2 = map::kRcc.at(sim::Rcc::kApbenr2);
inline constexpr std::uint32_t kTim1en = 1u << 11;         // RCC APBENR2: TIM1's clock
inline constexpr std::uint32_t kTim2en = 1u << 0;          // RCC APBENR1: TIM2's clock
inline constexpr std::uint32_t kAwd1ie = sim::Adc::kAwd1;  // ADC IER: trigger detector armed
}  // namespace reg

// The interrupt lines of the chip's blocks.
namespace irq = sim::board_map::irq;

// The device's baud-rate divisor (64 MHz / 556 = 115,108 bit/s): one character
// of 10 bits takes 5,560 cycles on its line.
inline constexpr std::uint32_t kBaudDivisor = 556;
inline constexpr std::uint64_t kCharCycles = 10 * kBaudDivisor;
inline constexpr double kCharTime = kCharCycles / 64e6;

class DeviceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dev_ = make_device(GetParam());
    ASSERT_TRUE(dev_) << "this build has no emulator (libunicorn-dev missing at configure time)";
    // Every scenario runs on the strict chip: a broken rule of the datasheet
    // or the manual ends the run, and TearDown reports it.
    dev_->set_strict(true);
  }
  void TearDown() override {
    if (dev_ && !dev_->faults().empty())
      ADD_FAILURE() << "device fault: " << dev_->faults().front();
  }

  sim::Device& dev() { return *dev_; }
  sim::Board& board() { return dev_->board(); }
  bool emulated() const { return GetParam() == "emulated"; }
  // Size of a pointer in the firmware's records (the records hold pointers).
  std::uint32_t pointer_size() const { return emulated() ? 4 : 8; }

  std::uint32_t peek(std::uint32_t address) { return dev_->peek(address); }
  std::uint32_t tim(std::uint32_t base, std::uint32_t offset) { return peek(base + offset); }

  // Start-up, then the host sends `text` (after `delay` seconds).
  void boot(double seconds = 0.01) { dev_->run_for(seconds); }
  // Sends a command and lets the device run until the command has arrived and
  // `after` more seconds have passed.
  void command(const std::string& text, double after = 0.005) {
    dev_->send(text);
    dev_->run_for(static_cast<double>(text.size()) * (10.0 / 115200.0) + after);
  }
  std::string received() { return dev_->received_bytes(); }

  // Every message the device has sent so far, decoded (incrementally).
  const std::vector<host::Message>& messages() {
    const auto& bytes = dev_->received();
    for (; decoded_bytes_ < bytes.size(); ++decoded_bytes_) {
      decoder_.feed(bytes[decoded_bytes_].value, bytes[decoded_bytes_].cycle);
    }
    for (auto& m : decoder_.take()) messages_.push_back(std::move(m));
    return messages_;
  }
  std::size_t count(host::Message::Kind kind) {
    std::size_t n = 0;
    for (const auto& m : messages()) n += m.kind == kind ? 1 : 0;
    return n;
  }
  // Runs until `n` messages of `kind` have arrived in all, or `timeout` passes.
  bool wait_for(host::Message::Kind kind, std::size_t n, double timeout) {
    return dev_->run_until([&] { return count(kind) >= n; }, timeout);
  }
  // Nothing on the line was garbage or a broken message.
  void expect_clean_stream() {
    messages();
    EXPECT_EQ(decoder_.skipped(), 0u);
    EXPECT_EQ(decoder_.errors(), 0u);
  }

 private:
  std::unique_ptr<sim::Device> dev_;
  host::FrameDecoder decoder_;
  std::size_t decoded_bytes_ = 0;
  std::vector<host::Message> messages_;
};

#define G0LAB_DEVICE_SCENARIOS(Suite)                          \
  INSTANTIATE_TEST_SUITE_P(                                    \
      Devices, Suite, ::testing::Values("native", "emulated"), \
      [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })

}  // namespace g0lab::testing

// DMA1: five channels, peripheral-to-memory transfers on request.
//
// A request moves one data item at the moment it is raised (on the chip the
// transfer follows a few bus cycles later, after arbitration; no firmware of
// ours can observe that difference, and it keeps one conversion to one event).
// Memory-to-peripheral (DIR = 1) and memory-to-memory are not modelled and are
// reported when a channel is enabled with them. Transfer errors never occur:
// the board's memory writer reports a bad address itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/context.hpp"
#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class Dma final : public RegisterMapped<Dma> {
 public:
  static constexpr int kChannels = 5;

  // Register offsets: the flags of all channels, then each channel's four
  // registers (channel n from 1).
  static constexpr std::uint32_t kIsr = 0x00, kIfcr = 0x04;
  static constexpr std::uint32_t kChannelStride = 0x14;
  static constexpr std::uint32_t ccr(int n) {
    return 0x08 + kChannelStride * static_cast<std::uint32_t>(n - 1);
  }
  static constexpr std::uint32_t cndtr(int n) { return ccr(n) + 0x4; }
  static constexpr std::uint32_t cpar(int n) { return ccr(n) + 0x8; }
  static constexpr std::uint32_t cmar(int n) { return ccr(n) + 0xC; }

  // CCRx bits.
  static constexpr std::uint32_t kEn = 1u << 0, kTcie = 1u << 1, kHtie = 1u << 2, kTeie = 1u << 3,
                                 kDir = 1u << 4, kCirc = 1u << 5, kPinc = 1u << 6, kMinc = 1u << 7,
                                 kMem2mem = 1u << 14;
  // CCRx: the peripheral's and the memory's data size, the channel's priority.
  enum class DataSize : std::uint32_t { Bits8 = 0, Bits16 = 1, Bits32 = 2, Reserved = 3 };
  static constexpr Field<DataSize> kPsize{8, 2}, kMsize{10, 2};
  static constexpr Field<> kPl{12, 2};
  // CNDTRx: the transfers still due.
  static constexpr Field<> kNdt{0, 16};
  // Each channel's flags in ISR / IFCR: a group of four bits, channel n's
  // (from 1) at 4 (n - 1), each flag at its place in the group.
  static constexpr Field<> channel_flags(int n) { return {4u * static_cast<unsigned>(n - 1), 4}; }
  static constexpr std::uint32_t kGif = 1u << 0, kTcif = 1u << 1, kHtif = 1u << 2, kTeif = 1u << 3;

  Dma(SimContext& ctx, std::function<std::uint32_t(std::uint32_t address)> read_peripheral,
      std::function<void(std::uint32_t address, std::uint16_t value)> write_memory16);

  std::string_view name() const override { return "DMA1"; }
  void reset() override;

  // The request line of `channel` (1..5) is raised once: one transfer if the
  // channel is enabled and has transfers left.
  void request(int channel);

 private:
  // What a channel keeps besides its registers (CNDTR reads the transfers
  // still due).
  struct Channel {
    std::uint32_t programmed = 0;  // the count software wrote, reloaded in circular mode
    std::uint32_t index = 0;       // items moved since the channel was enabled or reloaded
    std::uint32_t flags = 0;       // TCIF | HTIF | TEIF (GIF is derived)
  };

  static RegisterFile<Dma>::Table register_table();
  // Channel n from 0, as the hooks number the copies.
  std::uint32_t& ccr_of(int n) { return regs_[ccr(n + 1)]; }
  std::uint32_t ccr_of(int n) const { return regs_[ccr(n + 1)]; }
  std::uint32_t isr(unsigned = 0) const;
  void ifcr_written(const RegisterWrite& w);
  void ccr_written(const RegisterWrite& w);
  bool channel_stopped(const RegisterWrite& w);
  void cndtr_written(const RegisterWrite& w);
  bool wants_irq(int n) const;
  void update_irq();

  SimContext& ctx_;
  std::function<std::uint32_t(std::uint32_t)> read_peripheral_;
  std::function<void(std::uint32_t, std::uint16_t)> write_memory16_;
  std::array<Channel, kChannels> ch_{};
  std::array<bool, 3> line_{};
};

}  // namespace g0lab::sim

// DMAMUX1: routes peripheral DMA requests to the DMA1 channels. Channel n's
// request line (CnCR.DMAREQ_ID) feeds DMA1 channel n + 1. Synchronisation,
// event generation and the request generators are kept as register storage
// only; nothing here uses them.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/register_mapped.hpp"

namespace g0lab::sim {

class Dmamux : public RegisterMapped<Dmamux> {
 public:
  static constexpr int kChannels = 5;
  static constexpr int kRequestGenerators = 4;
  // Register offsets: CnCR (n from 0) and RGnCR at 4-byte steps, and the
  // status and clear-flag registers of each group.
  static constexpr std::uint32_t kC0cr = 0x000, kCsr = 0x080, kCfr = 0x084;
  static constexpr std::uint32_t kRg0cr = 0x100, kRgsr = 0x140, kRgcfr = 0x144;
  static constexpr std::uint32_t kCopyStride = 4;
  static constexpr std::uint32_t ccr(int n) {
    return kC0cr + kCopyStride * static_cast<std::uint32_t>(n);
  }
  // CnCR: the request the channel forwards.
  static constexpr Field<> kDmareqId{0, 8};
  // Request identifiers (DMAREQ_ID values) of the peripherals that have them here.
  static constexpr int kAdcRequest = 5;

  explicit Dmamux(std::function<void(int dma_channel)> to_dma);

  std::string_view name() const override { return "DMAMUX1"; }

  // A peripheral raises its request: every channel selecting it forwards it.
  void request(int request_id);

 private:
  static RegisterFile<Dmamux>::Table register_table();

  std::function<void(int)> to_dma_;
};

}  // namespace g0lab::sim

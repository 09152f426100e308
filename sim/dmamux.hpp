// DMAMUX1: routes peripheral DMA requests to the DMA1 channels. Channel n's
// request line (CnCR.DMAREQ_ID) feeds DMA1 channel n + 1. Synchronisation,
// event generation and the request generators are kept as register storage
// only; nothing here uses them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/peripheral.hpp"

namespace g0lab::sim {

class Dmamux : public Peripheral {
 public:
  static constexpr int kChannels = 5;
  // Request identifiers (DMAREQ_ID values) of the peripherals that have them here.
  static constexpr int kAdcRequest = 5;

  explicit Dmamux(std::function<void(int dma_channel)> to_dma);

  std::string_view name() const override { return "DMAMUX1"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // A peripheral raises its request: every channel selecting it forwards it.
  void request(int request_id);

 private:
  std::function<void(int)> to_dma_;
  std::array<std::uint32_t, kChannels> ccr_{};
  std::array<std::uint32_t, 4> rgcr_{};
};

}  // namespace g0lab::sim

#include "sim/dmamux.hpp"

namespace g0lab::sim {

RegisterFile<Dmamux>::Table Dmamux::register_table() {
  // CnCR besides DMAREQ_ID: SOIE 8, EGE 9, SE 16, SPOL 18:17, NBREQ 23:19, SYNC_ID 28:24.
  static constexpr std::uint32_t kCcrFields = kDmareqId.mask() | 0x1FFF0300u;
  static constexpr std::uint32_t kRgcrFields = 0x00FF011Fu;
  static constexpr Register<Dmamux> kTable[] = {
      {.offset = kC0cr,
       .name = "CCR",
       .writable = kCcrFields,
       .reserved = ~kCcrFields,
       .copies = kChannels,
       .stride = kCopyStride},
      // No overrun is ever modelled: the status registers read 0.
      {.offset = kCsr, .name = "CSR"},
      {.offset = kCfr, .name = "CFR", .write_only = true},
      // RGnCR: SIG_ID 4:0, OIE 8, GE 16, GPOL 18:17, GNBREQ 23:19.
      {.offset = kRg0cr,
       .name = "RGCR",
       .writable = kRgcrFields,
       .reserved = ~kRgcrFields,
       .copies = kRequestGenerators,
       .stride = kCopyStride},
      {.offset = kRgsr, .name = "RGSR"},
      {.offset = kRgcfr, .name = "RGCFR", .write_only = true},
  };
  return kTable;
}

Dmamux::Dmamux(std::function<void(int)> to_dma)
    : RegisterMapped(register_table(), Unlisted::ReadsZero), to_dma_(std::move(to_dma)) {}

void Dmamux::request(int request_id) {
  // Identifier 0 means "no request selected".
  if (request_id <= 0 || !to_dma_) return;
  for (int n = 0; n < kChannels; ++n) {
    if (kDmareqId.of(regs_[ccr(n)]) == static_cast<std::uint32_t>(request_id)) to_dma_(n + 1);
  }
}

}  // namespace g0lab::sim

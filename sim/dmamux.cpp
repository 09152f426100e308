#include "sim/dmamux.hpp"

namespace g0lab::sim {

namespace {
// CnCR: DMAREQ_ID 7:0, SOIE 8, EGE 9, SE 16, SPOL 18:17, NBREQ 23:19, SYNC_ID 28:24.
constexpr std::uint32_t kCcrMask = 0x1FFF03FFu;
constexpr std::uint32_t kDmareqId = 0xFFu;
// Request generator RGnCR at 0x100 + 4n: SIG_ID 4:0, OIE 8, GE 16, GPOL 18:17, GNBREQ 23:19.
constexpr std::uint32_t kRgcrBase = 0x100;
constexpr std::uint32_t kRgcrMask = 0x00FF011Fu;
}  // namespace

Dmamux::Dmamux(std::function<void(int)> to_dma) : to_dma_(std::move(to_dma)) { reset(); }

void Dmamux::reset() {
  ccr_.fill(0);
  rgcr_.fill(0);
}

std::uint32_t Dmamux::read(std::uint32_t offset) {
  if (offset < 4u * kChannels && offset % 4 == 0) return ccr_[offset / 4];
  if (offset >= kRgcrBase && offset < kRgcrBase + 4u * rgcr_.size() && offset % 4 == 0) {
    return rgcr_[(offset - kRgcrBase) / 4];
  }
  return 0;  // status registers: no overrun is ever modelled
}

void Dmamux::write(std::uint32_t offset, std::uint32_t value) {
  if (offset < 4u * kChannels && offset % 4 == 0) {
    ccr_[offset / 4] = value & kCcrMask;
  } else if (offset >= kRgcrBase && offset < kRgcrBase + 4u * rgcr_.size() && offset % 4 == 0) {
    rgcr_[(offset - kRgcrBase) / 4] = value & kRgcrMask;
  }
}

void Dmamux::request(int request_id) {
  // Identifier 0 means "no request selected".
  if (request_id <= 0 || !to_dma_) return;
  for (int n = 0; n < kChannels; ++n) {
    if ((ccr_[static_cast<std::size_t>(n)] & kDmareqId) == static_cast<std::uint32_t>(request_id)) {
      to_dma_(n + 1);
    }
  }
}

}  // namespace g0lab::sim

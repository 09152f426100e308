#include "sim/flash.hpp"

namespace g0lab::sim {

void FlashInterface::reset() {
  regs_.fill(0);
  regs_[kAcr / 4] = kAcrReset;
  regs_[kCr / 4] = kCrReset;
}

std::uint32_t FlashInterface::peek(std::uint32_t offset) {
  if (offset >= kSize) return 0;
  // The key registers are write-only.
  if (offset == kKeyr || offset == kOptkeyr) return 0;
  return regs_[offset / 4];
}

void FlashInterface::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kSize) return;
  if (offset == kAcr) {
    // Bit 10 is not a field on this chip; it keeps the value it has at reset.
    constexpr std::uint32_t writable =
        kAcrLatency | kAcrPrften | kAcrIcen | kAcrIcrst | kAcrEmpty | kAcrDbgSwen;
    std::uint32_t& acr = regs_[kAcr / 4];
    acr = (acr & ~writable) | (value & writable);
    if (listener_) listener_();
    return;
  }
  regs_[offset / 4] = value;
}

}  // namespace g0lab::sim

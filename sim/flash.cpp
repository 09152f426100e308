#include "sim/flash.hpp"

namespace g0lab::sim {

RegisterFile<FlashInterface>::Table FlashInterface::register_table() {
  // The block's other words (option and ECC registers) are storage too.
  static constexpr Register<FlashInterface> kTable[] = {
      // ACR resets with ICEN and bit 10 set; bit 10 is not a field on this
      // chip and keeps that value.
      {.offset = kAcr,
       .name = "ACR",
       .reset = kAcrIcen | (1u << 10),
       .writable = kAcrLatency | kAcrPrften | kAcrIcen | kAcrIcrst | kAcrEmpty | kAcrDbgSwen,
       .observed = true},
      // The key registers are write-only.
      {.offset = kKeyr, .name = "KEYR", .writable = kAllBits, .write_only = true},
      {.offset = kOptkeyr, .name = "OPTKEYR", .writable = kAllBits, .write_only = true},
      {.offset = kSr, .name = "SR", .writable = kAllBits},
      {.offset = kCr, .name = "CR", .reset = kCrLock | kCrOptlock, .writable = kAllBits},
  };
  return kTable;
}

FlashInterface::FlashInterface() : RegisterMapped(register_table(), Unlisted::Storage) {}

void FlashInterface::write(std::uint32_t offset, std::uint32_t value) {
  if (regs_.write(*this, offset, value) && listener_) listener_();
}

}  // namespace g0lab::sim

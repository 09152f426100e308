/*
 * Stores the flash interface's registers and tracks two wait-state settings: the one programmed in
 * ACR and the one in effect. A raised latency counts only once ACR is read back, a lowered one at
 * once.
 */
#include "sim/flash.hpp"

namespace g0lab::sim {

namespace {
// Bits left out here are both unwritable and reserved in ACR, since the table uses the complement.
constexpr std::uint32_t kAcrFields =
    FlashInterface::kAcrLatency.mask() | FlashInterface::kAcrPrften | FlashInterface::kAcrIcen |
    FlashInterface::kAcrIcrst | FlashInterface::kAcrEmpty | FlashInterface::kAcrDbgSwen;
}  // namespace

RegisterFile<FlashInterface>::Table FlashInterface::register_table() {
  // The block's other words (option and ECC registers) are storage too.
  static constexpr Register<FlashInterface> kTable[] = {
      // ACR resets with ICEN and bit 10 set.
      {.offset = kAcr,
       .name = "ACR",
       .reset = kAcrIcen | kAcrBit10,
       .writable = kAcrFields,
       .reserved = ~kAcrFields,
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

std::uint32_t FlashInterface::read(std::uint32_t offset) {
  const std::uint32_t value = regs_.read(*this, offset);
  // Reading any other register leaves a raised latency pending.
  if (offset == kAcr) effective_latency_ = kAcrLatency.of(value);
  return value;
}

void FlashInterface::write(std::uint32_t offset, std::uint32_t value) {
  if (regs_.write(*this, offset, value)) {
    // With 2 in effect, writing 1 gives 1 immediately; writing 2 again leaves 1 until ACR is read.
    // This precedes the listener so it sees the lowered value.
    if (latency() < effective_latency_) effective_latency_ = latency();
    if (listener_) listener_();
  }
}

void FlashInterface::reset() {
  regs_.reset();
  effective_latency_ = latency();
}

}  // namespace g0lab::sim

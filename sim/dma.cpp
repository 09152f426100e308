#include "sim/dma.hpp"

#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {
constexpr std::uint32_t kCcrFields = Dma::kEn | Dma::kTcie | Dma::kHtie | Dma::kTeie | Dma::kDir |
                                     Dma::kCirc | Dma::kPinc | Dma::kMinc | Dma::kPsize.mask() |
                                     Dma::kMsize.mask() | Dma::kPl.mask() | Dma::kMem2mem;
constexpr std::uint32_t kFlagMask = Dma::kTcif | Dma::kHtif | Dma::kTeif;

// Bytes of an item of `size` (the reserved encoding as 8: no transfer takes it).
std::uint32_t size_bytes(Dma::DataSize size) { return 1u << static_cast<std::uint32_t>(size); }
std::uint32_t psize(std::uint32_t ccr) { return size_bytes(Dma::kPsize.of(ccr)); }
std::uint32_t msize(std::uint32_t ccr) { return size_bytes(Dma::kMsize.of(ccr)); }

std::string channel_name(int n) { return "DMA1 channel " + std::to_string(n + 1); }
}  // namespace

RegisterFile<Dma>::Table Dma::register_table() {
  static constexpr Register<Dma> kTable[] = {
      {.offset = kIsr, .name = "ISR", .value = &Dma::isr},
      {.offset = kIfcr,
       .name = "IFCR",
       .write_only = true,
       .interrupt = true,
       .written = &Dma::ifcr_written},
      {.offset = ccr(1),
       .name = "CCR",
       .writable = kCcrFields,
       .interrupt = true,
       .copies = kChannels,
       .stride = kChannelStride,
       .written = &Dma::ccr_written},
      // The chip keeps the programmed count and addresses while the channel runs.
      {.offset = cndtr(1),
       .name = "CNDTR",
       .writable = kNdt.mask(),
       .copies = kChannels,
       .stride = kChannelStride,
       .guard = &Dma::channel_stopped,
       .written = &Dma::cndtr_written},
      {.offset = cpar(1),
       .name = "CPAR",
       .writable = kAllBits,
       .copies = kChannels,
       .stride = kChannelStride,
       .guard = &Dma::channel_stopped},
      {.offset = cmar(1),
       .name = "CMAR",
       .writable = kAllBits,
       .copies = kChannels,
       .stride = kChannelStride,
       .guard = &Dma::channel_stopped},
  };
  return kTable;
}

Dma::Dma(SimContext& ctx, std::function<std::uint32_t(std::uint32_t)> read_peripheral,
         std::function<void(std::uint32_t, std::uint16_t)> write_memory16)
    : RegisterMapped(register_table(), Unlisted::ReadsZero, &Dma::update_irq),
      ctx_(ctx),
      read_peripheral_(std::move(read_peripheral)),
      write_memory16_(std::move(write_memory16)) {
  reset();
}

void Dma::reset() {
  regs_.reset();
  ch_.fill(Channel{});
  // line_ is not cleared above because it records what the NVIC was last told; comparing against
  // it here lowers a line that was still high.
  update_irq();
}

std::uint32_t Dma::isr(unsigned) const {
  std::uint32_t value = 0;
  for (int n = 0; n < kChannels; ++n) {
    std::uint32_t f = ch_[static_cast<std::size_t>(n)].flags & kFlagMask;
    if (f) f |= kGif;
    value |= channel_flags(n + 1).bits(f);
  }
  return value;
}

void Dma::ifcr_written(const RegisterWrite& w) {
  for (int n = 0; n < kChannels; ++n) {
    const std::uint32_t bits = channel_flags(n + 1).of(w.value);
    Channel& c = ch_[static_cast<std::size_t>(n)];
    if ((bits & kGif) && (ccr_of(n) & kEn)) {
      // An erratum of the chip: a global clear that coincides with a transfer
      // error can leave the channel impossible to disable and TEIF unset.
      ctx_.fault(channel_name(n) +
                 ": flags cleared through CGIF while the channel is enabled; on this chip "
                 "that can lose a transfer error and the channel's disable (an erratum): clear "
                 "TCIF, HTIF and TEIF one by one while it runs");
    }
    if (bits & kGif) c.flags = 0;  // CGIF clears all four flags of the channel
    c.flags &= ~(bits & kFlagMask);
  }
}

bool Dma::channel_stopped(const RegisterWrite& w) {
  if (!(ccr_of(static_cast<int>(w.copy)) & kEn)) return true;
  ctx_.fault(channel_name(static_cast<int>(w.copy)) + ": " + std::string(w.name) +
             " written while the channel is enabled (EN = 1); the chip ignores the write, "
             "disable the channel first");
  return false;
}

void Dma::ccr_written(const RegisterWrite& w) {
  const int n = static_cast<int>(w.copy);
  // Only a change of EN from 0 to 1 restarts the index; rewriting CCR with EN already set leaves a
  // running transfer where it is.
  if (!(w.old & kEn) && (ccr_of(n) & kEn)) {
    // Enabling starts from the programmed addresses with the count in CNDTR.
    ch_[w.copy].index = 0;
    if (ccr_of(n) & (kDir | kMem2mem)) {
      ctx_.fault(channel_name(n) +
                 " enabled for memory-to-peripheral or memory-to-memory transfers, which this "
                 "model does not implement");
    }
  }
}

// Takes the count from the register file, where it is already cut to 16 bits, so a circular reload
// restores exactly what software can read back.
void Dma::cndtr_written(const RegisterWrite& w) { ch_[w.copy].programmed = regs_[w.offset]; }

void Dma::request(int channel) {
  if (channel < 1 || channel > kChannels) return;
  Channel& c = ch_[static_cast<std::size_t>(channel - 1)];
  const std::uint32_t ccr = regs_[Dma::ccr(channel)];
  // A reference, so the countdown below shows directly in the register.
  std::uint32_t& cndtr = regs_[Dma::cndtr(channel)];
  // A non-circular channel whose count ran out takes no more requests, enabled or not.
  if (!(ccr & kEn) || cndtr == 0) return;

  const std::uint32_t ps = psize(ccr), ms = msize(ccr);
  const std::uint32_t paddr = regs_[cpar(channel)] + ((ccr & kPinc) ? c.index * ps : 0);
  // The index counts items, not bytes: the fourth item (index 3) of a 16-bit channel with MINC
  // goes to CMAR + 6.
  const std::uint32_t maddr = regs_[cmar(channel)] + ((ccr & kMinc) ? c.index * ms : 0);

  // The peripheral port reads the item from its 32-bit word on the APB.
  const std::uint32_t word = read_peripheral_ ? read_peripheral_(paddr & ~3u) : 0;
  // Brings the addressed bytes down to bit 0: an address ending in 2 shifts by 16 and selects the
  // upper halfword.
  std::uint32_t item = word >> (8 * (paddr & 3u));
  // Full words skip the mask, since shifting a 32-bit value by 32 is undefined.
  if (ps < 4) item &= (1u << (8 * ps)) - 1u;
  // Packing between different sizes: a narrower destination takes the low
  // bits, a wider one is zero-extended (the upper bits of `item` are already 0).
  if (ms < 4) item &= (1u << (8 * ms)) - 1u;

  if (maddr % ms != 0) {
    ctx_.fault(channel_name(channel - 1) + ": memory address " + hex32(maddr) +
               " is not aligned to the memory data size");
  } else if (ms == 2) {
    if (write_memory16_) write_memory16_(maddr, static_cast<std::uint16_t>(item));
  } else if (ms == 4) {
    if (write_memory16_) {
      // The memory port takes halfwords, so a word goes out in two, low half at the lower address
      // as in little-endian memory.
      write_memory16_(maddr, static_cast<std::uint16_t>(item));
      write_memory16_(maddr + 2, static_cast<std::uint16_t>(item >> 16));
    }
  } else {
    ctx_.fault(channel_name(channel - 1) + ": 8-bit memory transfers are not modelled");
  }

  // Reached after a reported item too, if the fault handler returns, so each accepted request uses
  // up one count.
  ++c.index;
  --cndtr;
  const std::uint32_t before = c.flags;
  // The division rounds down: a count of 8 raises HTIF with 4 left, a count of 5 with 2 left, and
  // a count of 1 raises HTIF and TCIF on the same item.
  if (cndtr == c.programmed / 2) c.flags |= kHtif;
  if (cndtr == 0) {
    c.flags |= kTcif;
    if (ccr & kCirc) {
      // The reload keeps CNDTR above 0, so the next request is accepted; without CIRC it stays at
      // 0 and further requests are ignored.
      cndtr = c.programmed;
      c.index = 0;
    }
  }
  // With CCR unchanged here, the interrupt levels can differ only if a flag is new.
  if (c.flags != before) update_irq();
}

bool Dma::wants_irq(int n) const {
  const std::uint32_t flags = ch_[static_cast<std::size_t>(n)].flags, ccr = ccr_of(n);
  return ((flags & kTcif) && (ccr & kTcie)) || ((flags & kHtif) && (ccr & kHtie)) ||
         ((flags & kTeif) && (ccr & kTeie));
}

void Dma::update_irq() {
  const std::array<bool, 3> level{wants_irq(0), wants_irq(1) || wants_irq(2),
                                  wants_irq(3) || wants_irq(4)};
  // Channel 1 has a line of its own; channels 2 and 3 share one, 4 and 5 another.
  constexpr std::array<int, 3> lines{board_map::irq::kDma1Channel1, board_map::irq::kDma1Channel2_3,
                                     board_map::irq::kDma1Channel4_5};
  for (std::size_t i = 0; i < level.size(); ++i) {
    // The NVIC hears only of changes. A shared line stays high until neither of its channels wants
    // it, so clearing channel 2 alone does not drop it while channel 3 is pending.
    if (level[i] != line_[i]) {
      line_[i] = level[i];
      ctx_.nvic.set_level(lines[i], level[i]);
    }
  }
}

}  // namespace g0lab::sim

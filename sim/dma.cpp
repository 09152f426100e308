#include "sim/dma.hpp"

#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {
constexpr std::uint32_t kIsr = 0x00, kIfcr = 0x04, kChannelBase = 0x08, kChannelStride = 0x14;
constexpr std::uint32_t kCcr = 0x0, kCndtr = 0x4, kCpar = 0x8, kCmar = 0xC;
// CCR: EN..MEM2MEM (bits 14:0).
constexpr std::uint32_t kCcrMask = 0x7FFFu;
constexpr std::uint32_t kFlagMask = Dma::kTcif | Dma::kHtif | Dma::kTeif;

std::uint32_t size_bytes(std::uint32_t field) {
  return 1u << (field & 3u);
}  // 00 8, 01 16, 10 32 bit
std::uint32_t psize(std::uint32_t ccr) { return size_bytes(ccr >> 8); }
std::uint32_t msize(std::uint32_t ccr) { return size_bytes(ccr >> 10); }

std::string channel_name(int n) { return "DMA1 channel " + std::to_string(n + 1); }
}  // namespace

Dma::Dma(SimContext& ctx, std::function<std::uint32_t(std::uint32_t)> read_peripheral,
         std::function<void(std::uint32_t, std::uint16_t)> write_memory16)
    : ctx_(ctx),
      read_peripheral_(std::move(read_peripheral)),
      write_memory16_(std::move(write_memory16)) {
  reset();
}

void Dma::reset() {
  ch_.fill(Channel{});
  update_irq();
}

std::uint32_t Dma::isr() const {
  std::uint32_t value = 0;
  for (int n = 0; n < kChannels; ++n) {
    std::uint32_t f = ch_[static_cast<std::size_t>(n)].flags & kFlagMask;
    if (f) f |= kGif;
    value |= f << (4 * n);
  }
  return value;
}

std::uint32_t Dma::read(std::uint32_t offset) {
  if (offset == kIsr) return isr();
  if (offset == kIfcr) return 0;  // write-only
  if (offset < kChannelBase || offset >= kChannelBase + kChannelStride * kChannels) return 0;
  const std::uint32_t rel = offset - kChannelBase;
  const Channel& c = ch_[rel / kChannelStride];
  switch (rel % kChannelStride) {
    case kCcr: return c.ccr;
    case kCndtr: return c.cndtr;
    case kCpar: return c.cpar;
    case kCmar: return c.cmar;
    default: return 0;
  }
}

void Dma::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == kIsr) return;  // read-only
  if (offset == kIfcr) {
    for (int n = 0; n < kChannels; ++n) {
      const std::uint32_t w = (value >> (4 * n)) & 0xFu;
      Channel& c = ch_[static_cast<std::size_t>(n)];
      if (w & kGif) c.flags = 0;  // CGIF clears all four flags of the channel
      c.flags &= ~(w & kFlagMask);
    }
    update_irq();
    return;
  }
  if (offset < kChannelBase || offset >= kChannelBase + kChannelStride * kChannels) return;
  const std::uint32_t rel = offset - kChannelBase;
  write_channel(static_cast<int>(rel / kChannelStride), rel % kChannelStride, value);
}

void Dma::write_channel(int n, std::uint32_t reg, std::uint32_t value) {
  Channel& c = ch_[static_cast<std::size_t>(n)];
  const bool enabled = c.ccr & kEn;
  const char* names[] = {"CCR", "CNDTR", "CPAR", "CMAR"};
  if (reg != kCcr && enabled) {
    // The chip keeps the programmed count and addresses while the channel runs.
    ctx_.fault(channel_name(n) + ": " + names[reg / 4] +
               " written while the channel is enabled (EN = 1); the chip ignores the write, "
               "disable the channel first");
    return;
  }
  switch (reg) {
    case kCcr: {
      const std::uint32_t old = c.ccr;
      c.ccr = value & kCcrMask;
      if (!(old & kEn) && (c.ccr & kEn)) {
        // Enabling starts from the programmed addresses with the count in CNDTR.
        c.index = 0;
        if (c.ccr & (kDir | kMem2mem)) {
          ctx_.fault(channel_name(n) +
                     " enabled for memory-to-peripheral or memory-to-memory transfers, which this "
                     "model does not implement");
        }
      }
      update_irq();
      break;
    }
    case kCndtr:
      c.cndtr = value & 0xFFFFu;
      c.programmed = c.cndtr;
      break;
    case kCpar: c.cpar = value; break;
    case kCmar: c.cmar = value; break;
    default: break;
  }
}

void Dma::request(int channel) {
  if (channel < 1 || channel > kChannels) return;
  Channel& c = ch_[static_cast<std::size_t>(channel - 1)];
  // A non-circular channel whose count ran out takes no more requests, enabled or not.
  if (!(c.ccr & kEn) || c.cndtr == 0) return;

  const std::uint32_t ps = psize(c.ccr), ms = msize(c.ccr);
  const std::uint32_t paddr = c.cpar + ((c.ccr & kPinc) ? c.index * ps : 0);
  const std::uint32_t maddr = c.cmar + ((c.ccr & kMinc) ? c.index * ms : 0);

  // The peripheral port reads the item from its 32-bit word on the APB.
  const std::uint32_t word = read_peripheral_ ? read_peripheral_(paddr & ~3u) : 0;
  std::uint32_t item = word >> (8 * (paddr & 3u));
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
      write_memory16_(maddr, static_cast<std::uint16_t>(item));
      write_memory16_(maddr + 2, static_cast<std::uint16_t>(item >> 16));
    }
  } else {
    ctx_.fault(channel_name(channel - 1) + ": 8-bit memory transfers are not modelled");
  }

  ++c.index;
  --c.cndtr;
  const std::uint32_t before = c.flags;
  if (c.cndtr == c.programmed / 2) c.flags |= kHtif;
  if (c.cndtr == 0) {
    c.flags |= kTcif;
    if (c.ccr & kCirc) {
      c.cndtr = c.programmed;
      c.index = 0;
    }
  }
  if (c.flags != before) update_irq();
}

bool Dma::wants_irq(int n) const {
  const Channel& c = ch_[static_cast<std::size_t>(n)];
  return ((c.flags & kTcif) && (c.ccr & kTcie)) || ((c.flags & kHtif) && (c.ccr & kHtie)) ||
         ((c.flags & kTeif) && (c.ccr & kTeie));
}

void Dma::update_irq() {
  const std::array<bool, 3> level{wants_irq(0), wants_irq(1) || wants_irq(2),
                                  wants_irq(3) || wants_irq(4)};
  // Channel 1 has a line of its own; channels 2 and 3 share one, 4 and 5 another.
  constexpr std::array<int, 3> lines{board_map::irq::kDma1Channel1, board_map::irq::kDma1Channel2_3,
                                     board_map::irq::kDma1Channel4_5};
  for (std::size_t i = 0; i < level.size(); ++i) {
    if (level[i] != line_[i]) {
      line_[i] = level[i];
      ctx_.nvic.set_level(lines[i], level[i]);
    }
  }
}

}  // namespace g0lab::sim

#include "sim/nvic.hpp"

namespace g0lab::sim {

namespace {
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280;
constexpr std::uint32_t kIpr0 = 0x400, kIpr7 = 0x41C;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C;
constexpr std::uint32_t kShpr2 = 0xD1C, kShpr3 = 0xD20;
constexpr std::uint8_t kImplementedPriorityBits = 0xC0;
}  // namespace

void Nvic::reset() {
  enabled_ = pending_ = level_ = active_ = 0;
  priority_.fill(0);
  vtor_ = shpr2_ = shpr3_ = 0;
}

std::uint32_t Nvic::read(std::uint32_t offset) {
  switch (offset) {
    case kIser:
    case kIcer:
      return enabled_;
    case kIspr:
    case kIcpr:
      return pending_;
    case kCpuid:
      return 0x410CC601;  // Cortex-M0+ r0p1
    case kIcsr: {
      std::uint32_t v = 0;
      for (int l = 0; l < kLines; ++l) {
        if (active(l)) v = static_cast<std::uint32_t>(16 + l);  // VECTACTIVE (lowest active)
      }
      if (pending_ & enabled_) v |= 1u << 22;  // ISRPENDING
      return v;
    }
    case kVtor:
      return vtor_;
    case kAircr:
      return 0xFA050000;
    case kShpr2:
      return shpr2_;
    case kShpr3:
      return shpr3_;
    default:
      break;
  }
  if (offset >= kIpr0 && offset <= kIpr7 && (offset & 3u) == 0) {
    const unsigned first = (offset - kIpr0);
    return static_cast<std::uint32_t>(priority_[first]) | (priority_[first + 1] << 8) |
           (priority_[first + 2] << 16) | (static_cast<std::uint32_t>(priority_[first + 3]) << 24);
  }
  return 0;
}

void Nvic::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIser:
      enabled_ |= value;
      return;
    case kIcer:
      enabled_ &= ~value;
      return;
    case kIspr:
      pending_ |= value;
      return;
    case kIcpr:
      // A level still asserted pends again at once.
      pending_ = (pending_ & ~value) | (level_ & ~active_ & value);
      return;
    case kVtor:
      vtor_ = value & 0xFFFFFF80u;
      return;
    case kShpr2:
      shpr2_ = value & 0xC0000000u;
      return;
    case kShpr3:
      shpr3_ = value & 0xC0C00000u;
      return;
    default:
      break;
  }
  if (offset >= kIpr0 && offset <= kIpr7 && (offset & 3u) == 0) {
    const unsigned first = (offset - kIpr0);
    for (unsigned b = 0; b < 4; ++b) {
      priority_[first + b] = static_cast<std::uint8_t>((value >> (8 * b)) & kImplementedPriorityBits);
    }
  }
}

void Nvic::set_level(int line, bool high) {
  const std::uint32_t bit = 1u << line;
  const bool rising = high && !(level_ & bit);
  level_ = high ? (level_ | bit) : (level_ & ~bit);
  // The pending state is latched: it stays until the line is taken or cleared,
  // even if the peripheral drops the level first. A new assertion pends even
  // while the line's handler runs; an assertion held through the handler pends
  // again when it returns (leave()).
  if (high && (rising || !(active_ & bit))) pending_ |= bit;
}

int Nvic::execution_priority() const {
  int best = kThreadPriority;
  for (int l = 0; l < kLines; ++l) {
    if (active(l) && priority_[static_cast<unsigned>(l)] < best) best = priority_[static_cast<unsigned>(l)];
  }
  return best;
}

int Nvic::next_to_take(int execution_priority) const {
  const std::uint32_t candidates = pending_ & enabled_ & ~active_;
  int best_line = -1;
  int best_priority = execution_priority;
  for (int l = 0; l < kLines; ++l) {
    if (((candidates >> l) & 1u) && priority_[static_cast<unsigned>(l)] < best_priority) {
      best_priority = priority_[static_cast<unsigned>(l)];
      best_line = l;
    }
  }
  return best_line;
}

void Nvic::enter(int line) {
  const std::uint32_t bit = 1u << line;
  pending_ &= ~bit;
  active_ |= bit;
}

void Nvic::leave(int line) {
  const std::uint32_t bit = 1u << line;
  active_ &= ~bit;
  if (level_ & bit) pending_ |= bit;
}

}  // namespace g0lab::sim

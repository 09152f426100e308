#include "sim/usart.hpp"

#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {

unsigned prescaler_divider(std::uint32_t presc) {
  static constexpr unsigned kDiv[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
  const unsigned v = presc & 0xFu;
  return v < 12 ? kDiv[v] : 256;  // the reserved values behave as /256
}

std::string hex8(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

}  // namespace

Usart::Usart(SimContext& ctx) : ctx_(ctx) { reset(); }

void Usart::stop_all() {
  tx_event_.cancel();
  idle_event_.cancel();
  shifting_ = false;
  idle_frame_pending_ = false;
}

void Usart::reset() {
  stop_all();
  cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = 0;
  isr_ = kIsrReset;
  rdr_ = tdr_ = 0;
  shift_value_ = 0;
  warned_brr_ = false;
  update_irq();
}

std::uint32_t Usart::data_mask() const {
  if (cr1_ & kM0) return 0x1FF;     // 9 data bits (8 with parity)
  if (cr1_ & kM1) return 0x7F;      // 7 data bits
  return 0xFF;
}

std::uint64_t Usart::character_cycles() const {
  // Word length M1:M0 (00 8, 01 9, 10 7 bits, parity included), one start
  // bit, stop bits from CR2 STOP (00 1, 01 0.5, 10 2, 11 1.5): in half bits.
  const unsigned m = ((cr1_ & kM1) ? 2u : 0u) | ((cr1_ & kM0) ? 1u : 0u);
  static constexpr unsigned kWordBits[4] = {8, 9, 7, 8};
  static constexpr unsigned kStopHalves[4] = {2, 1, 4, 3};
  const std::uint64_t halves = 2u * (1u + kWordBits[m]) + kStopHalves[(cr2_ >> 12) & 3u];
  const std::uint64_t ker_hz = ctx_.clocks.pclk_hz();
  const std::uint64_t presc = prescaler_divider(presc_);
  if (cr1_ & kOver8) {
    // 8-fold oversampling: USARTDIV = BRR[15:4] : BRR[2:0] << 1; a bit is
    // USARTDIV / 2 kernel clocks.
    const std::uint64_t div = (brr_ & 0xFFF0u) | ((brr_ & 7u) << 1);
    return ticks_of(halves * div * presc, 4 * ker_hz);
  }
  return ticks_of(halves * (brr_ & 0xFFFFu) * presc, 2 * ker_hz);
}

std::uint32_t Usart::peek(std::uint32_t offset) {
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kCr3: return cr3_;
    case kBrr: return brr_;
    case kGtpr: return gtpr_;
    case kRtor: return rtor_;
    case kIsr: return isr_;
    case kRdr: return rdr_;
    case kTdr: return tdr_;
    case kPresc: return presc_;
    default: return 0;  // RQR and ICR read 0
  }
}

std::uint32_t Usart::read(std::uint32_t offset) {
  const std::uint32_t value = peek(offset);
  if (offset == kRdr && (isr_ & kRxne)) {
    isr_ &= ~kRxne;
    update_irq();
  }
  return value;
}

void Usart::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCr1: write_cr1(value); break;
    case kCr2: cr2_ = value; break;
    case kCr3: cr3_ = value; update_irq(); break;
    case kBrr: brr_ = value & 0xFFFFu; break;
    case kGtpr: gtpr_ = value & 0xFFFFu; break;
    case kRtor: rtor_ = value; break;
    case kRqr:
      if (value & kRxfrq) isr_ &= ~kRxne;  // the unread byte is discarded
      if (value & kTxfrq) isr_ |= kTxe;    // the waiting byte is discarded
      update_irq();
      break;
    case kIcr:
      isr_ &= ~(value & (kPe | kFe | kNe | kOre | kIdle | kTc));
      update_irq();
      break;
    case kTdr: write_tdr(value); break;
    case kPresc: presc_ = value & 0xFu; break;
    default: break;  // ISR and RDR are read-only
  }
}

void Usart::write_cr1(std::uint32_t value) {
  const bool was_tx = tx_enabled();
  const std::uint32_t old = cr1_;
  cr1_ = value;
  if (value & kFifoen)
    ctx_.fault("USART1_CR1 FIFOEN set: the simulated USART1 models the non-FIFO mode only");
  if ((old & kUe) && !(value & kUe)) {
    // Disabling the USART stops it at once, discards what it was doing and
    // returns every status flag to its reset state.
    stop_all();
    isr_ = kIsrReset;
    update_irq();
    return;
  }
  isr_ &= ~(kTeack | kReack);
  if (tx_enabled()) isr_ |= kTeack;
  if (rx_enabled()) isr_ |= kReack;
  if (!rx_enabled()) idle_event_.cancel();
  // Enabling the transmitter first sends an idle frame (one character of
  // stop-level line); a byte written meanwhile waits in TDR.
  if (tx_enabled() && !was_tx) idle_frame_pending_ = true;
  try_start();
  update_irq();
}

void Usart::write_tdr(std::uint32_t value) {
  if (!(isr_ & kTxe)) {
    // The chip overwrites the byte still waiting in TDR: it never leaves.
    ctx_.fault("USART1_TDR written while TXE = 0: the waiting byte " + hex8(tdr_) +
               " is overwritten by " + hex8(value & 0xFFu) + " and lost");
  }
  tdr_ = value & 0x1FFu;
  isr_ &= ~(kTxe | kTc);
  try_start();
  update_irq();
}

void Usart::try_start() {
  if (!tx_enabled() || shifting_) return;
  if (idle_frame_pending_) {
    idle_frame_pending_ = false;
    shift_is_data_ = false;
  } else if (!(isr_ & kTxe)) {
    shift_value_ = tdr_ & data_mask();
    isr_ |= kTxe;
    shift_is_data_ = true;
  } else {
    return;
  }
  if ((brr_ & 0xFFFFu) < 16 && !warned_brr_) {
    warned_brr_ = true;
    ctx_.fault("USART1 transmits with BRR = " + std::to_string(brr_) + ", below the minimum of 16");
  }
  shifting_ = true;
  tx_event_.arm_after(character_cycles(), [this] { end_of_frame(); });
}

void Usart::end_of_frame() {
  shifting_ = false;
  const bool was_data = shift_is_data_;
  const std::uint32_t value = shift_value_;
  try_start();
  // TC: a data frame has left and nothing waits in TDR.
  if (was_data && !shifting_ && (isr_ & kTxe)) isr_ |= kTc;
  update_irq();
  if (was_data && listener_) listener_(static_cast<std::uint8_t>(value), ctx_.now());
}

void Usart::receive(std::uint8_t byte, bool noise) {
  if (!rx_enabled()) return;  // the receiver is off: the byte is not seen
  const std::uint32_t data = byte & data_mask();
  if (!(isr_ & kRxne)) {
    rdr_ = data;
    isr_ |= kRxne;
    if (noise) isr_ |= kNe;
  } else if (cr3_ & kOvrdis) {
    // Overrun detection off: the new byte silently replaces the unread one.
    rdr_ = data;
    if (noise) isr_ |= kNe;
  } else {
    isr_ |= kOre;  // the new byte is lost, RDR keeps the unread one
  }
  // IDLE rises once the line has stayed idle for one character after a byte.
  idle_event_.arm_after(character_cycles(), [this] { line_idle(); });
  update_irq();
}

void Usart::line_idle() {
  isr_ |= kIdle;
  update_irq();
}

void Usart::update_irq() {
  const bool ore = isr_ & kOre;
  const bool level = ((cr1_ & kRxneie) && ((isr_ & kRxne) || ore)) ||
                     ((cr1_ & kTxeie) && (isr_ & kTxe)) || ((cr1_ & kTcie) && (isr_ & kTc)) ||
                     ((cr1_ & kIdleie) && (isr_ & kIdle)) || ((cr1_ & kPeie) && (isr_ & kPe)) ||
                     ((cr3_ & kEie) && (cr3_ & kDmar) && (isr_ & (kFe | kNe | kOre)));
  if (level != irq_level_) {
    irq_level_ = level;
    ctx_.nvic.set_level(board_map::irq::kUsart1, level);
  }
}

}  // namespace g0lab::sim

#include "sim/usart.hpp"

#include <string>

#include "sim/board_map.hpp"
#include "sim/fault.hpp"

namespace g0lab::sim {

namespace {

// The kernel clock's division per PRESC; the reserved values behave as /256.
unsigned prescaler_divider(std::uint32_t presc) {
  static constexpr unsigned kDivider[16] = {1,  2,  4,   6,   8,   10,  12,  16,
                                            32, 64, 128, 256, 256, 256, 256, 256};
  return kDivider[Usart::kPrescField.of(presc)];
}

std::string hex8(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

}  // namespace

RegisterFile<Usart>::Table Usart::register_table() {
  static constexpr std::uint32_t kIcrClears = kPe | kFe | kNe | kOre | kIdle | kTc;
  // The bits with a field, where not all 32 are (the register map of the
  // full-featured USART1 this chip has). CR2: SLVEN 0, DIS_NSS 3 ... ADD
  // 31:24, without 2:1 and 7. CR3: EIE 0 ... TXFTCFG 31:29, without 16.
  // RQR: ABRRQ, SBKRQ, MMRQ, RXFRQ, TXFRQ. ICR: the clear flags of PE ... WU.
  static constexpr std::uint32_t kCr2Fields = ~0x00000086u, kCr3Fields = ~0x00010000u;
  static constexpr std::uint32_t kRqrFields = 0x1Fu, kIcrFields = 0x00123BFFu;
  static constexpr Register<Usart> kTable[] = {
      {.offset = kCr1, .name = "CR1", .writable = kAllBits, .written = &Usart::cr1_written},
      {.offset = kCr2, .name = "CR2", .writable = kCr2Fields, .reserved = ~kCr2Fields},
      {.offset = kCr3,
       .name = "CR3",
       .writable = kCr3Fields,
       .reserved = ~kCr3Fields,
       .interrupt = true},
      {.offset = kBrr, .name = "BRR", .writable = kBrrField.mask(), .reserved = ~kBrrField.mask()},
      {.offset = kGtpr, .name = "GTPR", .writable = 0xFFFF, .reserved = 0xFFFF0000},
      {.offset = kRtor, .name = "RTOR", .writable = kAllBits},
      {.offset = kRqr,
       .name = "RQR",
       .reserved = ~kRqrFields,
       .write_only = true,
       .interrupt = true,
       .written = &Usart::rqr_written},
      {.offset = kIsr, .name = "ISR", .reset = kIsrReset},
      {.offset = kIcr,
       .name = "ICR",
       .reserved = ~kIcrFields,
       .clear_on_1 = kIcrClears,
       .clears_in = kIsr,
       .write_only = true,
       .interrupt = true},
      // Reading the received byte acknowledges it.
      {.offset = kRdr, .name = "RDR", .clear_on_read = kRxne, .clears_in = kIsr},
      {.offset = kTdr,
       .name = "TDR",
       .writable = kData.mask(),
       .reserved = ~kData.mask(),
       .interrupt = true,
       .guard = &Usart::tdr_guard,
       .written = &Usart::tdr_written},
      {.offset = kPresc,
       .name = "PRESC",
       .writable = kPrescField.mask(),
       .reserved = ~kPrescField.mask()},
  };
  return kTable;
}

Usart::Usart(SimContext& ctx)
    : RegisterMapped(register_table(), Unlisted::ReadsZero, &Usart::update_irq), ctx_(ctx) {
  set_fault_reporter(ctx_.fault);
  reset();
}

void Usart::stop_all() {
  tx_event_.cancel();
  idle_event_.cancel();
  shifting_ = false;
  idle_frame_pending_ = false;
}

void Usart::reset() {
  stop_all();
  regs_.reset();
  shift_value_ = 0;
  warned_brr_ = false;
  update_irq();
}

std::uint32_t Usart::data_mask() const {
  if (regs_[kCr1] & kM0) return kData.mask();  // 9 data bits (8 with parity)
  if (regs_[kCr1] & kM1) return 0x7F;          // 7 data bits
  return 0xFF;
}

std::uint64_t Usart::character_cycles() const {
  // Asked for every character; the registers and the clock it depends on
  // rarely change.
  CharacterTime& c = character_time_;
  const std::uint64_t hz = ctx_.clocks.pclk_hz();
  if (c.cr1 != regs_[kCr1] || c.cr2 != regs_[kCr2] || c.brr != regs_[kBrr] ||
      c.presc != regs_[kPresc] || c.pclk_hz != hz) {
    c = CharacterTime{regs_[kCr1],   regs_[kCr2], regs_[kBrr],
                      regs_[kPresc], hz,          compute_character_cycles()};
  }
  return c.cycles;
}

std::uint64_t Usart::compute_character_cycles() const {
  // One start bit, the word, the stop bits: in half bits.
  const std::uint32_t cr1 = regs_[kCr1], brr = regs_[kBrr];
  static constexpr unsigned kWordBits[4] = {8, 9, 7, 8};    // per WordLength
  static constexpr unsigned kStopHalves[4] = {2, 1, 4, 3};  // per StopBits
  const std::uint64_t halves = 2u * (1u + kWordBits[static_cast<unsigned>(kM.of(cr1))]) +
                               kStopHalves[static_cast<unsigned>(kStop.of(regs_[kCr2]))];
  const std::uint64_t ker_hz = ctx_.clocks.pclk_hz();
  const std::uint64_t presc = prescaler_divider(regs_[kPresc]);
  if (cr1 & kOver8) {
    // 8-fold oversampling: USARTDIV = BRR[15:4] : BRR[2:0] << 1; a bit is
    // USARTDIV / 2 kernel clocks.
    const std::uint64_t div = (brr & kBrrOver8Mantissa.mask()) | (kBrrOver8Fraction.of(brr) << 1);
    return ticks_of(halves * div * presc, 4 * ker_hz);
  }
  return ticks_of(halves * kBrrField.of(brr) * presc, 2 * ker_hz);
}

void Usart::rqr_written(const RegisterWrite& w) {
  if (w.value & kRxfrq) regs_[kIsr] &= ~kRxne;  // the unread byte is discarded
  if (w.value & kTxfrq) regs_[kIsr] |= kTxe;    // the waiting byte is discarded
}

void Usart::cr1_written(const RegisterWrite& w) {
  const bool was_tx = (w.old & (kUe | kTe)) == (kUe | kTe);
  if (w.value & kFifoen)
    ctx_.fault("USART1_CR1 FIFOEN set: the simulated USART1 models the non-FIFO mode only");
  std::uint32_t& isr = regs_[kIsr];
  if ((w.old & kUe) && !(w.value & kUe)) {
    // Disabling the USART stops it at once, discards what it was doing and
    // returns every status flag to its reset state.
    stop_all();
    isr = kIsrReset;
    update_irq();
    return;
  }
  isr &= ~(kTeack | kReack);
  if (tx_enabled()) isr |= kTeack;
  if (rx_enabled()) isr |= kReack;
  if (!rx_enabled()) idle_event_.cancel();
  // Enabling the transmitter first sends an idle frame (one character of
  // stop-level line); a byte written meanwhile waits in TDR.
  if (tx_enabled() && !was_tx) idle_frame_pending_ = true;
  try_start();
  update_irq();
}

bool Usart::tdr_guard(const RegisterWrite& w) {
  if (!(regs_[kIsr] & kTxe)) {
    // The chip overwrites the byte still waiting in TDR: it never leaves.
    ctx_.fault("USART1_TDR written while TXE = 0: the waiting byte " + hex8(w.old) +
               " is overwritten by " + hex8(w.value & 0xFFu) + " and lost");
  }
  return true;
}

void Usart::tdr_written(const RegisterWrite&) {
  regs_[kIsr] &= ~(kTxe | kTc);
  try_start();
}

void Usart::try_start() {
  if (!tx_enabled() || shifting_) return;
  if (idle_frame_pending_) {
    idle_frame_pending_ = false;
    shift_is_data_ = false;
  } else if (!(regs_[kIsr] & kTxe)) {
    shift_value_ = regs_[kTdr] & data_mask();
    regs_[kIsr] |= kTxe;
    shift_is_data_ = true;
  } else {
    return;
  }
  if (kBrrField.of(regs_[kBrr]) < kMinBrr && !warned_brr_) {
    warned_brr_ = true;
    ctx_.fault("USART1 transmits with BRR = " + std::to_string(regs_[kBrr]) +
               ", below the minimum of 16");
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
  if (was_data && !shifting_ && (regs_[kIsr] & kTxe)) regs_[kIsr] |= kTc;
  update_irq();
  if (was_data && listener_) listener_(static_cast<std::uint8_t>(value), ctx_.now());
}

void Usart::receive(std::uint8_t byte, bool noise) {
  if (!rx_enabled()) return;  // the receiver is off: the byte is not seen
  const std::uint32_t data = byte & data_mask();
  std::uint32_t& isr = regs_[kIsr];
  if (!(isr & kRxne)) {
    regs_[kRdr] = data;
    isr |= kRxne;
    if (noise) isr |= kNe;
  } else if (regs_[kCr3] & kOvrdis) {
    // Overrun detection off: the new byte silently replaces the unread one.
    regs_[kRdr] = data;
    if (noise) isr |= kNe;
  } else {
    isr |= kOre;  // the new byte is lost, RDR keeps the unread one
  }
  // IDLE rises once the line has stayed idle for one character after a byte.
  idle_event_.arm_after(character_cycles(), [this] { line_idle(); });
  update_irq();
}

void Usart::line_idle() {
  regs_[kIsr] |= kIdle;
  update_irq();
}

void Usart::update_irq() {
  const std::uint32_t cr1 = regs_[kCr1], cr3 = regs_[kCr3], isr = regs_[kIsr];
  const bool ore = isr & kOre;
  const bool level = ((cr1 & kRxneie) && ((isr & kRxne) || ore)) ||
                     ((cr1 & kTxeie) && (isr & kTxe)) || ((cr1 & kTcie) && (isr & kTc)) ||
                     ((cr1 & kIdleie) && (isr & kIdle)) || ((cr1 & kPeie) && (isr & kPe)) ||
                     ((cr3 & kEie) && (cr3 & kDmar) && (isr & (kFe | kNe | kOre)));
  if (level != irq_level_) {
    irq_level_ = level;
    ctx_.nvic.set_level(board_map::irq::kUsart1, level);
  }
}

}  // namespace g0lab::sim

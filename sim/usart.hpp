// USART1 in its non-FIFO mode: a transmit data register in front of a shift
// register, a receive data register, the status flags and their interrupt line.
//
// Time is counted per character, not per bit: a byte entering the shift
// register schedules one event at the end of its stop bit, which hands the byte
// to the line and starts the next one. The receive side is fed by the line
// (receive()) at the end of each incoming stop bit.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/context.hpp"
#include "sim/event.hpp"
#include "sim/register_mapped.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

class Usart final : public RegisterMapped<Usart> {
 public:
  static constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kCr3 = 0x08, kBrr = 0x0C, kGtpr = 0x10,
                                 kRtor = 0x14, kRqr = 0x18, kIsr = 0x1C, kIcr = 0x20, kRdr = 0x24,
                                 kTdr = 0x28, kPresc = 0x2C;
  // CR1
  static constexpr std::uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3, kIdleie = 1u << 4,
                                 kRxneie = 1u << 5, kTcie = 1u << 6, kTxeie = 1u << 7,
                                 kPeie = 1u << 8, kPce = 1u << 10, kM0 = 1u << 12,
                                 kOver8 = 1u << 15, kM1 = 1u << 28, kFifoen = 1u << 29;
  // The word length M1:M0 (parity included), M0 at bit 12 and M1 at 28.
  enum class WordLength : std::uint32_t { Bits8 = 0, Bits9 = 1, Bits7 = 2, Reserved = 3 };
  static constexpr SplitField<WordLength> kM{{12, 1}, {28, 1}};
  // CR2: the stop bits.
  enum class StopBits : std::uint32_t { One = 0, Half = 1, Two = 2, OneAndHalf = 3 };
  static constexpr Field<StopBits> kStop{12, 2};
  // BRR: USARTDIV; with OVER8 its low three bits are the fraction, bit 3 is kept 0.
  static constexpr Field<> kBrrField{0, 16}, kBrrOver8Fraction{0, 3}, kBrrOver8Mantissa{4, 12};
  static constexpr std::uint32_t kMinBrr = 16;
  // PRESC: the kernel clock's divider; TDR and RDR: the data, up to 9 bits.
  static constexpr Field<> kPrescField{0, 4}, kData{0, 9};
  // CR3
  static constexpr std::uint32_t kEie = 1u << 0, kDmar = 1u << 6, kOvrdis = 1u << 12;
  // ISR (ICR clears PE, FE, NE, ORE, IDLE and TC at the same bit positions)
  static constexpr std::uint32_t kPe = 1u << 0, kFe = 1u << 1, kNe = 1u << 2, kOre = 1u << 3,
                                 kIdle = 1u << 4, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7,
                                 kTeack = 1u << 21, kReack = 1u << 22;
  static constexpr std::uint32_t kIsrReset = kTxe | kTc;
  // RQR
  static constexpr std::uint32_t kRxfrq = 1u << 3, kTxfrq = 1u << 4;

  using TransmitListener = std::function<void(std::uint8_t value, std::uint64_t cycle)>;

  explicit Usart(SimContext& ctx);

  std::string_view name() const override { return "USART1"; }
  void reset() override;

  // A byte from the line, at the end of its stop bit. `noise` marks a byte the
  // receiver sampled with noise (NE).
  void receive(std::uint8_t byte, bool noise = false);

  // Every byte the transmitter finishes, with the cycle its stop bit ended.
  void set_transmit_listener(TransmitListener listener) { listener_ = std::move(listener); }

  // Reference cycles of one character (start, data, parity and stop bits) at
  // the current BRR, PRESC, word length and kernel clock (PCLK).
  std::uint64_t character_cycles() const;
  std::uint64_t compute_character_cycles() const;
  // The last character time computed, and what it was computed from.
  struct CharacterTime {
    std::uint32_t cr1, cr2, brr, presc;
    std::uint64_t pclk_hz;
    std::uint64_t cycles;
  };
  mutable CharacterTime character_time_{0, 0, 0, 0, 0, 0};
  bool transmitting() const { return shifting_; }
  bool irq_level() const { return irq_level_; }

 private:
  static RegisterFile<Usart>::Table register_table();
  bool tx_enabled() const { return (regs_[kCr1] & (kUe | kTe)) == (kUe | kTe); }
  bool rx_enabled() const { return (regs_[kCr1] & (kUe | kRe)) == (kUe | kRe); }
  std::uint32_t data_mask() const;
  void cr1_written(const RegisterWrite& w);
  void rqr_written(const RegisterWrite& w);
  bool tdr_guard(const RegisterWrite& w);
  void tdr_written(const RegisterWrite& w);
  void try_start();
  void end_of_frame();
  void line_idle();
  void update_irq();
  void stop_all();

  SimContext& ctx_;
  TransmitListener listener_;

  bool shifting_ = false;       // the shift register sends a frame
  bool shift_is_data_ = false;  // ... a data frame, not the idle frame
  std::uint32_t shift_value_ = 0;
  bool idle_frame_pending_ = false;
  bool irq_level_ = false;
  bool warned_brr_ = false;
  Event tx_event_{ctx_.scheduler};    // the end of the frame in the shift register
  Event idle_event_{ctx_.scheduler};  // the line idle for a character after a byte
};

}  // namespace g0lab::sim

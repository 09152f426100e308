// The interface every register-owning model of the simulated chip implements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace g0lab::sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual std::string_view name() const = 0;
  // A CPU (or DMA) read of the 32-bit register at `offset`, with the side effects
  // the chip has (reading USART RDR clears RXNE, reading ADC DR clears EOC).
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // What a read would return, without side effects: for tests and reports.
  virtual std::uint32_t peek(std::uint32_t offset) { return read(offset); }
  // Whether the register at `offset` may read differently later with no
  // event of the queue and no write in between (a running timer's counter
  // and flags are computed from time when read). Code that waits by reading
  // such a register cannot be passed over up to the next event.
  virtual bool changes_unprompted(std::uint32_t /*offset*/) const { return false; }
  // Back to the reset values (power-on, or a pulse on the peripheral's RCC reset bit).
  virtual void reset() = 0;
};

}  // namespace g0lab::sim

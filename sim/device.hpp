// A powered-on board plus firmware, as tests, benchmarks and the simulator
// program see it. Two kinds exist: the native device (native/, the firmware
// compiled for this machine) and the emulated device (emu/, the target image
// in the CPU emulator).
// Both run on the same simulated chip (Board), so a scenario written against
// this interface runs unchanged on either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"

namespace g0lab::sim {

struct Symbol {
  std::uint32_t address;
  std::uint32_t size;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual std::string_view kind() const = 0;  // "native" or "emulated"
  virtual Board& board() = 0;

  // Runs the firmware until simulated time reaches `cycle`, or until `stop`
  // (when given) returns true. `stop` is checked each time the host end of the
  // line receives a byte. Returns true if it stopped because of `stop`.
  // A fault of the firmware ends the run; see faults().
  virtual bool run_until_cycle(std::uint64_t cycle, const std::function<bool()>& stop = {}) = 0;

  // Firmware memory by symbol (globals keep their source names).
  virtual std::optional<Symbol> symbol(std::string_view name) const = 0;
  virtual void read_memory(std::uint32_t address, void* out, std::size_t size) const = 0;

  // Faults that ended the run (a crash of the firmware, or, strict, a chip
  // fault: an access no model owns, a DMA write outside the sample buffer, a
  // clock the chip cannot run, a reserved bit written).
  virtual const std::vector<std::string>& faults() const = 0;

  // ---- conveniences shared by both kinds
  // What the chip is, set before the first run: what sits at TIM2's address.
  void set_tim2(Tim2Fitting fitting) { board().set_tim2(fitting); }
  // Strict (the default, and what every test runs): a chip fault ends the
  // run. Otherwise it is kept in chip_faults() and the run goes on.
  void set_strict(bool strict) { board().set_strict(strict); }
  const std::vector<std::string>& chip_faults() { return board().chip_faults(); }

  std::uint64_t now_cycles() { return board().scheduler().now(); }
  double now() { return cycles_to_seconds(now_cycles()); }
  void run_for(double seconds) { run_until_cycle(now_cycles() + seconds_to_cycles(seconds)); }
  // Runs until `stop()` holds or `timeout` seconds of simulated time pass.
  bool run_until(const std::function<bool()>& stop, double timeout) {
    if (stop()) return true;
    return run_until_cycle(now_cycles() + seconds_to_cycles(timeout), stop);
  }

  // The host sends `text` on the line, starting now (or right after what it is
  // still sending), one character per character time of the host's 115200 baud.
  void send(std::string_view text) { board().host().send(text); }
  void send_at(double seconds, std::string_view text) {
    board().host().send_at(seconds_to_cycles(seconds), text);
  }

  // Every byte the device sent, with the time its stop bit ended.
  const std::vector<LineByte>& received() { return board().host().received(); }
  std::string received_bytes();  // the same, as one byte string

  // Reads a firmware global (or a field of one) by symbol name and offset.
  template <typename T>
  T read(std::string_view name, std::uint32_t offset = 0) const {
    T value{};
    const auto s = symbol(name);
    if (s) read_memory(s->address + offset, &value, sizeof value);
    return value;
  }

  // Reads a register as a test probe would: no side effects.
  std::uint32_t peek(std::uint32_t address) { return board().bus().peek32(address); }
};

}  // namespace g0lab::sim

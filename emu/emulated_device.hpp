// The target image on the simulated chip: a Device whose firmware is the
// built .elf, executed by the emulated Cortex-M0+ (emu/cpu.hpp) on a Board of
// its own. Any number may exist in one process; each has its own board, RAM
// and emulator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emu/cpu.hpp"
#include "emu/elf.hpp"
#include "emu/voltage_check.hpp"
#include "sim/device.hpp"

namespace g0lab::emu {

struct HandlerCost {
  int exception;     // 16 + interrupt line
  std::string name;  // the handler's symbol
  HandlerStats stats;
};

// What a run of the image cost, for the report command and the benchmarks.
struct Measurements {
  std::uint32_t stack_high_water_bytes = 0;  // deepest stack use since reset
  std::uint32_t stack_size_bytes = 0;        // __initial_sp - __stack_limit
  std::vector<HandlerCost> handlers;         // per exception number, ascending
  std::uint64_t instructions = 0;
  std::uint64_t simulated_cycles = 0;  // reference cycles run so far
  std::uint64_t skipped_cycles = 0;    // jumped over by poll fast-forward and WFI
  std::uint64_t line_wait_cycles = 0;  // spent polling USART1_ISR
  double line_wait_share = 0;          // line_wait_cycles / simulated_cycles
  double simulated_seconds_per_wall_second = 0;
};

std::string format_measurements(const Measurements& m);

class EmulatedDevice : public sim::Device {
 public:
  explicit EmulatedDevice(const std::string& elf_path);
  ~EmulatedDevice() override;

  std::string_view kind() const override { return "emulated"; }
  sim::Board& board() override { return *board_; }
  bool run_until_cycle(std::uint64_t cycle, const std::function<bool()>& stop = {}) override;
  std::optional<sim::Symbol> symbol(std::string_view name) const override;
  void read_memory(std::uint32_t address, void* out, std::size_t size) const override;
  const std::vector<std::string>& faults() const override;

  // Null when the image could not be loaded (see faults()).
  Cpu* cpu() { return cpu_.get(); }
  Measurements measurements() const;

 private:
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<Cpu> cpu_;
  std::vector<std::string> load_faults_;
  const std::function<bool()>* stop_ = nullptr;
};

std::unique_ptr<sim::Device> make_emulated_device(const std::string& elf_path);

}  // namespace g0lab::emu

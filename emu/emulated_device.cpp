/*
 * Runs a firmware ELF image on a simulated board by joining the board to the emulated core, and
 * turns the core's counters into a printable report. The constructor loads the image, builds the
 * core on the board's scheduler, interrupt controller, bus and clocks, then hooks board callbacks
 * back into the core. If loading fails there is no core: runs return false, reads give zeros and
 * the load error is what the fault list holds. A run lends its stop condition to the receive
 * callback through a shared pointer.
 */
#include "emu/emulated_device.hpp"

#include <cstdio>
#include <cstring>

#include "sim/fault.hpp"

namespace g0lab::emu {

EmulatedDevice::EmulatedDevice(const std::string& elf_path)
    : board_(std::make_unique<sim::Board>()) {
  std::string error;
  auto image = ElfImage::load(elf_path, &error);
  if (!image) {
    // Returning here leaves both image_ and cpu_ null, which is why the other methods test them
    // before use.
    load_faults_.push_back("emulated device: " + error);
    return;
  }
  image_ = std::make_unique<ElfImage>(std::move(*image));
  cpu_ = std::make_unique<Cpu>(*image_, board_->scheduler(), board_->nvic(), board_->bus(),
                               board_->clocks(), &board_->flash());
  // A fault of the firmware ends the run at the next block boundary; nothing
  // is thrown through the emulator's frames.
  board_->set_fault_handler([this](const std::string& m) { cpu_->report_fault(m); });
  // The symbol's address and size bound the RAM declared for DMA. Without it the core still
  // exists, so the fault is recorded there and not in load_faults_.
  if (const auto ring = image_->symbol("ADC_Channel_1")) {
    board_->declare_dma_ram(ring->value, ring->size);
  } else {
    cpu_->report_fault("emulated device: the image has no ADC_Channel_1");
  }
  board_->set_memory_port([this](std::uint32_t address, std::uint16_t value) {
    if (!cpu_->write_memory(address, &value, sizeof value)) {
      cpu_->report_fault("DMA write to " + sim::hex32(address) + " outside the chip's RAM");
    }
  });
  // The stop condition is evaluated once per received byte, and only during a run. Both tests
  // matter: stop_ is null between runs, and the caller may pass an empty function, which would
  // throw if called.
  board_->add_receive_listener([this](const sim::LineByte&) {
    if (stop_ && *stop_ && (*stop_)()) cpu_->request_stop();
  });
}

EmulatedDevice::~EmulatedDevice() = default;

// True only when the run ended by a stop request; reaching `cycle` and a fault both give false, so
// callers tell those apart through faults().
bool EmulatedDevice::run_until_cycle(std::uint64_t cycle, const std::function<bool()>& stop) {
  if (!cpu_) return false;
  stop_ = &stop;
  const Cpu::Exit exit = cpu_->run_until(cycle);
  stop_ = nullptr;
  return exit == Cpu::Exit::Stopped;
}

std::optional<sim::Symbol> EmulatedDevice::symbol(std::string_view name) const {
  if (!image_) return std::nullopt;
  const auto s = image_->symbol(name);
  if (!s) return std::nullopt;
  // Clears the Thumb bit of functions, so 0x08000101 becomes 0x08000100; data addresses stay as
  // they are.
  return sim::Symbol{s->function ? (s->value & ~1u) : s->value, s->size};
}

void EmulatedDevice::read_memory(std::uint32_t address, void* out, std::size_t size) const {
  if (!cpu_ || !cpu_->read_memory(address, out, size)) std::memset(out, 0, size);
}

const std::vector<std::string>& EmulatedDevice::faults() const {
  return cpu_ ? cpu_->faults() : load_faults_;
}

Measurements EmulatedDevice::measurements() const {
  Measurements m;
  if (!cpu_) return m;
  m.stack_high_water_bytes = cpu_->stack_high_water();
  const auto limit = image_->symbol("__stack_limit"), top = image_->symbol("__initial_sp");
  if (limit && top) m.stack_size_bytes = top->value - limit->value;
  for (const auto& [exception, stats] : cpu_->profiler().handler_stats()) {
    std::uint32_t handler = 0;
    // Vector table entries are 4 bytes each, indexed by exception number: exception 16 is read at
    // address 64, through the flash alias at 0. The entry's Thumb bit is cleared before the name
    // lookup.
    cpu_->read_memory(4 * static_cast<std::uint32_t>(exception), &handler, 4);
    m.handlers.push_back(HandlerCost{exception, image_->symbol_at(handler & ~1u), stats});
  }
  m.instructions = cpu_->clock().instructions();
  m.simulated_cycles = cpu_->clock().cycles_run();
  m.skipped_cycles = cpu_->clock().skipped_cycles();
  m.line_wait_cycles = cpu_->profiler().line_wait_cycles();
  // The guards keep both ratios at their defaults when nothing has run, instead of dividing by
  // zero.
  if (m.simulated_cycles)
    m.line_wait_share =
        static_cast<double>(m.line_wait_cycles) / static_cast<double>(m.simulated_cycles);
  if (cpu_->wall_seconds() > 0)
    m.simulated_seconds_per_wall_second =
        sim::cycles_to_seconds(m.simulated_cycles) / cpu_->wall_seconds();
  return m;
}

std::string format_measurements(const Measurements& m) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "stack: %u of %u bytes at the deepest\n",
                m.stack_high_water_bytes, m.stack_size_bytes);
  out += line;
  std::snprintf(
      line, sizeof line,
      "time: %.3f simulated s, %.1f x real time; %llu instructions; %.1f %% skipped waiting; "
      "%.1f %% waiting on the line (USART1_ISR polls)\n",
      sim::cycles_to_seconds(m.simulated_cycles), m.simulated_seconds_per_wall_second,
      static_cast<unsigned long long>(m.instructions),
      m.simulated_cycles
          ? 100.0 * static_cast<double>(m.skipped_cycles) / static_cast<double>(m.simulated_cycles)
          : 0.0,
      100.0 * m.line_wait_share);
  out += line;
  for (const HandlerCost& h : m.handlers) {
    const auto& s = h.stats;
    // Output longer than the buffer is cut at 255 characters, losing the newline, so a very long
    // handler name can run two rows together.
    std::snprintf(
        line, sizeof line,
        "%-28s exception %2d: %8llu calls, instructions per call %.1f mean %llu max, "
        "time per call %.1f us mean %.1f us max\n",
        h.name.c_str(), h.exception, static_cast<unsigned long long>(s.invocations),
        s.invocations ? static_cast<double>(s.instructions) / static_cast<double>(s.invocations)
                      : 0.0,
        static_cast<unsigned long long>(s.max_instructions),
        s.invocations ? 1e6 * sim::cycles_to_seconds(s.cycles) / static_cast<double>(s.invocations)
                      : 0.0,
        1e6 * sim::cycles_to_seconds(s.max_cycles));
    out += line;
  }
  return out;
}

std::unique_ptr<sim::Device> make_emulated_device(const std::string& elf_path) {
  return std::make_unique<EmulatedDevice>(elf_path);
}

}  // namespace g0lab::emu

#include "emu/voltage_check.hpp"

#include <cstdio>
#include <cstring>

#include "emu/cpu.hpp"

namespace g0lab::emu {

std::vector<std::string> compare_voltage_texts(const std::string& elf_path) {
  std::string error;
  const auto image = ElfImage::load(elf_path, &error);
  if (!image) return {error};
  // void TextWriter::PutVolts(unsigned long code, unsigned decimals), `this`
  // in r0: a TextWriter {char* out; uint32 size; uint32 length;} in RAM.
  const auto put_volts = image->symbol("_ZN10TextWriter8PutVoltsEmj");
  if (!put_volts) return {elf_path + " has no TextWriter::PutVolts"};

  sim::Scheduler scheduler;
  sim::Nvic nvic;
  sim::FixedClockTree clocks;
  Cpu* core = nullptr;
  sim::Bus bus([&](const std::string& m) {
    if (core) core->report_fault(m);
  });
  bus.map(sim::Nvic::kBase, sim::Nvic::kSize, nvic);
  Cpu cpu(*image, scheduler, nvic, bus, clocks);
  core = &cpu;
  cpu.initialise_data();
  // The formatter never waits; with the idle-loop skip on, a second call with
  // the same value would look like a loop that changes nothing.
  cpu.set_fast_forward(false);

  // The writer and its buffer at the bottom of the stack area, in RAM as the
  // firmware's are.
  const auto limit = image->symbol("__stack_limit");
  const auto top = image->symbol("__initial_sp");
  if (!limit || !top) return {elf_path + " has no __stack_limit / __initial_sp"};
  const std::uint32_t writer = limit->value;
  const std::uint32_t buffer = writer + 16;
  constexpr std::uint32_t kBufferSize = 32;

  std::vector<std::string> differences;
  for (const unsigned decimals : {2u, 4u}) {
    for (std::uint32_t code = 0; code < 4096; ++code) {
      // A stale buffer would hide a missing character.
      char poison[kBufferSize];
      std::memset(poison, 0x5A, sizeof poison);
      cpu.write_memory(buffer, poison, sizeof poison);
      const std::uint32_t fields[3] = {buffer, kBufferSize, 0};
      cpu.write_memory(writer, fields, sizeof fields);
      if (!cpu.call(put_volts->value, {writer, code, decimals}, {}, top->value, 1'000'000)) {
        differences.push_back("code " + std::to_string(code) + ": the call did not return" +
                              (cpu.faults().empty() ? "" : ": " + cpu.faults().front()));
        return differences;
      }
      std::uint32_t length = 0;
      cpu.read_memory(writer + 8, &length, 4);
      char target[kBufferSize + 1] = {};
      cpu.read_memory(buffer, target, length < kBufferSize ? length : kBufferSize);
      const float volts =
          static_cast<float>(static_cast<double>(static_cast<float>(code) / 4095.0f) * 3.3);
      char host[kBufferSize + 1] = {};
      std::snprintf(host, sizeof host, "%.*f", static_cast<int>(decimals),
                    static_cast<double>(volts));
      if (std::strcmp(target, host) != 0 || length != std::strlen(host)) {
        differences.push_back("code " + std::to_string(code) + ", " + std::to_string(decimals) +
                              " decimals: image \"" + target + "\" (" + std::to_string(length) +
                              "), host \"" + host + "\"");
      }
    }
  }
  return differences;
}

}  // namespace g0lab::emu

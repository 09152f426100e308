#include "emu/float_check.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "emu/cpu.hpp"

namespace g0lab::emu {

namespace {

std::vector<float> values() {
  std::vector<float> v;
  for (int code = 0; code < 4096; ++code) v.push_back(static_cast<float>(code) / 4095.0f * 3.3f);
  // Halfway and boundary cases of both precisions, as floats.
  for (int k = 0; k <= 700; ++k) v.push_back(static_cast<float>(k) * 0.01f + 0.005f);
  for (int k = 0; k <= 400; ++k) v.push_back(static_cast<float>(k) * 0.0001f + 0.00005f);
  for (int k = 0; k <= 400; ++k) v.push_back(3.3f + static_cast<float>(k) * 0.0123f);
  for (float x : {0.0f, -0.0f, 0.005f, 0.015f, 0.025f, 0.125f, 0.375f, 1.005f, 2.675f, 3.3f, 3.2999f, 3.30005f,
                  4.0f, 5.0f, 9.995f, 9.99995f, 99.995f, 1000.0f, 12345.678f, 1e6f, 4294967296.0f, 1e20f,
                  -0.004f, -0.005f, -1.5f, -3.3f, 1e-7f, 1e-30f, std::nextafter(0.005f, 1.0f),
                  std::nextafter(0.005f, 0.0f), INFINITY, -INFINITY, NAN}) {
    v.push_back(x);
  }
  return v;
}

std::string hexfloat(float x) {
  char t[48];
  std::snprintf(t, sizeof t, "%a", static_cast<double>(x));
  return t;
}

}  // namespace

std::vector<std::string> compare_float_formatting(const std::string& elf_path) {
  std::string error;
  const auto image = ElfImage::load(elf_path, &error);
  if (!image) return {error};
  const auto snprintf_symbol = image->symbol("snprintf");
  if (!snprintf_symbol) return {elf_path + " has no snprintf"};
  const auto f_printf = image->symbol("__f_vfprintf");
  const auto vfprintf = image->symbol("vfprintf");
  const bool float_only = f_printf && (!vfprintf || vfprintf->value == f_printf->value);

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

  // Scratch space at the bottom of the stack area: the output buffer and the
  // format, in RAM as the firmware's would be (its formats are in flash, which
  // the library reads alike).
  const auto limit = image->symbol("__stack_limit");
  const auto top = image->symbol("__initial_sp");
  if (!limit || !top) return {elf_path + " has no __stack_limit / __initial_sp"};
  const std::uint32_t buffer = limit->value, format = limit->value + 64;
  constexpr std::uint32_t kBufferSize = 64;

  std::vector<std::string> differences;
  for (const char* fmt : {"%.4f", "%.2f"}) {
    cpu.write_memory(format, fmt, std::strlen(fmt) + 1);
    for (const float x : values()) {
      std::vector<std::uint32_t> args{buffer, kBufferSize, format};
      std::vector<std::uint32_t> stack;
      if (float_only) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        args.push_back(bits);
      } else {
        // A double vararg after three word arguments would need an even
        // register pair (r4:r5), so it goes on the stack, 8-byte aligned.
        const double d = x;
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        stack = {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
      }
      const auto length = cpu.call(snprintf_symbol->value, args, stack, top->value, 5'000'000);
      if (!length) {
        differences.push_back(std::string(fmt) + " of " + hexfloat(x) + ": the call did not return" +
                              (cpu.faults().empty() ? "" : ": " + cpu.faults().front()));
        return differences;
      }
      char target[kBufferSize + 1] = {};
      cpu.read_memory(buffer, target, kBufferSize);
      char host[kBufferSize + 1] = {};
      const int host_length = std::snprintf(host, sizeof host - 1, fmt, static_cast<double>(x));
      if (std::strcmp(target, host) != 0 || static_cast<int>(*length) != host_length) {
        differences.push_back(std::string(fmt) + " of " + hexfloat(x) + ": image \"" + target + "\" (" +
                              std::to_string(static_cast<int>(*length)) + "), host \"" + host + "\" (" +
                              std::to_string(host_length) + ")");
      }
    }
  }
  return differences;
}

}  // namespace g0lab::emu

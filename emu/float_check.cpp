#include "emu/float_check.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "emu/cpu.hpp"

namespace g0lab::emu {

namespace {

std::vector<float> values() {
  std::vector<float> v;
  for (int code = 0; code < 4096; ++code) {
    // As the voltmeter computes a reading, and the plain float product.
    v.push_back(static_cast<float>(static_cast<double>(static_cast<float>(code) / 4095.0f) * 3.3));
    v.push_back(static_cast<float>(code) / 4095.0f * 3.3f);
  }
  // Halfway and boundary cases of both precisions, as floats.
  for (int k = 0; k <= 700; ++k) v.push_back(static_cast<float>(k) * 0.01f + 0.005f);
  for (int k = 0; k <= 400; ++k) v.push_back(static_cast<float>(k) * 0.0001f + 0.00005f);
  for (int k = 0; k <= 400; ++k) v.push_back(3.3f + static_cast<float>(k) * 0.0123f);
  for (float x : {0.0f, -0.0f, 0.005f, 0.015f, 0.025f, 0.125f, 0.375f, 1.005f, 2.675f, 3.3f, 3.2999f, 3.30005f,
                  4.0f, 5.0f, 9.995f, 9.99995f, 99.995f, 1000.0f, 12345.678f, 1e6f, 4294967296.0f, 1e20f,
                  3.4028235e38f, -3.4028235e38f, 1.1754944e-38f, 1e-45f, -0.004f, -0.005f, -0.00004f, -1.5f,
                  -3.3f, 1e-7f, 1e-30f, std::nextafter(0.005f, 1.0f), std::nextafter(0.005f, 0.0f), INFINITY,
                  -INFINITY, NAN, std::copysign(NAN, -1.0f)}) {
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
  const auto format_fixed = image->symbol("g0lab_format_fixed");
  if (!format_fixed) return {elf_path + " has no g0lab_format_fixed"};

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

  // The output buffer at the bottom of the stack area, in RAM as the
  // firmware's is.
  const auto limit = image->symbol("__stack_limit");
  const auto top = image->symbol("__initial_sp");
  if (!limit || !top) return {elf_path + " has no __stack_limit / __initial_sp"};
  const std::uint32_t buffer = limit->value;
  constexpr std::uint32_t kBufferSize = 64;

  std::vector<std::string> differences;
  for (const unsigned decimals : {4u, 2u}) {
    const std::string fmt = "%." + std::to_string(decimals) + "f";
    for (const float x : values()) {
      // Soft-float calling convention: the float goes as its bits in r2.
      std::uint32_t bits;
      std::memcpy(&bits, &x, 4);
      // A stale buffer would hide a missing terminating zero.
      char poison[kBufferSize];
      std::memset(poison, 0x5A, sizeof poison);
      cpu.write_memory(buffer, poison, sizeof poison);
      const auto length = cpu.call(format_fixed->value, {buffer, kBufferSize, bits, decimals}, {}, top->value,
                                   1'000'000);
      if (!length) {
        differences.push_back(fmt + " of " + hexfloat(x) + ": the call did not return" +
                              (cpu.faults().empty() ? "" : ": " + cpu.faults().front()));
        return differences;
      }
      char target[kBufferSize + 1] = {};
      cpu.read_memory(buffer, target, kBufferSize);
      char host[kBufferSize + 1] = {};
      const int host_length = std::snprintf(host, sizeof host - 1, fmt.c_str(), static_cast<double>(x));
      if (std::strcmp(target, host) != 0 || static_cast<int>(*length) != host_length) {
        differences.push_back(fmt + " of " + hexfloat(x) + ": image \"" + target + "\" (" +
                              std::to_string(static_cast<int>(*length)) + "), host \"" + host + "\" (" +
                              std::to_string(host_length) + ")");
      }
    }
  }
  return differences;
}

}  // namespace g0lab::emu

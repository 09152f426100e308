// What the target image costs on the chip, measured in the emulator after a
// heavy session: the UI description requested while a three-channel edge
// capture streams, then the voltmeter, with the meter measuring throughout.
//
//   g0lab-emu-report PATH/TO/g0lab.elf
//
// Prints the deepest stack use against the 1 KiB reservation, the
// instructions each interrupt handler executes per invocation (its polling
// waits excluded), the share of time spent waiting on the line, and the
// emulation speed.
#include <chrono>
#include <cstdio>
#include <string>

#include "emu/emulated_device.hpp"
#include "sim/bench_wiring.hpp"

using g0lab::sim::AnalogSource;
using g0lab::sim::DigitalSource;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: g0lab-emu-report PATH/TO/g0lab.elf\n");
    return 2;
  }
  g0lab::emu::EmulatedDevice dev(argv[1]);
  auto& board = dev.board();
  board.analog().set(g0lab::sim::wiring::analog_input(1), AnalogSource::sine(1000, 1.65, 1.0));
  board.analog().set(g0lab::sim::wiring::analog_input(2), AnalogSource::triangle(250, 0.3, 3.0));
  board.analog().set(g0lab::sim::wiring::analog_input(3), AnalogSource::dc(2.0));
  board.pins().set_meter_input(DigitalSource::square(10000, 0.3));

  const auto start = std::chrono::steady_clock::now();
  dev.send_at(0.01, "m,1;");
  dev.send_at(0.05, "a,s,r,2048*100000,11100a;");
  dev.send_at(0.80, ".;");  // while frames stream
  dev.send_at(2.00, "v,r;");
  dev.send_at(2.60, ".;");  // while the voltmeter runs
  dev.send_at(3.20, "o;");
  dev.run_for(3.5);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const auto m = dev.measurements();
  std::printf("heavy session: %.2f simulated s in %.3f wall s (%.1f x real time)\n", dev.now(),
              wall, dev.now() / wall);
  std::printf("%s", g0lab::emu::format_measurements(m).c_str());
  std::printf("stack margin: %d bytes of %u\n",
              static_cast<int>(m.stack_size_bytes) - static_cast<int>(m.stack_high_water_bytes),
              m.stack_size_bytes);
  if (!dev.faults().empty()) {
    std::printf("fault: %s\n", dev.faults().front().c_str());
    return 1;
  }
  return 0;
}

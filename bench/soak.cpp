// One simulated hour of a realistic mixed session, checked as it runs.
//
//   g0lab-soak [--seconds S] [--seed N] [--emulate PATH/TO/g0lab.elf] [--trace]
//
// --trace prints every command with the time it was sent (a failed check
// can then be replayed with g0lab-sim --send).
// A host paced as a program would pace it drives every instrument
// (bench/soak_driver.hpp); three signals lie in voltage bands of their own
// (so every sample shows its channel) and generator 2 is wired to the meter
// input (bench/soak_session.hpp); every message is checked as it arrives
// (bench/soak_checker.hpp). At the end it prints how many messages of each
// kind it checked, and the process's memory every simulated ten minutes
// (bench/soak_report.hpp). Exit status 1 if any check failed. Nothing here is
// timed against the wall clock but the speed shown.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_device.hpp"
#include "bench/soak_driver.hpp"
#include "bench/soak_report.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: g0lab-soak [--seconds S (3600)] [--seed N (1)] [--emulate "
               "PATH/TO/g0lab.elf] [--trace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3600;
  std::uint64_t seed = 1;
  std::string elf;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::stod(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::stoull(argv[++i]);
    else if (a == "--emulate" && i + 1 < argc)
      elf = argv[++i];
    else if (a == "--trace")
      trace = true;
    else
      return usage();
  }
  const std::unique_ptr<g0lab::sim::Device> dev = g0lab::bench::make_device(elf, "g0lab-soak");
  if (!dev) return 2;
  g0lab::soak::Failures failures;
  g0lab::soak::SoakDriver driver(*dev, seed, seconds, trace, failures);
  const double wall = driver.run();
  g0lab::soak::print_report(*dev, driver, wall, failures.count());
  return failures.count() == 0 ? 0 : 1;
}

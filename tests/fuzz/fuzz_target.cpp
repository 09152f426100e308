// libFuzzer's entry points: every input is a host session (session_input.hpp)
// run on the native device and, by default, on the target image in the
// emulator; a broken property prints what broke with a g0lab-sim command that
// replays it, and aborts, so libFuzzer keeps the input.
//
//   G0LAB_FUZZ_DEVICES=native|emulated|both   (default both)
//   G0LAB_FUZZ_ELF=PATH                       the target image (default the build's)
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/runner.hpp"

namespace {

unsigned g_devices = g0lab::fuzz::kBoth;

void print_stats() { std::fprintf(stderr, "%s", g0lab::fuzz::format_answer_stats().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_devices = g0lab::fuzz::parse_devices(std::getenv("G0LAB_FUZZ_DEVICES"), g0lab::fuzz::kBoth);
  std::atexit(print_stats);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto session = g0lab::fuzz::parse_session(data, size);
  for (const auto& run : g0lab::fuzz::run_input(session, g_devices)) {
    if (!run.outcome.ok()) {
      std::fprintf(stderr, "%s", g0lab::fuzz::describe_failure(session, run).c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
  return 0;
}

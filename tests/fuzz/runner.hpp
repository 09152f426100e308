// One fuzz input on the devices: the native device from its power-on RAM
// image (sanitizers, coverage) and the target image in the emulator (a fresh
// chip each time, the real binary: the judge of the answer bound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/session_check.hpp"
#include "tests/fuzz/session_input.hpp"

namespace g0lab::fuzz {

enum Devices : unsigned { kNative = 1, kEmulated = 2, kBoth = 3 };

struct Run {
  std::string device;  // "native" or "emulated"
  Outcome outcome;
  std::uint64_t line_hash = 0;    // every byte the device sent, with its time
  std::uint32_t stack_bytes = 0;  // the target image's deepest stack use (emulated runs)
};

// Reads "native", "emulated" or "both"; `fallback` for anything else.
unsigned parse_devices(const char* text, unsigned fallback);

// The target image the emulated runs load: G0LAB_FUZZ_ELF, or the build's.
std::string target_elf();

std::vector<Run> run_input(const Session& session, unsigned devices);

// What went wrong, and the g0lab-sim command that shows it.
std::string describe_failure(const Session& session, const Run& run);

// The answer bound over every run so far, per device.
struct AnswerStats {
  std::size_t runs = 0;
  double max_direct = 0;    // no message in progress: from the request
  double max_deferred = 0;  // after the end of the message in progress
  std::size_t deferred = 0;
  std::uint32_t max_stack = 0;  // emulated: the deepest stack use of any run
};
const AnswerStats& answer_stats(const std::string& device);
void note_answer(const Run& run);
std::string format_answer_stats();

}  // namespace g0lab::fuzz

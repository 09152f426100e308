/*
 * Runs one parsed session on the devices picked by a bit mask and keeps answer-time figures for
 * the whole process. run_input makes a fresh device for each selected bit, run_on drives the
 * session through it, and note_answer folds the result into a table keyed by device name. That
 * table outlives the runs, so format_answer_stats can print the worst cases at exit.
 */
#include "tests/fuzz/runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "native/native_device.hpp"
#include "tests/fuzz/firmware_ram.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::fuzz {
namespace {

// Folds in each byte's value, then its cycle, with wrapping 64-bit arithmetic, so the same bytes
// sent at other times or in another order are meant to give another hash.
std::uint64_t hash_line(const std::vector<sim::LineByte>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const sim::LineByte& b : bytes) {
    h = (h ^ b.value) * 1099511628211ull;
    h = (h ^ b.cycle) * 1099511628211ull;
  }
  return h;
}

// Never destroyed: the fuzzer prints it from an exit handler.
std::map<std::string, AnswerStats>& stats() {
  static auto* s = new std::map<std::string, AnswerStats>;
  return *s;
}

Run run_on(sim::Device& device, const Session& session) {
  Run r;
  r.device = std::string(device.kind());
  r.outcome = run_session(device, session);
  r.line_hash = hash_line(device.received());
  return r;
}

}  // namespace

// A null text, which getenv gives for an unset variable, takes the fallback too. A fallback of 0
// selects no device, so a caller can use it to detect a bad word.
unsigned parse_devices(const char* text, unsigned fallback) {
  if (!text) return fallback;
  if (std::strcmp(text, "native") == 0) return kNative;
  if (std::strcmp(text, "emulated") == 0) return kEmulated;
  if (std::strcmp(text, "both") == 0) return kBoth;
  return fallback;
}

std::string target_elf() {
  if (const char* e = std::getenv("G0LAB_FUZZ_ELF")) return e;
#if defined(G0LAB_TARGET_ELF)
  return G0LAB_TARGET_ELF;
#else
  return "build/target/g0lab.elf";
#endif
}

std::vector<Run> run_input(const Session& session, unsigned devices) {
  std::vector<Run> runs;
  if (devices & kNative) {
    // Must come before the device is made and while none is alive; the previous native device
    // ended with this block's scope.
    firmware_power_on();
    auto device = native::make_native_device();
    runs.push_back(run_on(*device, session));
  }
#if defined(G0LAB_HAVE_EMULATOR)
  if (devices & kEmulated) {
    emu::EmulatedDevice device(target_elf());
    runs.push_back(run_on(device, session));
    runs.back().stack_bytes = device.measurements().stack_high_water_bytes;
  }
#else
  // Asking for the emulator here yields a run with a violation, so the request is not silently
  // dropped.
  if (devices & kEmulated) {
    Run r;
    r.device = "emulated";
    r.outcome.violations.push_back(
        "this build has no emulator (libunicorn-dev missing when it was configured)");
    runs.push_back(r);
  }
#endif
  for (const Run& r : runs) note_answer(r);
  return runs;
}

std::string describe_failure(const Session& session, const Run& run) {
  std::string out = "g0lab fuzz: on the " + run.device + " device:\n";
  for (const std::string& v : run.outcome.violations) out += "  " + v + "\n";
  out += "replay:\n  " +
         sim_command(session, run.outcome.probe, run.outcome.end_seconds + 0.01,
                     run.device == "emulated" ? target_elf() : std::string()) +
         "\n";
  return out;
}

// Looking up a device that has not run adds a zeroed entry, which format_answer_stats then lists
// with 0 runs.
const AnswerStats& answer_stats(const std::string& device) { return stats()[device]; }

void note_answer(const Run& run) {
  AnswerStats& s = stats()[run.device];
  // Taken before the return below, so a run without a measured answer still counts towards the
  // stack maximum.
  s.max_stack = std::max(s.max_stack, run.stack_bytes);
  if (run.outcome.answer_delay_seconds < 0) return;
  ++s.runs;
  if (run.outcome.answer_deferred) {
    ++s.deferred;
    s.max_deferred = std::max(s.max_deferred, run.outcome.answer_delay_seconds);
  } else {
    s.max_direct = std::max(s.max_direct, run.outcome.answer_delay_seconds);
  }
}

std::string format_answer_stats() {
  std::string out;
  for (const auto& [device, s] : stats()) {
    char line[256];
    // Delays are held in seconds: 0.0005 prints as 500.0 us.
    std::snprintf(
        line, sizeof line,
        "answer to \".;\" on the %s device, %zu runs: at most %.1f us after the request; "
        "%zu deferred by a message in progress, at most %.1f us after its end (the bound: 20 ms)\n",
        device.c_str(), s.runs, 1e6 * s.max_direct, s.deferred, 1e6 * s.max_deferred);
    out += line;
    // Stays zero for native runs, which leaves the line out.
    if (s.max_stack) {
      std::snprintf(line, sizeof line,
                    "deepest stack use of the target image over those runs: %u bytes\n",
                    s.max_stack);
      out += line;
    }
  }
  return out;
}

}  // namespace g0lab::fuzz

/*
 * Turns the counters of a finished soak into plain text on standard output. print_report writes
 * the summary, memory and verdict itself and hands the host's and the checker's counts to two
 * file-local helpers, which only read them. Stack figures appear only in builds with the emulator,
 * so other builds do not need its header.
 */
#include "bench/soak_report.hpp"

#include <cstdio>
#include <string>

#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::soak {

namespace {

void print_sent(const SentCounts& s) {
  std::printf("  sent: ");
  for (const auto& [mode, n] : s.settings) std::printf("%zu settings (%s), ", n, mode.c_str());
  std::printf(
      "%zu re-arms, %zu UI requests (%zu in the middle of a frame), %zu voltmeter starts, %zu "
      "stops, %zu count changes\n",
      s.rearms, s.ui_requests, s.ui_mid_frame, s.voltmeter_starts, s.voltmeter_stops,
      s.count_changes);
}

void print_checked(const CheckedCounts& c, unsigned long long skipped) {
  std::printf("  messages checked, by kind:");
  for (const auto& [kind, n] : c.by_kind) std::printf(" %s %zu,", kind.c_str(), n);
  std::printf(" skipped bytes %llu\n", skipped);
  // frames_by_count is indexed by the channel count itself, so the printed entries are 1 to 3 and
  // index 0 is left out.
  std::printf(
      "  frames: %zu headers against the settings in force (%zu with the settings before a "
      "command that came while the capture handler sent), %zu sample blocks in their channels' "
      "bands; by channel count: 1: %zu, 2: %zu, 3: %zu\n",
      c.headers, c.headers_of_previous_settings, c.frames, c.frames_by_count[1],
      c.frames_by_count[2], c.frames_by_count[3]);
  std::printf(
      "  missing captures: %zu; voltmeter readings in band: %zu; meter values against generator "
      "2: %zu\n",
      c.missing, c.readings, c.meter_values);
  // The delays are held in seconds: 0.0125 prints as 12500.0 us, to compare with the 20 ms bound.
  std::printf(
      "  UI descriptions: %zu, answered at most %.1f us after the request, %.1f us after the end "
      "of the message in progress (the bound: 20 ms)\n",
      c.ui_descriptions, 1e6 * c.max_direct_answer, 1e6 * c.max_deferred_answer);
}

}  // namespace

void print_report(sim::Device& device, const SoakDriver& driver, double wall_seconds,
                  int failures) {
  // The temporary string lives until printf returns, so its c_str() stays valid for %s.
  // wall_seconds is a divisor: 600 simulated seconds in 60 wall seconds print as 10.0 x.
  std::printf(
      "soak: %.1f simulated s on the %s device in %.1f wall s (%.1f x real time), %zu commands\n",
      device.now(), std::string(device.kind()).c_str(), wall_seconds, device.now() / wall_seconds,
      driver.sent().commands);
  print_sent(driver.sent());
  print_checked(driver.checker().counts(),
                static_cast<unsigned long long>(driver.checker().skipped_bytes()));
  std::printf("  memory (resident): ");
  for (const auto& [t, mb] : driver.memory()) std::printf("%.0f s %.0f MB; ", t, mb);
  std::printf("\n  line bytes: %llu, of which the bench holds the latest %zu\n",
              static_cast<unsigned long long>(device.board().host().received_count()),
              device.received().size());
#if defined(G0LAB_HAVE_EMULATOR)
  // The cast gives null for another kind of device, and the stack line is then omitted.
  if (auto* e = dynamic_cast<emu::EmulatedDevice*>(&device)) {
    const auto m = e->measurements();
    std::printf("  stack of the target image: %u of %u bytes at the deepest\n",
                m.stack_high_water_bytes, m.stack_size_bytes);
  }
#endif
  std::printf("soak: %s (%d failed checks)\n", failures ? "FAILED" : "passed", failures);
}

}  // namespace g0lab::soak

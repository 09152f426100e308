// g0lab watch: every message the device sends, one line each, and the
// decoder's account at the end.
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/capture.hpp"
#include "host/lib/number_text.hpp"

namespace g0lab::cli {
namespace {

struct WatchOptions {
  double seconds = 0;  // 0: until interrupted
  // Sent in the order given on the command line, before listening starts.
  std::vector<std::string> sends;
};

int run(Context& ctx, const WatchOptions& o) {
  auto& instrument = ctx.instrument();
  // The texts go out as typed, without the escapes that the send command understands. This comes
  // before the clock is read, so sending does not shorten the watch.
  for (const auto& text : o.sends) instrument.send_text(text);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  host::CaptureAssembler frames;
  std::uint64_t messages = 0;
  // A duration of 0 switches the time limit off, leaving the interrupt flag as the way out of the
  // loop. The limit is tested between batches, so a batch already received is printed in full.
  while (
      !g_interrupted &&
      (o.seconds == 0 || std::chrono::duration<double>(Clock::now() - start).count() < o.seconds)) {
    for (const auto& m : instrument.receive(0.1)) {
      ctx.say(host::to_text(m));
      // The assembler's frames are not used here; it is fed for its counts of whole and incomplete
      // frames, which the summary prints.
      frames.add(m);
      ++messages;
    }
  }
  // Read after the loop, so the totals cover the whole life of this decoder up to now.
  const auto& d = instrument.decoder();
  // The casts match %llu on platforms where a 64-bit count is an unsigned long.
  ctx.say(host::format_text(
      "%llu messages, %llu whole frames, %llu incomplete frames, %llu bytes skipped in %llu "
      "places, "
      "%llu broken messages\n",
      static_cast<unsigned long long>(messages),
      static_cast<unsigned long long>(frames.completed()),
      static_cast<unsigned long long>(frames.broken()),
      static_cast<unsigned long long>(d.skipped()), static_cast<unsigned long long>(d.resyncs()),
      static_cast<unsigned long long>(d.errors())));
  if (const auto refused = d.refusal_summary(); !refused.empty()) ctx.say(refused);
  // Messages dropped before they could be taken are missing from `messages` above, so they are
  // reported apart.
  if (instrument.dropped_messages() > 0)
    ctx.say(host::format_text("%llu messages came faster than they were taken and were dropped",
                              static_cast<unsigned long long>(instrument.dropped_messages())));
  return 0;
}

}  // namespace

Runner add_watch_command(CLI::App& app) {
  // The options must outlive this function: CLI11 writes to them while parsing, and the runner
  // reads them later.
  auto o = std::make_shared<WatchOptions>();
  app.add_option("--seconds", o->seconds, "stop after S seconds (default: until interrupted)")
      ->check(seconds_above_zero());
  app.add_option("--send", o->sends,
                 "send this command first (repeatable); the device is silent until it "
                 "receives something");
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

// g0lab send TEXT: one raw command, then what comes back for a moment.
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/sim_options.hpp"

namespace g0lab::cli {
namespace {

struct SendOptions {
  std::string text;
  double seconds = 1;
};

int run(Context& ctx, const SendOptions& o) {
  std::string error;
  // Escapes let control bytes be typed in a shell argument. An empty result means a malformed
  // escape, which is reported as a usage error before the instrument is touched.
  const auto text = host::unescape(o.text, error);
  if (!text) throw UsageError("TEXT: " + error);
  // A missing ';' only earns a note; the text is still sent, so partial commands can be tried on
  // purpose.
  if (text->empty() || text->back() != ';')
    ctx.progress().note("note: the device executes a command only at its ';'");
  auto& instrument = ctx.instrument();
  instrument.send_text(*text);
  using Clock = std::chrono::steady_clock;
  // The cast is needed because a duration in floating-point seconds does not convert implicitly to
  // the clock's integer ticks. The deadline is fixed after the send, so sending does not use up
  // the listening time.
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(o.seconds));
  int count = 0;
  while (Clock::now() < until && !g_interrupted) {
    // The short wait lets the loop look at the deadline and the interrupt flag again soon, even
    // when the device is silent.
    for (const auto& m : instrument.receive(0.05)) {
      ctx.say(host::to_text(m));
      ++count;
    }
  }
  ctx.say(host::format_text("%d messages in %.1f s", count, o.seconds));
  return 0;
}

}  // namespace

Runner add_send_command(CLI::App& app) {
  // Shared with the returned runner, since parsing fills the options after this function has
  // ended.
  auto o = std::make_shared<SendOptions>();
  app.add_option("TEXT", o->text, "the command, e.g. 'v,a,16;' (with \\r \\n \\\\ \\xHH escapes)")
      ->required();
  app.add_option("--for", o->seconds, "seconds to print what comes back (default 1)")
      ->check(seconds_above_zero());
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

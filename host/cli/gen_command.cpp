// g0lab gen 1|2: set a PWM generator and print what it really produces.
#include <cstdio>
#include <memory>

#include "host/cli/subcommands.hpp"

namespace g0lab::cli {
namespace {

struct GenOptions {
  int generator = 1;
  long long frequency = -1;  // -1: not given
  long long duty = 50;
  bool on = false, off = false;
};

int run(Context& ctx, const GenOptions& o) {
  // --duty alone still counts as nothing to do, because the duty cycle goes out only together with
  // a frequency.
  if (o.frequency == -1 && !o.on && !o.off)
    throw UsageError("nothing to do: give --freq HZ, --on or --off");
  host::GeneratorSetting g;
  g.generator = o.generator;
  if (o.frequency != -1) {
    // The ranges are checked while the values are still long long. After the cast to 32 bits
    // below, 4294967297 would arrive as 1 and pass.
    if (o.frequency < 1 || o.frequency > kMaxGeneratorFrequency)
      throw UsageError("--freq: a generator's frequency must be 1.." +
                       std::to_string(kMaxGeneratorFrequency) + " Hz, not " +
                       std::to_string(o.frequency));
    if (o.duty < 0 || o.duty > kMaxGeneratorDuty)
      throw UsageError("--duty: the duty cycle must be 0.." + std::to_string(kMaxGeneratorDuty) +
                       " %, not " + std::to_string(o.duty));
    g.frequency_hz = static_cast<std::uint32_t>(o.frequency);
    g.duty_percent = static_cast<std::uint32_t>(o.duty);
  }
  // The instrument is first used here, after the checks, so a usage error sends nothing.
  auto& instrument = ctx.instrument();
  const char* pin = host::generator_pin(o.generator);
  if (o.frequency != -1) {
    instrument.send(host::generator_command(g));
    const auto out = host::generator_output(g);
    std::printf("generator %d (%s): asked %u Hz at %u %%; produces %.6g Hz at %.3f %% duty\n",
                o.generator, pin, g.frequency_hz, g.duty_percent, out.frequency_hz,
                out.duty_percent);
    // The counter runs from 0 to ARR, so a period is ARR + 1 ticks: ARR 63999 means 64000. A
    // compare value above that keeps the output high for the whole period, hence the cap on the
    // printed high time.
    std::printf("  timer: PSC %u, ARR %u, CCR1 %u (high for %u of every %u ticks of 64 MHz)\n",
                out.division.psc, out.division.arr, out.compare,
                std::min(out.compare, out.division.arr + 1), out.division.arr + 1);
  }
  // --on and --off exclude each other, so o.on being false here means off. This follows the
  // frequency command, so with both given the new setting is sent before the output is switched.
  if (o.on || o.off) {
    instrument.send(host::generator_output_command(o.generator, o.on));
    std::printf("generator %d (%s): output %s\n", o.generator, pin, o.on ? "on" : "off");
  }
  if (o.generator == 1)
    std::printf(
        "  (TIM2 is generator 1 unless 'g0lab meter' is running; PA15 is also the meter input)\n");
  return 0;
}

}  // namespace

Runner add_gen_command(CLI::App& app) {
  // The parser writes into these fields through references after this function has returned. The
  // shared pointer captured by the returned runner keeps them alive until then.
  auto o = std::make_shared<GenOptions>();
  app.add_option("generator", o->generator, "1 (TIM2, PA15) or 2 (TIM17, PB9)")
      ->required()
      ->check(CLI::Range(1, 2));
  app.add_option("--freq", o->frequency, "frequency in hertz, 1..32000000");
  app.add_option("--duty", o->duty, "duty cycle in percent, 0..100 (default 50; with --freq)");
  auto* on = app.add_flag("--on", o->on, "switch the output on");
  auto* off = app.add_flag("--off", o->off, "switch the output off");
  on->excludes(off);
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

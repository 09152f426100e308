// g0lab gen 1|2: set a PWM generator and print what it really produces.
#include <algorithm>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/units.hpp"

namespace g0lab::cli {
namespace {

struct GenOptions {
  int generator = 1;
  // Wider than the 32-bit fields of GeneratorSetting, so a negative or oversized number reaches
  // the range checks in run() as typed instead of wrapping first.
  long long frequency = 0;
  long long duty = 50;
  bool on = false, off = false;
  CLI::Option* frequency_option = nullptr;  // given or not
};

// Checks the options before asking for the device, so a usage error needs no connection. The
// settings go out before the output switch: with both --freq and --on, the generator has its new
// frequency and duty when the output command follows. Without --freq the duty is neither checked
// nor sent.
int run(Context& ctx, const GenOptions& o) {
  // Counts the option instead of comparing the value with 0, so that an explicit --freq 0 goes to
  // the range check and is not taken for a missing option.
  const bool set_up = o.frequency_option->count() > 0;
  if (!set_up && !o.on && !o.off)
    throw UsageError(host::generator_nothing_to_do("--freq HZ", "--on", "--off"));
  host::GeneratorSetting g;
  g.generator = o.generator;
  if (set_up) {
    if (const auto r = host::check_generator_frequency(o.frequency))
      throw UsageError("--" + r->field + ": " + r->message);
    if (const auto r = host::check_duty(o.duty))
      throw UsageError("--" + r->field + ": " + r->message);
    g.frequency_hz = static_cast<std::uint32_t>(o.frequency);
    g.duty_percent = static_cast<std::uint32_t>(o.duty);
  }
  // The device is known to answer before anything is reported as done.
  auto& instrument = ctx.device();
  const char* pin = host::generator_pin(o.generator);
  if (set_up) {
    instrument.send(host::generator_command(g));
    const auto out = host::generator_output(g);
    ctx.say(host::format_text("generator %d (%s): asked %s at %u %%; produces %s at %.3f %% duty",
                              o.generator, pin, host::engineering(g.frequency_hz, "Hz").c_str(),
                              g.duty_percent, host::engineering(out.frequency_hz, "Hz").c_str(),
                              out.duty_percent));
    // The counter runs from 0 to ARR, which makes a period ARR + 1 ticks, and the high time is
    // capped at that. With ARR 999, a compare value of 500 is high for 500 of 1000 ticks, and 1000
    // or more for all 1000.
    ctx.say(host::format_text(
        "  timer: PSC %u, ARR %u, CCR1 %u (high for %u of every %u ticks of 64 MHz)",
        out.division.psc, out.division.arr, out.compare,
        std::min(out.compare, out.division.arr + 1), out.division.arr + 1));
  }
  // The parser refuses --on together with --off, so o.on alone tells which one was given.
  if (o.on || o.off) {
    instrument.send(host::generator_output_command(o.generator, o.on));
    ctx.say(
        host::format_text("generator %d (%s): output %s", o.generator, pin, o.on ? "on" : "off"));
  }
  if (o.generator == 1)
    ctx.say(
        "  (TIM2 is generator 1 unless 'g0lab meter' is running; PA15 is also the meter input)");
  return 0;
}

}  // namespace

Runner add_gen_command(CLI::App& app) {
  // The parser writes into this object and the returned runner reads it later, so the runner's
  // copy of the pointer keeps it alive after this function returns.
  auto o = std::make_shared<GenOptions>();
  app.add_option("generator", o->generator, "1 (TIM2, PA15) or 2 (TIM17, PB9)")
      ->required()
      ->check(generator_number());
  o->frequency_option = app.add_option("--freq", o->frequency, "frequency in hertz, 1..32000000");
  app.add_option("--duty", o->duty, "duty cycle in percent, 0..100 (default 50; with --freq)");
  auto* on = app.add_flag("--on", o->on, "switch the output on");
  auto* off = app.add_flag("--off", o->off, "switch the output off");
  on->excludes(off);
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

// g0lab meter: TIM2 as the frequency and pulse-width meter on PA15, its
// values printed as the device reports them, then TIM2 back to generator 1.
#include <chrono>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/units.hpp"
#include "host/lib/value_report.hpp"

namespace g0lab::cli {
namespace {

// A frequency of 0 is the report's way of saying that there is no value, so it is handled before
// any number is formatted. The slowest limit is stored as a period and inverted for the text: a
// period of 2 s would read as 0.5 Hz.
std::string reading(const host::Report& r) {
  if (r.frequency_hz == 0)
    return "frequency: no signal on the meter input (PA15), or one slower than " +
           host::engineering(1 / host::kSlowestMeterPeriodS, "Hz") + " or faster than " +
           host::engineering(kMaxMeterFrequency, "Hz");
  const std::string frequency = "frequency " + host::engineering(r.frequency_hz, "Hz");
  // A width of 0 counts as unmeasured only above kMaxPulseWidthFrequency. At or below that
  // frequency it is printed as a width of 0 ticks.
  if (r.pulse_width_ticks == 0 && r.frequency_hz > kMaxPulseWidthFrequency)
    return frequency + "  pulse width not measured above " +
           host::engineering(kMaxPulseWidthFrequency, "Hz");
  return frequency +
         host::format_text(
             "  pulse width %.0f ticks = %s", r.pulse_width_ticks,
             host::engineering(host::ticks_to_seconds(r.pulse_width_ticks), "s").c_str());
}

// Runs on both ways out of run(), also while an error from measure() is being handled. A
// std::exception from the send therefore becomes a note; if it escaped, it would replace the error
// that ended the measurement.
void finish(Context& ctx) {
  ctx.progress().clear();
  ctx.leave_quiet();
  try {
    ctx.instrument().send(host::meter_mode_command(host::MeterMode::Generator1));
  } catch (const std::exception& e) {
    ctx.progress().note(std::string("TIM2 may still be the meter: ") + e.what());
  }
}

void measure(Context& ctx, int readings) {
  auto& instrument = ctx.device();
  instrument.send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
  using Clock = std::chrono::steady_clock;
  // Taken once the mode command is sent, because the wait allowed for the first value is counted
  // from here.
  const auto started = Clock::now();
  instrument.send(host::voltmeter_average_command(host::kMeterReportScans));
  instrument.send(host::voltmeter_start_command());
  host::ReportCollector reports;
  int count = 0;
  bool waiting_noted = false;
  auto last = Clock::now();
  while (count < readings && !g_interrupted) {
    // `last` is renewed by each complete report, even one without a frequency. The timeout
    // therefore catches a device that stops reporting, not an input without a signal.
    if (std::chrono::duration<double>(Clock::now() - last).count() > ctx.options().timeout_s)
      throw RunError(host::no_value_report(ctx.options().timeout_s));
    if (!waiting_noted) ctx.progress().update("measuring on PA15 ...");
    for (const auto& m : instrument.receive(0.1)) {
      const auto r = reports.add(m);
      if (!r) continue;
      last = Clock::now();
      // No value yet is no verdict until the slowest signal's first period
      // can have ended.
      const double running = std::chrono::duration<double>(last - started).count();
      // Only an early zero is held back. Once the window is over, a zero is printed as a reading
      // and counts towards `readings`.
      if (r->frequency_hz == 0 && running < host::kMeterFirstValueS + host::kMeterReportMarginS) {
        if (!waiting_noted) {
          const std::string text = "waiting for a whole period on the meter input (PA15): up to " +
                                   host::engineering(host::kMeterFirstValueS, "s") +
                                   " for the slowest signal it measures, " +
                                   host::engineering(1 / host::kSlowestMeterPeriodS, "Hz");
          ctx.progress().note(text);
          waiting_noted = true;
        }
        continue;
      }
      ctx.say(reading(*r));
      // One batch can complete more reports than are still wanted, so the inner loop has to stop
      // as well.
      if (++count == readings) break;
    }
  }
}

// An interrupt makes measure() return normally, so it takes the lower finish() and still ends with
// 0. Errors pass through the handler and are rethrown once the mode command has been tried.
int run(Context& ctx, int readings) {
  try {
    measure(ctx, readings);
  } catch (...) {
    finish(ctx);
    throw;
  }
  finish(ctx);
  ctx.say("TIM2 is generator 1 again (the voltmeter, its readout clock, is stopped)");
  ctx.note_stream_report();
  return 0;
}

}  // namespace

Runner add_meter_command(CLI::App& app) {
  // Parsing writes the value after this function has returned, so the option and the runner share
  // an int on the heap.
  auto readings = std::make_shared<int>(3);
  app.add_option("--readings", *readings, "values to print (default 3)")
      ->check(whole_number_from(1));
  app.footer(
      "The meter input is PA15, the same pin as generator 1's output: TIM2 serves one or the "
      "other. A signal's first value takes up to two of its periods.");
  return [readings](Context& c) { return run(c, *readings); };
}

}  // namespace g0lab::cli

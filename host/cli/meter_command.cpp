// g0lab meter: TIM2 as the frequency and pulse-width meter on PA15, its
// values printed as the device reports them, then TIM2 back to generator 1.
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/cli/readings.hpp"
#include "host/cli/subcommands.hpp"

namespace g0lab::cli {
namespace {

// The device reports the meter's values only along with a capture or a
// voltmeter reading. Free-running captures of one channel are the readout
// clock here: a report about every 0.55 s (the frame's time on the line),
// and they leave the voltmeter as it was.
host::ScopeSettings readout_clock() {
  host::ScopeSettings s;
  s.channels = {true, false, false};
  s.trigger = host::TriggerMode::Auto;
  s.rate = 100'000;
  return s;
}

int run(Context& ctx, int readings) {
  auto& instrument = ctx.instrument();
  instrument.send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
  instrument.send(host::settings_command(readout_clock()));
  ReportCollector reports;
  int count = 0, skipped = 0;
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  auto finish = [&] {
    ctx.progress().clear();
    instrument.send(host::meter_mode_command(host::MeterMode::Generator1));
  };
  try {
    while (count < readings && !g_interrupted) {
      if (std::chrono::duration<double>(Clock::now() - last).count() > ctx.options().timeout_s)
        throw RunError("no value report within " + std::to_string(static_cast<int>(ctx.options().timeout_s)) + " s");
      ctx.progress().update("measuring on PA15 ...");
      for (const auto& m : instrument.receive(0.1)) {
        const auto r = reports.add(m);
        if (!r) continue;
        last = Clock::now();
        // The first report may still carry what was there before the meter
        // started; a frequency of 0 is no edge seen yet.
        if (skipped < 1 || (r->frequency_hz == 0 && skipped < 10)) {
          ++skipped;
          continue;
        }
        ctx.progress().clear();
        if (r->frequency_hz == 0)
          std::printf("frequency: no signal on the meter input (PA15)\n");
        else
          std::printf("frequency %.0f Hz  pulse width %.0f ticks = %.3f us\n", r->frequency_hz, r->pulse_width_ticks,
                      ticks_to_microseconds(r->pulse_width_ticks));
        std::fflush(stdout);
        if (++count == readings) break;
      }
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
  std::printf("TIM2 is generator 1 again; the scope is left free-running on channel 1\n");
  return 0;
}

}  // namespace

Runner add_meter_command(CLI::App& app) {
  auto readings = std::make_shared<int>(3);
  app.add_option("--readings", *readings, "values to print (default 3)")->check(CLI::Range(1, 1000000));
  app.footer("The meter input is PA15, the same pin as generator 1's output: TIM2 serves one or the other.");
  return [readings](Context& c) { return run(c, *readings); };
}

}  // namespace g0lab::cli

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
// voltmeter reading. The voltmeter at a short averaging count is the readout
// clock here: a report every few tens of milliseconds (a free-running
// capture would give one only every 0.55 s, the frame's time on the line).
constexpr std::uint32_t kReportScans = 4;

int run(Context& ctx, int readings) {
  auto& instrument = ctx.instrument();
  instrument.send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
  instrument.send(host::voltmeter_average_command(kReportScans));
  instrument.send(host::voltmeter_start_command());
  ReportCollector reports;
  int count = 0, skipped = 0;
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  auto finish = [&] {
    ctx.progress().clear();
    instrument.send(host::voltmeter_stop_command());
    instrument.send(host::meter_mode_command(host::MeterMode::Generator1));
  };
  try {
    while (count < readings && !g_interrupted) {
      if (std::chrono::duration<double>(Clock::now() - last).count() > ctx.options().timeout_s)
        throw RunError("no value report within " +
                       std::to_string(static_cast<int>(ctx.options().timeout_s)) + " s");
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
          std::printf("frequency: no signal on the meter input (PA15), or one faster than %u Hz\n",
                      kMaxMeterFrequency);
        else if (r->pulse_width_ticks == 0 && r->frequency_hz > kMaxPulseWidthFrequency)
          std::printf("frequency %.0f Hz  pulse width not measured above %u Hz\n", r->frequency_hz,
                      kMaxPulseWidthFrequency);
        else
          std::printf("frequency %.0f Hz  pulse width %.0f ticks = %.3f us\n", r->frequency_hz,
                      r->pulse_width_ticks, ticks_to_microseconds(r->pulse_width_ticks));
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
  std::printf("TIM2 is generator 1 again (the voltmeter, its readout clock, is stopped)\n");
  if (const auto report = ctx.stream_report(); !report.empty())
    std::fprintf(stderr, "g0lab meter: %s\n", report.c_str());
  return 0;
}

}  // namespace

Runner add_meter_command(CLI::App& app) {
  auto readings = std::make_shared<int>(3);
  app.add_option("--readings", *readings, "values to print (default 3)")
      ->check(CLI::Range(1, 1000000));
  app.footer(
      "The meter input is PA15, the same pin as generator 1's output: TIM2 serves one or the "
      "other.");
  return [readings](Context& c) { return run(c, *readings); };
}

}  // namespace g0lab::cli

// g0lab log: the voltmeter's readings with host time stamps, one line each,
// flushed per line, optionally into a CSV file too.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "host/cli/readings.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/number_text.hpp"

namespace g0lab::cli {
namespace {

struct LogOptions {
  long long average = -1;  // -1: leave the device's count
  int readings = 0;        // 0: no limit
  double seconds = 0;      // 0: no limit
  std::string csv;
  bool meter = false;
};

std::string local_time_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03lld", buf, static_cast<long long>(ms));
  return out;
}

int run(Context& ctx, const LogOptions& o) {
  if (o.average != -1 && (o.average < ::kMinVoltmeterAverage || o.average > ::kMaxVoltmeterAverage))
    throw UsageError("--average: the voltmeter averages " + std::to_string(::kMinVoltmeterAverage) +
                     ".." + std::to_string(::kMaxVoltmeterAverage) + " scans per reading, not " +
                     std::to_string(o.average));
  std::ofstream csv;
  if (!o.csv.empty()) {
    csv.open(o.csv, std::ios::trunc);
    if (!csv) throw RunError("cannot write '" + o.csv + "'");
    csv << "host_time,elapsed_s,va_V,vb_V,vc_V"
        << (o.meter ? ",frequency_Hz,pulse_width_ticks" : "") << "\n";
  }
  auto& instrument = ctx.instrument();
  if (o.meter) instrument.send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
  if (o.average != -1)
    instrument.send(host::voltmeter_average_command(static_cast<std::uint32_t>(o.average)));
  instrument.send(host::voltmeter_start_command());

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  ReportCollector reports;
  int count = 0;
  int status = 0;
  try {
    while (!g_interrupted && (o.readings == 0 || count < o.readings)) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (o.seconds > 0 && elapsed >= o.seconds) break;
      if (std::chrono::duration<double>(Clock::now() - last).count() > ctx.options().timeout_s)
        throw RunError("no voltmeter reading within " +
                       std::to_string(static_cast<int>(ctx.options().timeout_s)) +
                       " s (a reading above 5 V is never sent)");
      if (count == 0) ctx.progress().update("waiting for the first reading ...");
      for (const auto& m : instrument.receive(0.1)) {
        const auto r = reports.add(m);
        if (!r || !r->has_reading) continue;
        ctx.progress().clear();
        last = Clock::now();
        const double t = std::chrono::duration<double>(last - start).count();
        const std::string stamp = local_time_now();
        std::printf("%s  %8.3f s  va %.4f V  vb %.4f V  vc %.4f V", stamp.c_str(), t, r->volts[0],
                    r->volts[1], r->volts[2]);
        if (o.meter)
          std::printf("  frequency %.0f Hz  pulse width %.0f ticks (%.3f us)", r->frequency_hz,
                      r->pulse_width_ticks, ticks_to_microseconds(r->pulse_width_ticks));
        std::printf("\n");
        std::fflush(stdout);
        if (csv) {
          csv << host::format_text("%s,%.3f,%.4f,%.4f,%.4f", stamp.c_str(), t, r->volts[0],
                                   r->volts[1], r->volts[2]);
          if (o.meter) csv << "," << r->frequency_hz << "," << r->pulse_width_ticks;
          csv << "\n";
          csv.flush();
        }
        if (++count == o.readings) break;
      }
    }
  } catch (...) {
    status = 1;
    ctx.progress().clear();
    // Leave the device as it was before the log, then report.
    try {
      instrument.send(host::voltmeter_stop_command());
    } catch (...) {
    }
    throw;
  }
  ctx.progress().clear();
  instrument.send(host::voltmeter_stop_command());
  if (o.meter) instrument.send(host::meter_mode_command(host::MeterMode::Generator1));
  if (!o.csv.empty()) std::printf("wrote %d readings to %s\n", count, o.csv.c_str());
  if (const auto report = ctx.stream_report(); !report.empty())
    std::fprintf(stderr, "g0lab log: %s\n", report.c_str());
  return status;
}

}  // namespace

Runner add_log_command(CLI::App& app) {
  auto o = std::make_shared<LogOptions>();
  app.add_option("--average", o->average,
                 "scans averaged per reading, 1..1024 (default: the device's, 15)");
  auto* readings = app.add_option("--readings", o->readings, "stop after N readings")
                       ->check(CLI::PositiveNumber);
  auto* seconds =
      app.add_option("--seconds", o->seconds, "stop after S seconds")->check(CLI::PositiveNumber);
  readings->excludes(seconds);
  app.add_option("--csv", o->csv, "also write the readings to a CSV file");
  app.add_flag("--meter", o->meter,
               "run the frequency meter too and log its values (TIM2 back to generator 1 after)");
  app.footer("Without --readings or --seconds it logs until interrupted (Ctrl-C).");
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

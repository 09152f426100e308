// g0lab log: the voltmeter's readings with host time stamps, one line each,
// flushed per line, optionally into a CSV file too.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/units.hpp"
#include "host/lib/value_report.hpp"

namespace g0lab::cli {
namespace {

struct LogOptions {
  long long average = 0;
  CLI::Option* average_option = nullptr;  // given or not: else the device's count stays
  int readings = 0;                       // 0: no limit
  double seconds = 0;                     // 0: no limit
  std::string csv;
  bool meter = false;
};

// strftime has no field below the second, so the milliseconds come from the same instant and are
// appended: 1234567 ms since the epoch ends in .567.
std::string local_time_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return host::format_text("%s.%03lld", buf, static_cast<long long>(ms));
}

// The voltmeter and (with --meter) the meter are stopped at the end, however
// the log ended: the device is left as the log found it.
void finish(Context& ctx, const LogOptions& o) {
  ctx.progress().clear();
  ctx.leave_quiet();
  if (!o.meter) return;
  // A failure here becomes a note, because finish() also runs while run() is handling an earlier
  // exception, which a new one would replace.
  try {
    ctx.instrument().send(host::meter_mode_command(host::MeterMode::Generator1));
  } catch (const std::exception& e) {
    ctx.progress().note(std::string("TIM2 may still be the meter: ") + e.what());
  }
}

// Prints a line for each reading and returns how many there were. The meter mode and the average
// are sent before the start command, so they are in place when the readings begin. It does not
// stop the voltmeter itself: run() calls finish() for that, also when this throws.
int log_readings(Context& ctx, const LogOptions& o, std::ofstream& csv) {
  auto& instrument = ctx.device();
  if (o.meter) instrument.send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
  if (o.average_option->count() > 0)
    instrument.send(host::voltmeter_average_command(static_cast<std::uint32_t>(o.average)));
  instrument.send(host::voltmeter_start_command());

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Starting from the same instant makes the timeout cover the first reading too. Each reading
  // moves it on: with a timeout of 10 s and the last reading at 2 s, the log gives up after 12 s.
  auto last = start;
  host::ReportCollector reports;
  int count = 0;
  while (!g_interrupted && (o.readings == 0 || count < o.readings)) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The limit is looked at only between calls to receive(), so a batch already received is still
    // logged when it crosses the limit.
    if (o.seconds > 0 && elapsed >= o.seconds) break;
    if (std::chrono::duration<double>(Clock::now() - last).count() > ctx.options().timeout_s)
      throw RunError(host::no_voltmeter_reading(ctx.options().timeout_s));
    if (count == 0) ctx.progress().update("waiting for the first reading ...");
    for (const auto& m : instrument.receive(0.1)) {
      const auto r = reports.add(m);
      // A message may yield no report, or a report without a reading; neither counts as a reading
      // nor holds off the timeout.
      if (!r || !r->has_reading) continue;
      last = Clock::now();
      // Elapsed time comes from the steady clock, so setting the system clock during a log shifts
      // the stamps but not this column.
      const double t = std::chrono::duration<double>(last - start).count();
      const std::string stamp = local_time_now();
      std::string line = host::format_text("%s  %8.3f s  CH1 %.4f V  CH2 %.4f V  CH3 %.4f V",
                                           stamp.c_str(), t, r->volts[0], r->volts[1], r->volts[2]);
      if (o.meter)
        line += host::format_text(
            "  frequency %s  pulse width %.0f ticks (%s)",
            host::engineering(r->frequency_hz, "Hz").c_str(), r->pulse_width_ticks,
            host::engineering(host::ticks_to_seconds(r->pulse_width_ticks), "s").c_str());
      ctx.say(line);
      if (csv.is_open()) {
        csv << host::format_text("%s,%.3f,%.4f,%.4f,%.4f", stamp.c_str(), t, r->volts[0],
                                 r->volts[1], r->volts[2]);
        if (o.meter) csv << "," << r->frequency_hz << "," << r->pulse_width_ticks;
        csv << "\n";
        // A second Ctrl-C leaves through _exit(), which runs no destructors and so would lose rows
        // still in the stream's buffer.
        csv.flush();
      }
      // One batch can hold more readings than are still wanted; the rest are dropped here and the
      // outer condition then ends the loop. Without a limit o.readings is 0, which count, already
      // 1 or more, does not match.
      if (++count == o.readings) break;
    }
  }
  return count;
}

// The average is checked and the CSV file opened before the device is contacted, so a bad value or
// an unwritable path ends the command without starting the voltmeter.
int run(Context& ctx, const LogOptions& o) {
  if (o.average_option->count() > 0)
    if (const auto r = host::check_average(o.average))
      throw UsageError("--" + r->field + ": " + r->message);
  std::ofstream csv;
  if (!o.csv.empty()) {
    // An existing file is emptied at this point, even if the device then does not answer.
    csv.open(o.csv, std::ios::trunc);
    if (!csv) throw RunError("cannot write '" + o.csv + "'");
    csv << "host_time,elapsed_s,ch1_V,ch2_V,ch3_V"
        << (o.meter ? ",frequency_Hz,pulse_width_ticks" : "") << "\n";
  }
  int count = 0;
  try {
    count = log_readings(ctx, o, csv);
  } catch (...) {
    // Cleans up first, then rethrows the original exception, so the caller still picks the message
    // and the exit code from it.
    finish(ctx, o);
    throw;
  }
  finish(ctx, o);
  if (!o.csv.empty()) ctx.say(host::format_text("wrote %d readings to %s", count, o.csv.c_str()));
  ctx.note_stream_report();
  return 0;
}

}  // namespace

Runner add_log_command(CLI::App& app) {
  auto o = std::make_shared<LogOptions>();
  o->average_option = app.add_option(
      "--average", o->average, "scans averaged per reading, 1..1024 (default: the device's, 15)");
  auto* readings = app.add_option("--readings", o->readings, "stop after N readings")
                       ->check(whole_number_from(1));
  auto* seconds =
      app.add_option("--seconds", o->seconds, "stop after S seconds")->check(seconds_above_zero());
  // With both options refused together, at most one of the two limits in log_readings() is in
  // force; the other keeps its 0, meaning none.
  readings->excludes(seconds);
  app.add_option("--csv", o->csv, "also write the readings to a CSV file");
  app.add_flag("--meter", o->meter,
               "run the frequency meter too and log its values (TIM2 back to generator 1 after)");
  app.footer(
      "Without --readings or --seconds it logs until interrupted (Ctrl-C). CH1..CH3 are the "
      "scope's channels 1..3 (the device names them va, vb, vc).");
  return [o](Context& c) { return run(c, *o); };
}

}  // namespace g0lab::cli

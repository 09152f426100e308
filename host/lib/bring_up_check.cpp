#include "host/lib/bring_up_check.hpp"

#include <algorithm>
#include <chrono>

#include "host/lib/capture.hpp"
#include "host/lib/measurements.hpp"
#include "host/lib/ui_description.hpp"
#include "host/lib/units.hpp"
#include "host/lib/value_report.hpp"

namespace g0lab::host {
namespace {

using Clock = std::chrono::steady_clock;

// The voltmeter at a short averaging count is the clock of the value
// reports (the meter's values come only with them): one every 40 ms.
constexpr std::uint32_t kReportScans = 4;
// A frame of two channels at the check's rate is on the line for 0.54 s.
constexpr double kCaptureTimeoutS = 3;
// Reports to let pass after a change before one counts: the voltmeter's
// block under way may hold scans from before.
constexpr double kReadingSettleS = 0.1;

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

ScopeSettings both_channels(const BringUpPlan& plan) {
  ScopeSettings s;
  s.channels = {true, true, false};
  s.rate = plan.scope_rate;
  s.trigger = TriggerMode::Auto;
  s.single = true;
  return s;
}

// One capture in single automatic mode: taken at once, and the last.
std::optional<Capture> capture_once(Instrument& in, const ScopeSettings& s) {
  const std::uint64_t since = in.bytes_received();
  in.send(settings_command(s));
  in.send(rearm_command(s));
  CaptureAssembler assembler;
  for (const auto deadline = after(kCaptureTimeoutS); Clock::now() < deadline;) {
    for (const auto& m : in.receive(0.1)) {
      auto c = assembler.add(m);
      if (c && c->offset >= since && c->matches(s)) {
        c->settings = s;
        return c;
      }
    }
  }
  return std::nullopt;
}

void look_at_both_channels(Instrument& in, const BringUpPlan& plan,
                           std::array<SignalSeen, 2>& seen) {
  const auto capture = capture_once(in, both_channels(plan));
  if (!capture) return;
  const auto measured = measure(*capture);
  for (const auto& m : measured) {
    if (m.channel < 1 || m.channel > 2) continue;
    SignalSeen& s = seen[static_cast<std::size_t>(m.channel - 1)];
    s.captured = true;
    s.min_v = m.min_v;
    s.max_v = m.max_v;
    s.frequency_hz = m.frequency_hz;
    s.duty_percent = m.duty_percent;
  }
}

// The first whole value report that begins `settle_s` from now or later.
std::optional<Report> next_report(Instrument& in, double settle_s) {
  const auto counts_from = after(settle_s);
  const auto deadline = after(settle_s + 2 * in.answer_timeout());
  ReportCollector reports;
  while (Clock::now() < deadline) {
    for (const auto& m : in.receive(0.1)) {
      const bool counts = Clock::now() >= counts_from;
      if (const auto r = reports.add(m); r && counts && r->has_reading) return r;
    }
  }
  return std::nullopt;
}

void link(Instrument& in, const std::function<void(const std::string&)>& progress,
          BringUpObservations& o) {
  progress("the link: waiting for the device to answer");
  const std::uint64_t before = in.bytes_received();
  try {
    in.quiet();
  } catch (const LinkError&) {
    o.bytes_without_answer = in.bytes_received() - before;
    throw;
  }
  o.answered = true;

  progress("the link: the UI description");
  std::optional<Clock::time_point> first;
  in.on_bytes([&first](const std::uint8_t*, std::size_t) {
    if (!first) first = Clock::now();
  });
  const auto asked = Clock::now();
  try {
    in.send(ui_request_command());
  } catch (...) {
    in.on_bytes({});
    throw;
  }
  const auto whole = Clock::now();
  in.on_bytes({});
  if (first) o.ui_first_byte_s = std::chrono::duration<double>(*first - asked).count();
  o.ui_whole_s = std::chrono::duration<double>(whole - asked).count();
  for (const auto& m : in.receive(0)) {
    if (m.kind != Message::Kind::UiDescription) continue;
    const auto ui = parse_ui_description(m.raw);
    o.ui_received = true;
    o.ui_error = ui.error;
    o.ui_size = ui.framed_size;
  }
}

void generators_on_the_scope(Instrument& in,
                             const std::function<void(const std::string&)>& progress,
                             BringUpObservations& o) {
  const BringUpPlan& plan = o.plan;
  progress("the scope: generator 1 on channels 1 and 2");
  in.send(meter_mode_command(MeterMode::Generator1));
  in.send(generator_output_command(2, false));
  in.send(generator_command(plan.generator1));
  in.send(generator_output_command(1, true));
  look_at_both_channels(in, plan, o.scope[0]);
  in.send(generator_output_command(1, false));

  // TIM2 listens from here on: PA15 carries generator 2 alone.
  progress("the scope: generator 2 on channels 1 and 2");
  in.send(meter_mode_command(MeterMode::FrequencyMeter));
  in.send(generator_command(plan.generator2));
  in.send(generator_output_command(2, true));
  look_at_both_channels(in, plan, o.scope[1]);
}

void meter_and_voltmeter(Instrument& in, const std::function<void(const std::string&)>& progress,
                         BringUpObservations& o) {
  in.send(voltmeter_average_command(kReportScans));
  in.send(voltmeter_start_command());
  for (const auto& g : o.plan.meter_sweep) {
    progress("the meter: generator 2 at " + engineering(g.frequency_hz, "Hz"));
    in.send(generator_command(g));
    // The period under way when the generator changed is no measure: two
    // whole periods of the new signal, then the next report.
    const double periods = 2.5 / g.frequency_hz;
    MeterSeen seen{g};
    if (const auto r = next_report(in, periods + kReadingSettleS)) {
      seen.reported = true;
      seen.frequency_hz = r->frequency_hz;
      seen.pulse_ticks = r->pulse_width_ticks;
    }
    o.meter.push_back(seen);
  }
  for (std::size_t state = 0; state < 2; ++state) {
    const bool high = state == 0;
    progress(std::string("the voltmeter: generator 2 held ") + (high ? "high" : "low"));
    in.send(generator_level_command(2, high));
    if (const auto r = next_report(in, kReadingSettleS))
      for (std::size_t c = 0; c < 2; ++c) o.volts[state][c] = r->volts[c];
  }
}

}  // namespace

BringUpObservations run_bring_up_check(Instrument& in,
                                       const std::function<void(const std::string&)>& progress,
                                       const BringUpPlan& plan) {
  BringUpObservations o;
  o.plan = plan;
  try {
    link(in, progress, o);
    generators_on_the_scope(in, progress, o);
    meter_and_voltmeter(in, progress, o);
  } catch (const LinkError& e) {
    o.stopped = e.what();
  }
  // The board as a program finds it after start-up: quiet, TIM2 generator 1,
  // both outputs off.
  if (o.answered) {
    try {
      in.quiet();
      in.send(meter_mode_command(MeterMode::Generator1));
      in.send(generator_output_command(2, false));
    } catch (const LinkError&) {
    }
  }
  return o;
}

}  // namespace g0lab::host

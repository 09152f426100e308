/*
 * Runs calls on the instrument one at a time under a mutex; those that wait for data poll in short
 * slices until they have it, their timeout passes or a Python signal handler raises. Most go
 * through exclusive(), which refuses a closed device and turns an interrupt into closing the port.
 * Inside it, a new operation first ends a running stream, then sends its commands. signal_seen_
 * and finishing_ link these loops to the host library's own waits, which consult them through the
 * cancel callback.
 */
#include "host/python/device.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/lib/ui_description.hpp"
#include "host/lib/units.hpp"
#include "host/lib/value_report.hpp"
#include "host/python/errors.hpp"
#include "host/python/python_waits.hpp"

namespace g0lab::python {
namespace {

using Clock = std::chrono::steady_clock;

// A wait for a trigger says so once this long has passed, and again as
// often.
constexpr double kProgressEveryS = 2.0;
// How long the clean-up after an interrupt waits for the device.
constexpr double kInterruptedAnswerS = 0.5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", s);
  return buf;
}

// Every wait of the instrument's own (an answer, a device that went away)
// lasts the device's timeout.
host::Instrument::Options instrument_options(double timeout_s) {
  host::Instrument::Options o;
  o.reconnect_timeout_s = timeout_s;
  o.answer_timeout_s = timeout_s;
  return o;
}

}  // namespace

// If the first exchange throws, the destructor does not run; the members are then destroyed in
// reverse order of declaration: stream, instrument, and last the simulated instrument behind the
// port.
Device::Device(const std::string& port, double timeout_s, std::unique_ptr<host::SimProcess> sim)
    : port_(port),
      timeout_s_(timeout_s),
      sim_(std::move(sim)),
      instrument_(std::make_unique<host::Instrument>(port, instrument_options(timeout_s))) {
  instrument_->on_status(note_warning);
  // The raised signal is latched because Python reports it only once, and exclusive() still has to
  // tell the resulting LinkError from a real one.
  instrument_->cancel_when([this] {
    if (finishing_) return false;
    if (!signal_seen_ && python_signal_raised()) signal_seen_ = true;
    return signal_seen_;
  });
  exclusive([&] {
    instrument_->connect();
    leave_quiet();
  });
}

Device::~Device() {
  try {
    close();
  } catch (...) {
  }
}

// Must run with the GIL released: the thread that owns the mutex takes the GIL to look at signals,
// so one waiting here with the GIL would deadlock with it. The mutex is not recursive, so the work
// may call end_stream_now() but not close() or end_stream(). The spelled-out return type lets the
// constructor above use the template before its body.
template <class Work>
auto Device::exclusive(Work&& work) -> decltype(work()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!instrument_) throw DeviceProblem("the device at " + port_ + " is closed" + closed_because_);
  signal_seen_ = false;
  try {
    return work();
  } catch (const Interrupted&) {
    end_after_interrupt();
    throw;
  } catch (const host::LinkError&) {
    // The instrument's own waits end with a LinkError when asked to.
    if (!signal_seen_) throw;
    // The signal, not the line, ended the wait, so Interrupted replaces the LinkError and
    // without_gil() can raise the handler's pending exception.
    end_after_interrupt();
    throw Interrupted{};
  }
}

void Device::check_signals() {
  if (python_signal_raised()) {
    signal_seen_ = true;
    throw Interrupted{};
  }
}

void Device::leave_quiet() { instrument_->quiet(); }

void Device::end_stream_now() {
  if (!stream_) return;
  stream_.reset();
  leave_quiet();
}

void Device::end_after_interrupt() {
  // signal_seen_ is still true here, so without this the cancel callback would cut short the wait
  // for the device's answer.
  finishing_ = true;
  stream_.reset();
  // Someone is waiting for the interrupt to take effect.
  instrument_->set_answer_timeout(std::min(kInterruptedAnswerS, timeout_s_));
  try {
    leave_quiet();
  } catch (const std::exception&) {
    // Closed all the same: a device that does not answer now is not asked
    // again.
  }
  instrument_.reset();
  closed_because_ = " (interrupted)";
  finishing_ = false;
}

void Device::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (instrument_) {
    // From here on nothing reaches Python: the device may be closed while
    // the interpreter shuts down.
    finishing_ = true;
    instrument_->on_status({});
    stream_.reset();
    try {
      if (instrument_->connected()) leave_quiet();
    } catch (const std::exception&) {
    }
    instrument_.reset();
    closed_because_ = "";
    finishing_ = false;
  }
  // Outside the branch, because an interrupt has already dropped instrument_ but left the
  // simulated instrument running.
  sim_.reset();
}

bool Device::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !instrument_;
}

void Device::note_waiting(const host::ScopeSession& session, double waited_s) {
  if (session.receiving())
    note_progress("receiving a frame: " + std::to_string(session.frame_bytes_received()) + " of " +
                  std::to_string(session.frame_size()) + " bytes");
  else
    note_progress("waiting " + seconds_text(std::round(waited_s)) + " for " + session.awaited());
}

void Device::no_capture(const host::ScopeSession& session, double timeout_s) {
  const std::string why =
      host::no_capture(session.settings(), timeout_s, session.anything_received());
  // An armed trigger must not fire later, on a line nobody reads.
  leave_quiet();
  throw WaitTimeout(why);
}

// The clock restarts at each accepted report, before `wanted` sees it, so timeout_s limits the gap
// and not the whole call. With 1 s and the last report at 0.3 s, it gives up on the first pass at
// or after 1.3 s. With readings_only, reports without a reading do not restart it.
template <class Take>
void Device::collect_reports(double timeout_s, bool readings_only, Take&& wanted) {
  host::ReportCollector reports;
  auto last = Clock::now();
  for (;;) {
    check_signals();
    for (const auto& m : instrument_->receive(kSignalCheckS)) {
      const auto r = reports.add(m);
      if (!r || (readings_only && !r->has_reading)) continue;
      last = Clock::now();
      if (!wanted(*r)) return;
    }
    if (seconds_since(last) >= timeout_s) {
      const std::string why =
          readings_only ? host::no_voltmeter_reading(timeout_s) : host::no_value_report(timeout_s);
      leave_quiet();
      throw WaitTimeout(why);
    }
  }
}

std::vector<VoltmeterReading> Device::voltmeter(int readings, std::optional<std::uint32_t> average,
                                                double timeout_s) {
  return exclusive([&] {
    end_stream_now();
    if (average) instrument_->send(host::voltmeter_average_command(*average));
    const auto started = Clock::now();
    instrument_->send(host::voltmeter_start_command());
    std::vector<VoltmeterReading> out;
    collect_reports(timeout_s, true, [&](const host::Report& r) {
      out.push_back({seconds_since(started), {r.volts[0], r.volts[1], r.volts[2]}});
      // With readings = 3, the third push makes 3 < 3 false, which ends the collection.
      return static_cast<int>(out.size()) < readings;
    });
    leave_quiet();
    return out;
  });
}

std::vector<MeterReading> Device::meter(int readings, double timeout_s) {
  return exclusive([&] {
    end_stream_now();
    // TIM2 is generator 1 again however the call ends.
    struct BackToGenerator {
      Device& d;
      ~BackToGenerator() {
        // A device that went away is not waited for once more.
        if (!d.instrument_ || !d.instrument_->connected()) return;
        // An exception leaving a destructor would end the process, so a failed switch becomes a
        // warning.
        try {
          d.instrument_->send(host::meter_mode_command(host::MeterMode::Generator1));
        } catch (const std::exception& e) {
          note_warning(std::string("TIM2 may still be the meter: ") + e.what());
        }
      }
    } back_to_generator{*this};
    instrument_->send(host::meter_mode_command(host::MeterMode::FrequencyMeter));
    const auto started = Clock::now();
    instrument_->send(host::voltmeter_average_command(host::kMeterReportScans));
    // The meter's values arrive in the same reports as the voltmeter's, so the voltmeter has to
    // run.
    instrument_->send(host::voltmeter_start_command());
    std::vector<MeterReading> out;
    bool waiting_noted = false;
    collect_reports(timeout_s, false, [&](const host::Report& r) {
      // No value yet is no verdict until the slowest signal's first period
      // can have ended.
      if (r.frequency_hz == 0 &&
          seconds_since(started) < host::kMeterFirstValueS + host::kMeterReportMarginS) {
        if (!waiting_noted)
          note_progress("waiting for a whole period on the meter input (PA15): up to " +
                        host::engineering(host::kMeterFirstValueS, "s") +
                        " for the slowest signal it measures");
        waiting_noted = true;
        // This adds no row, yet the report has already restarted the timeout in collect_reports().
        return true;
      }
      const double nan = std::numeric_limits<double>::quiet_NaN();
      // A width counts only beside a frequency: 1000 Hz with 0 ticks gives (1000, NaN), and 0 Hz
      // gives NaN for both.
      const bool has_frequency = r.frequency_hz > 0;
      const bool has_width = has_frequency && r.pulse_width_ticks > 0;
      out.push_back({has_frequency ? r.frequency_hz : nan,
                     has_width ? host::ticks_to_seconds(r.pulse_width_ticks) : nan});
      return static_cast<int>(out.size()) < readings;
    });
    leave_quiet();
    return out;
  });
}

host::Capture Device::capture(const host::ScopeSettings& settings, double timeout_s) {
  return exclusive([&] {
    end_stream_now();
    host::ScopeSettings single = settings;
    single.single = true;
    host::ScopeSession session(*instrument_, single);
    const auto started = Clock::now();
    double noted = 0;
    session.start();
    for (;;) {
      check_signals();
      if (auto c = session.next(kSignalCheckS)) return std::move(*c);
      const double waited = seconds_since(started);
      if (waited >= timeout_s) no_capture(session, timeout_s);
      // Counted from the last note: one given at 2.03 s puts the next at 4.03 s or just after.
      if (waited >= noted + kProgressEveryS) {
        noted = waited;
        note_waiting(session, waited);
      }
    }
  });
}

std::uint64_t Device::start_stream(const host::ScopeSettings& settings) {
  return exclusive([&] {
    end_stream_now();
    host::ScopeSettings continuous = settings;
    continuous.single = false;
    stream_ = std::make_unique<host::ScopeSession>(*instrument_, continuous);
    stream_->start();
    // The new number makes an older stream's number stale: stream_next() returns nothing for it
    // and end_stream() does nothing.
    return ++stream_id_;
  });
}

std::optional<host::Capture> Device::stream_next(std::uint64_t stream, double timeout_s) {
  return exclusive([&]() -> std::optional<host::Capture> {
    if (!stream_ || stream != stream_id_) return std::nullopt;
    const auto started = Clock::now();
    double noted = 0;
    for (;;) {
      check_signals();
      if (auto c = stream_->next(kSignalCheckS)) return c;
      const double waited = seconds_since(started);
      if (waited >= timeout_s) {
        // Moved out of stream_ before no_capture() throws, so later calls see the stream as ended
        // while the local keeps the session alive for the message.
        const auto session = std::move(stream_);
        no_capture(*session, timeout_s);
      }
      if (waited >= noted + kProgressEveryS) {
        noted = waited;
        note_waiting(*stream_, waited);
      }
    }
  });
}

// Does not use exclusive(), which would throw on a closed device, where there is nothing left to
// end. finishing_ is cleared on both paths, or later calls would no longer notice Ctrl-C during
// the instrument's own waits.
void Device::end_stream(std::uint64_t stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!instrument_ || !stream_ || stream != stream_id_) return;
  finishing_ = true;
  try {
    end_stream_now();
  } catch (...) {
    finishing_ = false;
    throw;
  }
  finishing_ = false;
}

host::GeneratorOutput Device::set_generator(const host::GeneratorSetting& setting) {
  return exclusive([&] {
    end_stream_now();
    instrument_->send(host::generator_command(setting));
    return host::generator_output(setting);
  });
}

void Device::switch_generator(int generator, bool on) {
  exclusive([&] {
    end_stream_now();
    instrument_->send(host::generator_output_command(generator, on));
  });
}

std::string Device::ui_description(double timeout_s) {
  return exclusive([&] {
    end_stream_now();
    // Marks a position in the received bytes, so that an earlier description is passed over: one
    // at offset 900 does not count when this is 1000.
    const std::uint64_t since = instrument_->bytes_received();
    instrument_->send(host::ui_request_command());
    // The request waits for the answer: it is in by now, unless the device
    // restarted meanwhile (the reconnect asks again).
    const auto started = Clock::now();
    // The first pass takes what has already arrived without waiting; each later one waits up to
    // 0.05 s.
    for (auto got = instrument_->receive(0);; got = instrument_->receive(kSignalCheckS)) {
      for (const auto& m : got)
        if (m.kind == host::Message::Kind::UiDescription && m.offset >= since) {
          const host::UiDescription ui = host::parse_ui_description(m.raw);
          if (!ui.error.empty()) throw DeviceProblem(host::badly_framed(ui));
          return ui.document;
        }
      check_signals();
      if (seconds_since(started) >= timeout_s)
        throw WaitTimeout("the device at " + port_ + " did not send its UI description within " +
                          seconds_text(timeout_s));
    }
  });
}

}  // namespace g0lab::python

// One instrument as the Python module drives it: its port (and, for
// g0lab.simulated(), the simulated instrument behind it), the timeout of
// every call, and the rule that a call leaves the device quiet: once it has
// returned, raised or been interrupted, nothing more comes on the line.
//
// Every operation waits on the device and is called without the GIL (see
// python_waits.hpp); one runs at a time, the next waits for it. A Python
// signal handler that raises (Ctrl-C) ends the operation: the device is left
// quiet, the port is closed, and the handler's exception goes on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/commands.hpp"
#include "host/lib/instrument.hpp"
#include "host/lib/scope_session.hpp"
#include "host/lib/sim_process.hpp"

namespace g0lab::python {

struct VoltmeterReading {
  double time_s = 0;  // from the start of the call
  std::array<double, 3> volts{};
};

struct MeterReading {
  double frequency_hz = 0;   // NaN: no value (no signal, or out of range)
  double pulse_width_s = 0;  // NaN: not measured
};

class Device {
 public:
  // Opens `port` and leaves the device quiet, which also proves that it
  // answers; `sim` (may be null) is the simulated instrument behind the port,
  // ended with the device. Throws host::PortError, host::LinkError.
  Device(const std::string& port, double timeout_s, std::unique_ptr<host::SimProcess> sim);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // Closes it (see close()); nothing it meets there is raised.
  ~Device();

  // Leaves the device quiet, closes the port and ends the simulated
  // instrument. Closing a closed device does nothing.
  void close();
  bool closed();
  const std::string& port() const { return port_; }
  double timeout_s() const { return timeout_s_; }

  // One capture in single-shot mode: after it the scope waits for a re-arm,
  // so the device stays quiet. Throws WaitTimeout when none comes in time.
  host::Capture capture(const host::ScopeSettings& settings, double timeout_s);

  // Continuous captures. start_stream() returns the stream's number;
  // stream_next() the next frame, or nothing when another call on the device
  // has ended the stream meanwhile; end_stream() leaves the device quiet if
  // the stream still runs.
  std::uint64_t start_stream(const host::ScopeSettings& settings);
  std::optional<host::Capture> stream_next(std::uint64_t stream, double timeout_s);
  void end_stream(std::uint64_t stream);

  // Voltmeter readings of all three inputs, averaged over `average` scans
  // each (the device's own count, 15 after start-up, when none is given).
  std::vector<VoltmeterReading> voltmeter(int readings, std::optional<std::uint32_t> average,
                                          double timeout_s);
  // The meter on PA15 (TIM2 as the meter for the call, generator 1 after).
  std::vector<MeterReading> meter(int readings, double timeout_s);

  host::GeneratorOutput set_generator(const host::GeneratorSetting& setting);
  void switch_generator(int generator, bool on);

  // The document of the UI description the device stores.
  std::string ui_description(double timeout_s);

 private:
  template <class Work>
  auto exclusive(Work&& work) -> decltype(work());
  void check_signals();
  void leave_quiet();
  void end_stream_now();
  void end_after_interrupt();
  // What a wait for a capture says while it lasts, and when it gives up.
  void note_waiting(const host::ScopeSession& session, double waited_s);
  [[noreturn]] void no_capture(const host::ScopeSession& session, double timeout_s);
  // Value reports (voltmeter readings and the meter's values) until
  // `wanted` says it has enough; a gap of `timeout_s` without one ends it.
  template <class Take>
  void collect_reports(double timeout_s, bool readings_only, Take&& wanted);

  std::string port_;
  double timeout_s_;
  std::mutex mutex_;
  std::unique_ptr<host::SimProcess> sim_;
  std::unique_ptr<host::Instrument> instrument_;
  std::string closed_because_;
  std::unique_ptr<host::ScopeSession> stream_;
  std::uint64_t stream_id_ = 0;
  bool signal_seen_ = false;  // a Python signal handler raised during this call
  bool finishing_ = false;    // cleaning up: no more signal checks
};

}  // namespace g0lab::python

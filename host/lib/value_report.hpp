// The device's value reports as they come: each voltmeter reading is followed
// by the five named values (measured_frequency, va, vb, vc, pulse_width), the
// last of which closes the report. The device's va, vb, vc are the scope's
// channels 1, 2, 3: the tool calls them CH1..CH3. A report is only whole with
// all five: one whose values were refused by the decoder (or lost) is
// dropped, never shown with a value missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/instrument_limits.hpp"
#include "host/lib/frame_decoder.hpp"
#include "host/lib/units.hpp"

namespace g0lab::host {

struct Report {
  bool has_reading = false;     // a "$$P" voltmeter reading came before the values
  double volts[3] = {0, 0, 0};  // CH1..CH3, named va, vb, vc on the wire (four decimals)
  double frequency_hz = 0;
  double pulse_width_ticks = 0;
};

class ReportCollector {
 public:
  // The report this message completed.
  std::optional<Report> add(const Message& m) {
    using Kind = Message::Kind;
    if (m.kind == Kind::VoltmeterReading) {
      current_ = Report{};
      seen_ = 0;
      current_.has_reading = true;
      for (int i = 0; i < 3; ++i) current_.volts[i] = m.volts[static_cast<std::size_t>(i)];
      return std::nullopt;
    }
    if (m.kind != Kind::NamedValue) return std::nullopt;
    if (m.name == "measured_frequency") {
      current_.frequency_hz = m.number;
      seen_ |= 1u;
    } else if (m.name == "va") {
      current_.volts[0] = m.number;
      seen_ |= 2u;
    } else if (m.name == "vb") {
      current_.volts[1] = m.number;
      seen_ |= 4u;
    } else if (m.name == "vc") {
      current_.volts[2] = m.number;
      seen_ |= 8u;
    } else if (m.name == "pulse_width") {
      current_.pulse_width_ticks = m.number;
      const bool whole = (seen_ | 16u) == kAllFive;
      Report done = current_;
      current_ = Report{};
      seen_ = 0;
      if (!whole) {
        ++dropped_;
        return std::nullopt;
      }
      return done;
    }
    return std::nullopt;
  }

  // Reports dropped because a value was missing.
  std::uint64_t dropped() const { return dropped_; }

 private:
  static constexpr unsigned kAllFive = 31u;
  Report current_;
  unsigned seen_ = 0;  // one bit per named value received since the report began
  std::uint64_t dropped_ = 0;
};

// The meter counts pulse widths in ticks of its 64 MHz time base.
inline double ticks_to_seconds(double ticks) { return ticks / kTimerClockHz; }

// The device reports the meter's values only along with a capture or a
// voltmeter reading. The voltmeter at a short averaging count is the meter's
// readout clock: a report every few tens of milliseconds (a free-running
// capture would give one only every 0.55 s, the frame's time on the line).
inline constexpr std::uint32_t kMeterReportScans = 4;
// One report interval (4 scans of 10 ms) and some: the first value of the
// slowest signal may come with the report after the one it just missed.
inline constexpr double kMeterReportMarginS = 0.1;

// Why a wait for reports ended, in the words of every host program.
inline std::string no_voltmeter_reading(double waited_s) {
  return "no voltmeter reading within " + engineering(waited_s, "s") +
         " (a reading above 5 V is never sent)";
}
inline std::string no_value_report(double waited_s) {
  return "no value report within " + engineering(waited_s, "s");
}

}  // namespace g0lab::host

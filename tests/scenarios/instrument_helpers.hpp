// Shared bench for the voltmeter, meter and generator scenarios: the device's
// stream decoded as it arrives, value reports and voltmeter readings picked out
// of it, and the inputs and probes those instruments use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/frame_decoder.hpp"
#include "sim/adc.hpp"
#include "sim/bench_wiring.hpp"
#include "tests/scenarios/device_fixture.hpp"
#include "tests/scenarios/firmware_records.hpp"

namespace g0lab::testing {

// ADC inputs of the three voltmeter channels va, vb, vc (scope channels 1, 2, 3).
inline constexpr int kInputVa = sim::wiring::analog_input(1),
                     kInputVb = sim::wiring::analog_input(2),
                     kInputVc = sim::wiring::analog_input(3);

// The five named values of one value report, as their texts.
struct Report {
  std::uint64_t first_cycle = 0;  // first byte of "$$Vmeasured_frequency"
  std::string freq, va, vb, vc, pulse;
};

// A voltmeter reading ("$$P-auto,...;") and the value report that follows it.
struct Reading {
  std::uint64_t first_cycle = 0;
  std::string text;
  Report report;
};

inline std::string text_of(const host::Message& m) {
  return std::string(m.raw.begin(), m.raw.end());
}

class InstrumentTest : public DeviceTest {
 protected:
  // Value reports whose first byte arrived at or after `from`.
  std::vector<Report> reports(std::uint64_t from = 0) {
    std::vector<Report> out;
    const auto& ms = messages();
    for (std::size_t i = 0; i + 4 < ms.size(); ++i) {
      if (!is_value(ms[i], "measured_frequency") || ms[i].first_cycle < from) continue;
      if (!is_value(ms[i + 1], "va") || !is_value(ms[i + 2], "vb") || !is_value(ms[i + 3], "vc") ||
          !is_value(ms[i + 4], "pulse_width"))
        continue;
      out.push_back({ms[i].first_cycle, ms[i].text, ms[i + 1].text, ms[i + 2].text, ms[i + 3].text,
                     ms[i + 4].text});
    }
    return out;
  }
  // Voltmeter readings (with their complete value report) starting at or after `from`.
  std::vector<Reading> readings(std::uint64_t from = 0) {
    std::vector<Reading> out;
    const auto rs = reports(from);
    const auto& ms = messages();
    for (const auto& m : ms) {
      if (m.kind != host::Message::Kind::VoltmeterReading || m.first_cycle < from) continue;
      for (const auto& r : rs) {
        if (r.first_cycle > m.last_cycle) {
          out.push_back({m.first_cycle, text_of(m), r});
          break;
        }
      }
    }
    return out;
  }

  // Runs until the first value report that starts from now on is complete.
  std::optional<Report> next_report(double timeout = 0.5) {
    const std::uint64_t from = dev().now_cycles();
    dev().run_until([&] { return !reports(from).empty(); }, timeout);
    const auto rs = reports(from);
    if (rs.empty()) return std::nullopt;
    return rs.front();
  }
  // Runs until `count` voltmeter readings that start from now on are complete;
  // returns them (fewer on timeout).
  std::vector<Reading> next_readings(std::size_t count, double timeout = 0.5) {
    return wait_readings(dev().now_cycles(), count, timeout);
  }
  // The same for readings that started at or after `from`.
  std::vector<Reading> wait_readings(std::uint64_t from, std::size_t count, double timeout = 0.5) {
    dev().run_until([&] { return readings(from).size() >= count; }, timeout);
    return readings(from);
  }

  void set_inputs(double va, double vb, double vc) {
    board().analog().set(kInputVa, sim::AnalogSource::dc(va));
    board().analog().set(kInputVb, sim::AnalogSource::dc(vb));
    board().analog().set(kInputVc, sim::AnalogSource::dc(vc));
  }
  // Voltmeter running with `average` scans per reading.
  void start_voltmeter(int average) {
    command("v,a," + std::to_string(average) + ";");
    command("v,r;");
  }

  // A square wave on the meter input whose first rising edge comes `delay`
  // seconds from now, on a whole cycle.
  void meter_square(double hz, double duty, double delay) {
    const std::uint64_t first = dev().now_cycles() + sim::seconds_to_cycles(delay);
    board().pins().set_meter_input(
        sim::DigitalSource::square(hz, duty, static_cast<double>(first) / sim::kCyclesPerSecond));
  }

  // Sends `text` and returns the cycle at which its last character has
  // arrived.
  std::uint64_t send_now(const std::string& text) {
    dev().send(text);
    return board().host().idle_at();
  }
  // Cycle of the first byte the device sent after `cycle`, if any.
  std::optional<std::uint64_t> first_byte_after(std::uint64_t cycle) {
    for (const auto& b : dev().received()) {
      if (b.cycle > cycle) return b.cycle;
    }
    return std::nullopt;
  }

  std::uint32_t meter_freq() { return dev().read<std::uint32_t>("myFreq", field::kFreq); }
  std::uint32_t meter_pulse() { return dev().read<std::uint32_t>("myFreq", field::kPulseWidth); }

  bool nvic_enabled(int line) { return (peek(reg::kNvicIser) & (1u << line)) != 0; }

  struct Timing {
    std::uint32_t psc, arr, ccr1;
  };
  Timing timing(std::uint32_t base) {
    return {tim(base, reg::kPsc), tim(base, reg::kArr), tim(base, reg::kCcr1)};
  }
  sim::WaveMeasure measure_pin(const char* pin, double seconds) {
    const std::uint64_t from = dev().now_cycles();
    dev().run_for(seconds);
    return board().pins().measure(pin, from, dev().now_cycles());
  }

 private:
  static bool is_value(const host::Message& m, const char* name) {
    return m.kind == host::Message::Kind::NamedValue && m.name == name;
  }
};

}  // namespace g0lab::testing

/*
 * Turns parsed options into a device and the surroundings it runs in. make_device chooses the
 * implementation and reports failure as nullptr plus text in `error`. set_up_bench then takes the
 * resulting device and applies the remaining options to its board, so it needs a device that was
 * really made. warn_about_inputs reads the options alone and prints to standard error, changing
 * neither them nor the device.
 */
#include "host/simulator/bench_setup.hpp"

#include <cstdio>
#include <exception>

#include "native/native_device.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/loopbacks.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::simulator {
namespace {

using host::MeterInputOption;
using host::SignalOption;
using host::SimOptions;

// Fixed, so that each run with noise hands the board the same seed.
constexpr std::uint32_t kNoiseSeed = 0x6030AB;

sim::AnalogSource analog_source(const SignalOption& s) {
  switch (s.kind) {
    case SignalOption::Kind::Dc: return sim::AnalogSource::dc(s.volts);
    case SignalOption::Kind::Sine: return sim::AnalogSource::sine(s.hz, s.offset, s.amplitude);
    case SignalOption::Kind::Square:
      // The option holds a percentage, the source takes a fraction: 25 becomes 0.25.
      return sim::AnalogSource::square(s.hz, s.low, s.high, s.duty_percent / 100.0);
    case SignalOption::Kind::Triangle: return sim::AnalogSource::triangle(s.hz, s.low, s.high);
  }
  // Reached only by a kind outside the enumerators above; such a channel gets a constant 0 V.
  return sim::AnalogSource::dc(0);
}

sim::Tim2Fitting tim2_fitting(host::Tim2Option option) {
  switch (option) {
    case host::Tim2Option::Absent: return sim::Tim2Fitting::Absent;
    case host::Tim2Option::Faulting: return sim::Tim2Fitting::Faulting;
    // Leaves the switch for the return below, which a value outside the enumerators also reaches.
    case host::Tim2Option::Present: break;
  }
  return sim::Tim2Fitting::Present;
}

std::unique_ptr<sim::Device> emulated_device(const std::string& elf, std::string& error) {
#if defined(G0LAB_HAVE_EMULATOR)
  // Checked before the device is built, so a refused image is reported under the option's name. An
  // exception thrown while building goes to make_device's handler instead and gets no such prefix.
  if (const auto refusal = host::check_emulated_image(elf)) {
    error = "--emulate: " + refusal->message;
    return nullptr;
  }
  return emu::make_emulated_device(elf);
#else
  (void)elf;
  error =
      "--emulate: this build has no emulator (libunicorn-dev was missing when it was configured)";
  return nullptr;
#endif
}

// The datasheet specifies the converter for source resistances up to 50 kOhm.
void warn_about_impedance(const SimOptions& o) {
  constexpr double kMaxSourceOhms = 50'000;
  for (int ch = 0; ch < 3; ++ch) {
    const double ohms = o.impedance_ohms[static_cast<std::size_t>(ch)];
    // Exactly 50,000 ohms gives no warning. The index counts from 0, the option printed from 1.
    if (ohms > kMaxSourceOhms)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --impedance %d:%.0f is above the datasheet's 50 kOhm for "
                   "the converter's inputs; readings there are not specified\n",
                   ch + 1, ohms);
  }
}

// Signals outside what the converter measures are clipped to 0 or full scale.
void warn_about_clipping(const SimOptions& o) {
  constexpr double kFullScale = 3.3;
  for (int ch = 0; ch < 3; ++ch) {
    const auto span = host::voltage_span(o.channels[static_cast<std::size_t>(ch)]);
    // Both limits count as measurable: 0..3.3 V is silent, -0.1..3.3 V warns.
    if (span.low < 0 || span.high > kFullScale)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --ch%d spans %.3f..%.3f V; the converter measures 0..%.1f "
                   "V and clips the rest\n",
                   ch + 1, span.low, span.high, kFullScale);
  }
}

}  // namespace

std::unique_ptr<sim::Device> make_device(const SimOptions& o, std::string& error) {
  try {
    if (o.emulate_elf.empty()) return native::make_native_device();
    return emulated_device(o.emulate_elf, error);
  } catch (const std::exception& e) {
    // Exceptions from either kind of device end here, so the caller has a single failure to test
    // for: nullptr.
    error = e.what();
    return nullptr;
  }
}

void set_up_bench(sim::Device& device, const SimOptions& o) {
  sim::Board& board = device.board();
  board.set_tim2(tim2_fitting(o.tim2));
  board.set_strict(o.strict);
  // The listener keeps a reference to the device, so it must not run once the device is gone. The
  // time is read when the fault is reported, not here.
  board.set_chip_fault_listener([&device](const std::string& m) {
    std::fprintf(stderr, "g0lab-sim: t=%.6f s: chip fault (the run goes on): %s\n", device.now(),
                 m.c_str());
  });
  for (int ch = 1; ch <= sim::wiring::kAnalogChannels; ++ch) {
    // Channel 1 takes entry 0 of the option arrays, which must hold at least kAnalogChannels
    // entries.
    const std::size_t i = static_cast<std::size_t>(ch - 1);
    board.analog().set(sim::wiring::analog_input(ch), analog_source(o.channels[i]));
    board.analog().set_resistance(sim::wiring::analog_input(ch), o.impedance_ohms[i]);
  }
  // At zero or below, the board's noise setting is left as it was.
  if (o.noise_rms > 0) board.analog().set_noise(o.noise_rms, kNoiseSeed);
  // Any kind other than Square or Pin leaves the meter's input untouched.
  if (o.meter_in.kind == MeterInputOption::Kind::Square)
    board.pins().set_meter_input(
        sim::DigitalSource::square(o.meter_in.hz, o.meter_in.duty_percent / 100.0));
  else if (o.meter_in.kind == MeterInputOption::Kind::Pin)
    board.pins().set_meter_input(sim::DigitalSource::jumper(o.meter_in.pin));
  if (o.loopbacks) sim::wire_check_loopbacks(board);
}

void warn_about_inputs(const SimOptions& o) {
  warn_about_clipping(o);
  warn_about_impedance(o);
}

}  // namespace g0lab::simulator

// The bench's digital side: the two PWM output pins as observable waveforms
// and the digital source on the meter input.
//
// PA15 carries TIM2_CH1 when it is on AF2 and TIM2's channel 1 is an output;
// PB9 carries TIM17_CH1 when it is on AF2. Each pin keeps a history of
// configuration segments (routing plus the timer's OutputWave snapshot), so
// its past edges are reconstructed without an event per edge.
//
// The meter captures TIM2 channel 1 (TI1). The bench drives PA15; its level
// reaches TI1 while PA15 is on AF2 (TIM2_CH1), and always the GPIO input
// register. (The firmware's meter set-up also puts PA1 on AF2, which is
// TIM2_CH2: not what the meter captures.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/context.hpp"
#include "sim/event.hpp"
#include "sim/timer.hpp"

namespace g0lab::sim {

class Gpio;

struct PinEdge {
  std::uint64_t cycle;
  bool high;  // level after the edge
  bool operator==(const PinEdge&) const = default;
};

struct WaveMeasure {
  bool toggles = false;  // at least one whole period in the window
  double frequency_hz = 0;
  double duty = 0;  // high fraction (without a whole period: the level, 0 or 1)
  std::uint64_t period_cycles = 0;
  std::uint64_t high_cycles = 0;
};

struct DigitalSource {
  enum Kind { Low, High, Square, Jumper } kind = Low;
  double frequency_hz = 0;
  double duty = 0.5;
  double phase_s = 0;    // a rising edge at phase_s + k / frequency_hz (absolute time)
  std::string from_pin;  // Jumper: the output pin followed, e.g. "PB9"

  static DigitalSource low() { return {}; }
  static DigitalSource high() { return {High, 0, 1, 0, {}}; }
  static DigitalSource square(double hz, double duty = 0.5, double phase_s = 0) {
    return {Square, hz, duty, phase_s, {}};
  }
  static DigitalSource jumper(std::string pin) { return {Jumper, 0, 0, 0, std::move(pin)}; }
};

// What Pins needs from one GPIO port.
struct PinPort {
  std::function<std::string(int pin)> connection;  // e.g. "TIM2_CH1", "" if none
  std::function<void(int pin, bool high)> set_input_level;
};

class Pins {
 public:
  // Wired to the GPIO models; re-routes on their configuration listener.
  Pins(SimContext& ctx, Gpio& gpioa, Gpio& gpiob, Timer& tim2, Timer& tim17);
  // Wired to decoders (tests); call gpio_config_changed() after a change.
  Pins(SimContext& ctx, PinPort a, PinPort b, Timer& tim2, Timer& tim17);
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  ~Pins();

  // Edges of "PA15" or "PB9" with from < cycle <= to.
  std::vector<PinEdge> edges(std::string_view pin, std::uint64_t from, std::uint64_t to) const;
  // Period, frequency and high time from the whole periods (rising edge to
  // rising edge) in the window.
  WaveMeasure measure(std::string_view pin, std::uint64_t from, std::uint64_t to) const;
  bool level(std::string_view pin, std::uint64_t cycle) const;

  void set_meter_input(DigitalSource source);
  bool meter_input_level() const { return meter_level_; }

  void gpio_config_changed();

 private:
  struct Segment {
    std::uint64_t start;
    bool routed;
    OutputWave wave;
    bool level_at(std::uint64_t c) const { return routed && wave.level_at(c); }
    std::optional<std::uint64_t> next_edge(std::uint64_t after) const {
      return routed ? wave.next_edge(after) : std::nullopt;
    }
  };
  struct Observed {
    std::string name;
    std::vector<Segment> history;
  };
  // A pin's history keeps its latest segments, at least this many: enough for
  // any window a summary or a test measures; edges before the oldest are
  // forgotten (the pin reads low there).
  static constexpr std::size_t kHistorySegments = 1024;

  const Observed& observed(std::string_view pin) const;
  // measure() in closed form where the window lies in one segment whose PWM
  // output repeats exactly every period (on the reference clock, past the
  // counter's first wrap): a fast generator has millions of edges a second.
  std::optional<WaveMeasure> measure_periodic(const Observed& o, std::uint64_t from,
                                              std::uint64_t to) const;
  bool routed_pa15() const;
  bool routed_pb9() const;
  void follow_gpio_routing();
  void record(Observed& o, bool routed, const OutputWave& w);
  void record_pa15();
  void record_pb9();
  void on_tim17_change();

  void replan_meter();
  void meter_edge();
  void apply_meter_level(bool level);
  void route_meter();

  SimContext& ctx_;
  PinPort a_, b_;
  Timer& tim2_;
  Timer& tim17_;
  Observed pa15_{"PA15", {}}, pb9_{"PB9", {}};
  // What PA15 and PB9 are routed to, from the GPIO configuration (looked up
  // when it changes, not at every edge).
  bool pa15_is_tim2_ch1_ = false, pb9_is_tim17_ch1_ = false;

  DigitalSource source_;
  bool meter_level_ = false;
  bool ti1_level_ = false;
  Event meter_event_{ctx_.scheduler};  // the meter input's next edge
  // Square source: the next edge is the rising edge of period k (or its falling edge).
  std::int64_t square_k_ = 0;
  bool square_next_fall_ = false;
};

}  // namespace g0lab::sim

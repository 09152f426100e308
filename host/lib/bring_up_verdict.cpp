/*
 * Turns the observations of a bring-up walk into table lines and prints them as aligned text.
 * bring_up_verdict builds a Verdict, whose constructor first condenses all captures and meter
 * readings into a few flags: generator 1 seen, generator 2 seen, the meter counts. Each line is
 * then judged on its own reading, but the cause of a failure comes from those flags and from what
 * the other generator showed on the same channel. That is why the flags must stand before the
 * first line is made. bring_up_table works on the finished lines alone.
 */
#include "host/lib/bring_up_verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/lib/units.hpp"
#include "host/lib/value_report.hpp"

namespace g0lab::host {
namespace {

// What a channel must show of a generator: its period within half a per
// cent (the sample instants resolve it far better), its duty within two
// points, and a swing from near 0 V to near the supply.
constexpr double kPeriodTolerance = 0.005;
// In points, not a fraction of the duty: 30 % expected accepts 28 % to 32 %.
constexpr double kDutyTolerancePoints = 2.0;
constexpr double kHighAtLeastV = 2.8;
constexpr double kLowAtMostV = 0.5;
// Less swing than this is no generator at all.
constexpr double kSeenSwingV = 1.0;
// The voltmeter against a net held at the supply (3.3 V) and at 0 V.
constexpr double kSupplyV = 3.3;
// Held high passes from 3.15 V to 3.45 V, held low from -0.15 V to 0.15 V.
constexpr double kHeldToleranceV = 0.15;
// The meter within a count or two of the generator's own timer values (the
// input is synchronised to the timer clock) and a part in a thousand.
constexpr double kMeterTolerance = 0.001;
// Added to the part in a thousand: 16000 expected ticks may be off by 2 + 16 = 18. The fixed part
// keeps very short pulses from having almost no slack.
constexpr double kPulseToleranceTicks = 2;
// The UI description is 3278 characters; its first byte comes one character
// time after the request on the device, plus the adapter's and the
// computer's latency.
constexpr double kFirstByteWithinS = 0.1;
// Allowed on top of the pure line time, for latency over the whole transfer.
constexpr double kWholeSlackS = 0.2;

// One text for the scope, meter and TIM2 lines, so that one fault reads the same wherever it
// shows.
const char* const kTim2Cause =
    "TIM2 does not work: most likely the chip is an STM32G030, which has no TIM2 (generator 1 and "
    "the meter need an STM32G031); else pin 19 (PA15) is not soldered";
const char* const kJumper1 =
    "wiring: jumper 1 (pin 2, generator 2, to pin 19, the meter input) is missing or loose";
const char* const kJumper2 =
    "wiring: jumper 2 (pin 19 to pin 18, channel 1) is missing or loose, or channel 1's pin (PA13) "
    "is not soldered";
const char* const kJumper3 =
    "wiring: jumper 3 (pin 2 to pin 1, channel 2) is missing or loose, or channel 2's pin (PB7) is "
    "not soldered";

// The text must hold exactly one conversion, and one that takes a double. A result longer than 63
// characters is cut.
std::string format(const char* text, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, text, value);
  return buf;
}

// Characters as a terminal shows them ("µ" is two bytes in UTF-8).
std::size_t display_width(const std::string& s) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out, so "µs" counts 2 and not 3.
  // This takes every character to be one column wide.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// Rounds both ends to 10 mV for reading only: 3.296 V shows as 3.3 V. Pass or fail is decided on
// the unrounded values.
std::string volts_span(double low, double high) {
  return engineering(std::round(low * 100) / 100, "V") + " to " +
         engineering(std::round(high * 100) / 100, "V");
}

// Keeps a reference to the observations, not a copy, so it must not outlive them. The flags are
// worked out once in the constructor and only read afterwards.
class Verdict {
 public:
  explicit Verdict(const BringUpObservations& o) : o_(o) {
    // One reading above zero anywhere in the sweep is enough, even if its value is wrong: this
    // asks whether TIM2 counts at all.
    for (const auto& m : o.meter)
      if (m.reported && m.frequency_hz > 0) meter_counts_ = true;
    generator1_seen_ = seen(0, 0) || seen(0, 1);
    generator2_seen_ = seen(1, 0) || seen(1, 1);
    // Generator 2 must have been seen before TIM2 is blamed. Its signal proves that the scope and
    // at least one channel work; without it, the silence of generator 1 and the meter could just
    // as well be the wiring.
    tim2_missing_ = !generator1_seen_ && !meter_counts_ && generator2_seen_;
  }

  // The order follows the walk. The loops run over the plan and not over what was observed, so a
  // walk that stopped early still gives a full table: with the default sweep of four, 3 + 4 + 4 +
  // 4 + 1 = 16 lines.
  std::vector<CheckLine> lines() const {
    std::vector<CheckLine> out;
    link(out);
    for (int g = 0; g < 2; ++g)
      for (int c = 0; c < 2; ++c) out.push_back(scope_line(g, c));
    for (std::size_t i = 0; i < o_.plan.meter_sweep.size(); ++i) out.push_back(meter_line(i));
    for (int state = 0; state < 2; ++state)
      for (int c = 0; c < 2; ++c) out.push_back(voltmeter_line(state, c));
    out.push_back(tim2_line());
    return out;
  }

 private:
  const SignalSeen& signal(int g, int c) const {
    return o_.scope[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)];
  }
  // A lower bar than passing: 1 V of swing and some frequency. A signal with a wrong period or
  // duty still counts as seen, which separates a wiring fault from a wrong value.
  bool seen(int g, int c) const {
    const SignalSeen& s = signal(g, c);
    return s.captured && s.max_v - s.min_v >= kSeenSwingV && s.frequency_hz.has_value();
  }
  std::string not_measured() const { return "the check stopped before: " + o_.stopped; }
  static const char* channel_cause(int c) { return c == 0 ? kJumper2 : kJumper3; }

  void link(std::vector<CheckLine>& out) const {
    CheckLine answer{"link: the device answers", "an answer", "", o_.answered, ""};
    if (o_.answered) {
      answer.measured = "answered";
    } else if (o_.bytes_without_answer == 0) {
      // Silence and garbage point to different faults: with no bytes at all the line or the power
      // is suspect, while bytes without an answer show that something is talking.
      answer.measured = "nothing came back";
      answer.cause =
          "power, the TX and RX crossing (pin 16 to the adapter's RX, pin 17 to its TX) or GND "
          "(pin 5), or the chip does not run g0lab (flash it)";
    } else {
      answer.measured = std::to_string(o_.bytes_without_answer) + " bytes, no answer";
      answer.cause =
          "a wrong line speed garbles every byte (g0lab talks at 115200 baud, 8N1), or another "
          "firmware answers";
    }
    out.push_back(answer);

    CheckLine ui{"link: UI description",
                 std::to_string(kUiDescriptionSize) + " bytes, \"$$Q\" to the zero byte", "",
                 o_.ui_received && o_.ui_error.empty(), ""};
    // With no answer, the later link lines repeat the first line's cause, since they fail for the
    // same reason.
    if (!o_.answered) {
      ui.measured = "not measured";
      ui.cause = answer.cause;
    } else if (!o_.ui_received) {
      ui.measured = "none came";
      ui.cause = o_.stopped.empty() ? "another firmware" : o_.stopped;
    } else if (!o_.ui_error.empty()) {
      ui.measured = o_.ui_error;
      ui.cause = "another firmware version, or bytes lost on the line";
    } else {
      ui.measured = std::to_string(o_.ui_size) + " bytes, whole";
    }
    out.push_back(ui);

    // Ten bits per character at 8N1 (start, eight data, stop): 3278 characters take about 0.285 s,
    // so the whole description may take about 0.485 s.
    const double line_s = kUiDescriptionSize * 10.0 / 115200.0;
    CheckLine time{"link: answer time",
                   "first byte within " + engineering(kFirstByteWithinS, "s") + ", whole within " +
                       engineering(std::round((line_s + kWholeSlackS) * 100) / 100, "s"),
                   "", false, ""};
    // The first-byte time starts at -1 and stays there if no byte was noticed. The framing plays
    // no part here: a description with an error in it is still timed.
    if (o_.ui_received && o_.ui_first_byte_s >= 0) {
      time.measured = "first byte after " +
                      engineering(std::round(o_.ui_first_byte_s * 1e4) / 1e4, "s") +
                      ", whole after " + engineering(std::round(o_.ui_whole_s * 1e3) / 1e3, "s");
      // Compares the unrounded times, so a value close to the limit can pass or fail where the
      // rounded texts look equal.
      time.pass = o_.ui_first_byte_s <= kFirstByteWithinS && o_.ui_whole_s <= line_s + kWholeSlackS;
      if (!time.pass)
        time.cause =
            "a slow adapter (its latency timer) or a busy computer: the device answers within a "
            "character time";
    } else {
      time.measured = "not measured";
      time.cause = ui.cause;
    }
    out.push_back(time);
  }

  // One generator on one channel, both counted from 0. The expected values come from
  // generator_output, the same source the meter lines use.
  CheckLine scope_line(int g, int c) const {
    const GeneratorSetting& setting = g == 0 ? o_.plan.generator1 : o_.plan.generator2;
    const GeneratorOutput want = generator_output(setting);
    CheckLine line;
    line.item = "scope CH" + std::to_string(c + 1) + ": generator " + std::to_string(g + 1);
    line.expected = "period " + engineering(1 / want.frequency_hz, "s") + ", " +
                    format("%.0f", want.duty_percent) + " % high, 0 V to 3.3 V";
    const SignalSeen& s = signal(g, c);
    // Without a reason in `stopped` the walk went on and only this capture timed out; otherwise
    // the walk ended before or during it.
    if (!s.captured) {
      line.measured = "no capture";
      line.cause = o_.stopped.empty() ? "no frame came in time: the link" : not_measured();
      return line;
    }
    if (!s.frequency_hz || !s.duty_percent) {
      // Under 0.1 V of swing one level says it all. The sum times 50, rounded, over 100 is the
      // midpoint to 10 mV: 3.28 V and 3.30 V give 3.29 V.
      line.measured =
          s.max_v - s.min_v < 0.1
              ? "flat at " + engineering(std::round((s.min_v + s.max_v) * 50) / 100, "V")
              : "no period, " + volts_span(s.min_v, s.max_v);
    } else {
      line.measured = "period " + engineering(1 / *s.frequency_hz, "s", 4) + ", " +
                      format("%.1f", *s.duty_percent) + " % high, " + volts_span(s.min_v, s.max_v);
    }
    // A missing frequency fails here. At 2000 Hz the tolerance is 10 Hz either way.
    const bool period_ok = s.frequency_hz && std::fabs(*s.frequency_hz - want.frequency_hz) <=
                                                 kPeriodTolerance * want.frequency_hz;
    const bool duty_ok =
        s.duty_percent && std::fabs(*s.duty_percent - want.duty_percent) <= kDutyTolerancePoints;
    const bool levels_ok = s.max_v >= kHighAtLeastV && s.min_v <= kLowAtMostV;
    line.pass = period_ok && duty_ok && levels_ok;
    if (line.pass) return line;
    // The order of the causes matters. Missing TIM2 goes first, because generator 1 absent where
    // generator 2 shows would otherwise be put down to jumper 1. The next two branches take every
    // case where this generator is not seen, so the rest can assume a visible signal and look at
    // levels, then period; what remains is the duty.
    const int other = 1 - g;
    if (g == 0 && tim2_missing_)
      line.cause = kTim2Cause;
    else if (!seen(g, c) && !seen(other, c))
      line.cause = channel_cause(c);
    else if (!seen(g, c) && seen(other, c))
      // The two generators sit on the two halves of the net that jumper 1
      // joins: one reaches this channel, the other does not.
      line.cause = kJumper1;
    else if (!levels_ok)
      line.cause =
          "the net does not swing from 0 V to 3.3 V: a load on it, or the converter's reference "
          "(VDDA, pin 4) is not 3.3 V";
    else if (!period_ok)
      line.cause =
          "the period the scope announces does not fit the signal: the sample clock or the "
          "timers' clock is off";
    else
      line.cause = "the generator's compare value: another firmware version?";
    return line;
  }

  CheckLine meter_line(std::size_t i) const {
    const GeneratorSetting& setting = o_.plan.meter_sweep[i];
    const GeneratorOutput want = generator_output(setting);
    // The meter is held against whole hertz. The tiny addition keeps a result such as
    // 999.9999999999 from being floored to 999.
    const double want_hz = std::floor(want.frequency_hz + 1e-9);
    const bool pulse_measured = want.frequency_hz <= kMaxPulseWidthFrequency;
    // The high time in ticks before the prescaler. A compare value beyond the period cannot
    // stretch the pulse past it, hence the minimum. For example, compare 500 with psc 1 gives 500
    // * 2 = 1000 ticks.
    const double want_ticks = static_cast<double>(std::min(want.compare, want.division.arr + 1)) *
                              (want.division.psc + 1);
    CheckLine line;
    line.item = "meter: generator 2 at " + engineering(want.frequency_hz, "Hz", 4);
    line.expected =
        engineering(want_hz, "Hz") + ", pulse " +
        (pulse_measured ? format("%.0f ticks", want_ticks)
                        : "not measured above " + engineering(kMaxPulseWidthFrequency, "Hz"));
    // The walk stores an entry for each sweep step, even one without a report, so a missing entry
    // means that it stopped before this step was done.
    if (i >= o_.meter.size()) {
      line.measured = "not measured";
      line.cause = not_measured();
      return line;
    }
    const MeterSeen& m = o_.meter[i];
    if (!m.reported) {
      line.measured = "no value report";
      line.cause = "no voltmeter reading came to carry the meter's values: the link";
      return line;
    }
    line.measured =
        (m.frequency_hz == 0 ? std::string("nothing (0)") : engineering(m.frequency_hz, "Hz")) +
        ", pulse " + format("%.0f ticks", m.pulse_ticks);
    // The slack is at least 1 Hz: 1 Hz at 10 Hz, 100 Hz at 100 kHz. Zero is ruled out separately,
    // since an expected 1 Hz would otherwise accept it.
    const bool frequency_ok = m.frequency_hz > 0 && std::fabs(m.frequency_hz - want_hz) <=
                                                        std::max(1.0, kMeterTolerance * want_hz);
    // Above the pulse width limit the reading must be exactly 0; any other value fails.
    const bool pulse_ok = pulse_measured ? std::fabs(m.pulse_ticks - want_ticks) <=
                                               kPulseToleranceTicks + kMeterTolerance * want_ticks
                                         : m.pulse_ticks == 0;
    line.pass = frequency_ok && pulse_ok;
    if (line.pass) return line;
    // Channel 1 hangs on the meter's pin, so generator 2 seen there proves that the signal arrives
    // and leaves the input itself. A count that is wrong but not zero rules out a missing signal.
    if (tim2_missing_)
      line.cause = kTim2Cause;
    else if (m.frequency_hz == 0 && seen(1, 0))
      line.cause =
          "generator 2 reaches pin 19 (channel 1 sees it) but the meter counts nothing: the "
          "meter's "
          "input (TIM2 channel 1 on PA15)";
    else if (m.frequency_hz == 0)
      line.cause = kJumper1;
    else
      line.cause =
          "the meter's time base (the 64 MHz clock), or an input that does not follow this "
          "frequency (a long jumper, a load on the net)";
    return line;
  }

  CheckLine voltmeter_line(int state, int c) const {
    const bool high = state == 0;
    CheckLine line;
    line.item =
        "voltmeter CH" + std::to_string(c + 1) + ": generator 2 held " + (high ? "high" : "low");
    line.expected = high ? engineering(kSupplyV, "V") + " (the supply), within " +
                               engineering(kHeldToleranceV * 1000, "mV")
                         : "0 V, within " + engineering(kHeldToleranceV * 1000, "mV");
    const auto& v = o_.volts[static_cast<std::size_t>(state)][static_cast<std::size_t>(c)];
    // Empty when no report came in time or the walk ended first; it must not be read as 0 V, which
    // would pass the low state.
    if (!v) {
      line.measured = "not measured";
      line.cause = o_.stopped.empty() ? "no voltmeter reading came: the link" : not_measured();
      return line;
    }
    line.measured = format("%.4f V", *v);
    line.pass = std::fabs(*v - (high ? kSupplyV : 0.0)) <= kHeldToleranceV;
    if (line.pass) return line;
    // The earlier scope captures test the same channel: if generator 2 showed there, the wiring
    // has carried it and the voltmeter is left as the suspect.
    if (seen(1, c))
      line.cause =
          "the scope sees generator 2 on this channel, the voltmeter reads it wrong: its "
          "conversion or its supply estimate";
    else if (seen(0, c))
      line.cause = kJumper1;
    else
      line.cause = channel_cause(c);
    return line;
  }

  CheckLine tim2_line() const {
    CheckLine line{"TIM2 (generator 1 and the meter)", "generator 1 seen, the meter counts", "",
                   false, ""};
    line.measured = std::string("generator 1 ") + (generator1_seen_ ? "seen" : "not seen") +
                    ", the meter " + (meter_counts_ ? "counts" : "counts nothing");
    // Either one proves that TIM2 runs. Where only one works, the scope or meter lines report the
    // other, and this line still passes.
    line.pass = generator1_seen_ || meter_counts_;
    if (!line.pass)
      line.cause = generator2_seen_ ? kTim2Cause
                   : o_.stopped.empty()
                       ? "the net shows no generator at all: are the three jumpers on?"
                       : not_measured();
    return line;
  }

  const BringUpObservations& o_;
  bool meter_counts_ = false;
  bool generator1_seen_ = false;
  bool generator2_seen_ = false;
  bool tim2_missing_ = false;
};

}  // namespace

std::vector<CheckLine> bring_up_verdict(const BringUpObservations& seen) {
  return Verdict(seen).lines();
}

std::string bring_up_wiring() {
  return "jumper 1: pin 2 (PB9, generator 2) to pin 19 (PA15, the meter input and generator 1)\n"
         "jumper 2: pin 19 to pin 18 (PA13, channel 1)\n"
         "jumper 3: pin 2 to pin 1 (PB7, channel 2)\n";
}

// Widths are gathered over the headings and all lines before any row is written, so the padding
// below never goes negative. The cause comes last and is not padded.
std::string bring_up_table(const std::vector<CheckLine>& lines) {
  const char* headings[] = {"item", "expected", "measured", "result"};
  std::size_t width[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) width[k] = display_width(headings[k]);
  auto fields = [](const CheckLine& l) {
    return std::array<std::string, 4>{l.item, l.expected, l.measured, l.pass ? "pass" : "FAIL"};
  };
  for (const auto& l : lines) {
    const auto f = fields(l);
    for (int k = 0; k < 4; ++k)
      width[k] = std::max(width[k], display_width(f[static_cast<std::size_t>(k)]));
  }
  auto row = [&](const std::array<std::string, 4>& f, const std::string& last) {
    std::string s;
    for (int k = 0; k < 4; ++k) {
      s += f[static_cast<std::size_t>(k)];
      s += std::string(width[k] - display_width(f[static_cast<std::size_t>(k)]) + 2, ' ');
    }
    // A passing row has no cause, and the padding after its result would be left as trailing
    // blanks.
    s += last;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
  };
  std::string out = row({headings[0], headings[1], headings[2], headings[3]}, "likely cause");
  int passed = 0;
  for (const auto& l : lines) {
    out += row(fields(l), l.pass ? "" : l.cause);
    passed += l.pass ? 1 : 0;
  }
  const int total = static_cast<int>(lines.size());
  // With 14 of 16 passed it reads "2 of 16 items fail". An empty list counts as all passed.
  out += passed == total
             ? "all " + std::to_string(total) + " items pass\n"
             : std::to_string(total - passed) + " of " + std::to_string(total) + " items fail\n";
  return out;
}

}  // namespace g0lab::host

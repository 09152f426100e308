// The bring-up check's verdicts: from what the jumpered net showed to pass,
// fail and the likeliest cause. Each case is a board with one thing wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "firmware/instrument_limits.hpp"
#include "host/lib/bring_up_verdict.hpp"

namespace g0lab::host {
namespace {

// Frequency and duty come from what the timer really produces, not from what was asked for, so a
// setting that does not divide evenly still counts as perfectly seen.
SignalSeen ideal(const GeneratorSetting& g) {
  const GeneratorOutput out = generator_output(g);
  return SignalSeen{true, 0.0, 3.3, out.frequency_hz, out.duty_percent};
}
// A flat signal has no frequency or duty. A fault that scales a frequency must not meet one,
// because it would dereference an empty optional.
const SignalSeen kFlat{true, 0.0, 0.0, std::nullopt, std::nullopt};

// A board on which everything works.
BringUpObservations working_board() {
  BringUpObservations o;
  o.answered = true;
  o.ui_received = true;
  o.ui_size = kUiDescriptionSize;
  o.ui_first_byte_s = 0.003;
  o.ui_whole_s = 0.29;
  for (int c = 0; c < 2; ++c) {
    // The first index is the generator that drives the net, the second the scope channel that
    // watches it.
    o.scope[0][static_cast<std::size_t>(c)] = ideal(o.plan.generator1);
    o.scope[1][static_cast<std::size_t>(c)] = ideal(o.plan.generator2);
  }
  for (const auto& g : o.plan.meter_sweep) {
    const GeneratorOutput out = generator_output(g);
    // High time in timer clock ticks: compare counts, each psc + 1 clocks long. Generator 2 at 50
    // Hz and 25 % has compare 16000 and psc 19, so 320000 ticks, which is 5 ms at 64 MHz. Above
    // the pulse width limit a working meter is taken to give 0.
    const double ticks = g.frequency_hz <= kMaxPulseWidthFrequency
                             ? static_cast<double>(out.compare) * (out.division.psc + 1)
                             : 0.0;
    // The meter's frequency is cut to whole hertz. The tiny addition keeps a result such as
    // 999.9999999999 from dropping to 999.
    o.meter.push_back(MeterSeen{g, true, std::floor(out.frequency_hz + 1e-9), ticks});
  }
  o.volts[0] = {3.3, 3.3};
  o.volts[1] = {0.0, 0.0};
  return o;
}

// item -> cause (a part of it) of every line that fails.
std::map<std::string, std::string> failures(const BringUpObservations& o) {
  std::map<std::string, std::string> out;
  for (const auto& line : bring_up_verdict(o))
    if (!line.pass) out[line.item] = line.cause;
  return out;
}

TEST(BringUpVerdict, AWorkingBoardPassesEveryLine) {
  const auto lines = bring_up_verdict(working_board());
  // Counted on its own, because the loop below would also pass on a list that had lost an item.
  EXPECT_EQ(lines.size(), 16u);
  for (const auto& line : lines) EXPECT_TRUE(line.pass) << line.item << ": " << line.measured;
  EXPECT_NE(bring_up_table(lines).find("all 16 items pass"), std::string::npos);
}

// Each case spoils a fresh working board and lists the items that must fail. Matching runs both
// ways: a listed item that passes is an error, and so is an unlisted one that fails.
TEST(BringUpVerdict, EachFaultIsNamedWhereItShows) {
  const std::string tim2 = "the chip is an STM32G030, which has no TIM2";
  const std::string jumper1 = "jumper 1 (pin 2, generator 2, to pin 19";
  const std::string jumper2 = "jumper 2 (pin 19 to pin 18";
  const std::string jumper3 = "jumper 3 (pin 2 to pin 1";
  const std::vector<std::string> meter_items = {
      "meter: generator 2 at 10 Hz", "meter: generator 2 at 1 kHz", "meter: generator 2 at 100 kHz",
      "meter: generator 2 at 1 MHz"};
  struct Case {
    const char* board;
    std::function<void(BringUpObservations&)> fault;
    std::map<std::string, std::string> failing;  // item -> part of its cause
  };
  auto with_meter = [&](std::map<std::string, std::string> m, const std::string& cause) {
    for (const auto& item : meter_items) m[item] = cause;
    return m;
  };
  const std::vector<Case> cases = {
      {"an STM32G030: no TIM2",
       [](BringUpObservations& o) {
         // Generator 2 stays visible on both channels, which rules out the wires. The TIM2 line
         // must fail too, although just scope and meter readings change here: the verdict has to
         // infer it from them.
         o.scope[0] = {kFlat, kFlat};
         for (auto& m : o.meter) m.frequency_hz = m.pulse_ticks = 0;
       },
       with_meter({{"scope CH1: generator 1", tim2},
                   {"scope CH2: generator 1", tim2},
                   {"TIM2 (generator 1 and the meter)", tim2}},
                  tim2)},
      {"jumper 1 missing: the net in two halves",
       [](BringUpObservations& o) {
         // Without jumper 1, pins 2 and 1 (generator 2, channel 2) part from pins 19 and 18
         // (generator 1, the meter, channel 1). Each generator still reaches the channel on its
         // own side, so those two lines must pass.
         o.scope[0][1] = kFlat;  // generator 1 does not reach channel 2
         o.scope[1][0] = kFlat;  // generator 2 does not reach channel 1
         o.volts[0][0] = 0.0;
         for (auto& m : o.meter) m.frequency_hz = m.pulse_ticks = 0;
       },
       with_meter({{"scope CH2: generator 1", jumper1},
                   {"scope CH1: generator 2", jumper1},
                   {"voltmeter CH1: generator 2 held high", jumper1}},
                  jumper1)},
      {"jumper 2 missing: channel 1 sees nothing",
       [](BringUpObservations& o) {
         o.scope[0][0] = o.scope[1][0] = kFlat;
         o.volts[0][0] = 0.0;
       },
       {{"scope CH1: generator 1", jumper2},
        {"scope CH1: generator 2", jumper2},
        {"voltmeter CH1: generator 2 held high", jumper2}}},
      {"jumper 3 missing: channel 2 sees nothing",
       [](BringUpObservations& o) {
         o.scope[0][1] = o.scope[1][1] = kFlat;
         // Slightly above zero on purpose: a small residue must still be judged as no connection.
         o.volts[0][1] = 0.02;
       },
       {{"scope CH2: generator 1", jumper3},
        {"scope CH2: generator 2", jumper3},
        {"voltmeter CH2: generator 2 held high", jumper3}}},
      {"a sample clock 2 % off",
       [](BringUpObservations& o) {
         // Both generators shift by the same factor on both channels while the meter still agrees,
         // so the cause must be the scope's clock and not a generator.
         for (auto& g : o.scope)
           for (auto& s : g) *s.frequency_hz *= 1.02;
       },
       {{"scope CH1: generator 1", "sample clock"},
        {"scope CH2: generator 1", "sample clock"},
        {"scope CH1: generator 2", "sample clock"},
        {"scope CH2: generator 2", "sample clock"}}},
      {"a meter off by a part in a hundred",
       [](BringUpObservations& o) { o.meter[1].frequency_hz = 1010; },
       {{"meter: generator 2 at 1 kHz", "time base"}}},
      {"a slow adapter",
       [](BringUpObservations& o) { o.ui_first_byte_s = 0.3; },
       {{"link: answer time", "latency"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    BringUpObservations o = working_board();
    c.fault(o);
    const auto got = failures(o);
    for (const auto& [item, cause] : c.failing) {
      const auto it = got.find(item);
      // ASSERT leaves the test here, since the search result is dereferenced next.
      ASSERT_NE(it, got.end()) << item << " passes";
      EXPECT_NE(it->second.find(cause), std::string::npos) << item << ": " << it->second;
    }
    for (const auto& [item, cause] : got)
      EXPECT_TRUE(c.failing.count(item)) << item << " fails too: " << cause;
  }
}

TEST(BringUpVerdict, NoAnswerNamesTheLinesCause) {
  struct Case {
    std::uint64_t bytes;
    const char* cause;
  };
  // Silence points at the wiring, while 412 bytes that made no answer point at the baud rate. The
  // other observations stay at their defaults, and each line must fail: what was not measured may
  // not pass.
  for (const Case& c : {Case{0, "TX and RX crossing"}, Case{412, "115200 baud"}}) {
    BringUpObservations o;
    o.bytes_without_answer = c.bytes;
    o.stopped = "no answer";
    const auto lines = bring_up_verdict(o);
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(lines[0].pass);
    EXPECT_NE(lines[0].cause.find(c.cause), std::string::npos) << lines[0].cause;
    for (const auto& line : lines) EXPECT_FALSE(line.pass) << line.item;
  }
}

}  // namespace
}  // namespace g0lab::host

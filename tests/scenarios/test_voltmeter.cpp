// The voltmeter seen from the bench: DC levels on the three inputs, the
// readings and value reports on the line, and the sampling chain it takes
// over from the oscilloscope.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/scenarios/instrument_helpers.hpp"

namespace g0lab::testing {
namespace {

using host::Message;

// Fast free-running scope on all three channels: a capture every ~10 ms.
constexpr const char* kScopeAuto = "a,s,a,2048*100000,11100a;";

class Voltmeter : public InstrumentTest {
 protected:
  std::vector<std::uint16_t> ring() {
    std::vector<std::uint16_t> samples(3072);
    dev().read_memory(dev().symbol("ADC_Channel_1")->address, samples.data(), samples.size() * 2);
    return samples;
  }
  std::uint32_t cndtr() { return peek(reg::kDma1Cndtr1); }
  std::uint16_t average_field() {
    return dev().read<std::uint16_t>("ADC_Settings", field::kVolmeterAverage);
  }
  // Clear-channel messages starting at or after `from`, in order.
  std::vector<int> clears(std::uint64_t from) {
    std::vector<int> out;
    for (const auto& m : messages())
      if (m.kind == Message::Kind::ClearChannel && m.first_cycle >= from) out.push_back(m.channel);
    return out;
  }
  // Runs until the device has started sending a message whose first bytes
  // are `prefix`, sent from now on.
  bool run_until_prefix(const std::string& prefix, double timeout) {
    const std::size_t offset = dev().received().size();
    return dev().run_until([&] { return received().find(prefix, offset) != std::string::npos; },
                           timeout);
  }
};

// DC levels become one reading ("%.2f") and the named values va, vb, vc
// ("%.4f"); va is the first conversion of each scan (input 17), vb the second
// (input 11), vc the third (input 0).
TEST_P(Voltmeter, DcInputsGiveReadingAndNamedValues) {
  boot();
  start_voltmeter(2);
  struct Case {
    double va, vb, vc;
    const char* reading;
    const char* text_va;
    const char* text_vb;
    const char* text_vc;
  };
  const Case cases[] = {
      {3.3, 3.3, 3.3, "$$P-auto,3.30,3.30,3.30;", "3.3000", "3.3000", "3.3000"},  // all 4095
      {0.0, 0.0, 0.0, "$$P-auto,0.00,0.00,0.00;", "0.0000", "0.0000", "0.0000"},
      {1.0, 2.0, 0.5, "$$P-auto,1.00,2.00,0.50;", "1.0001", "2.0001", "0.4996"},
      {0.0, 0.0, 2.5, "$$P-auto,0.00,0.00,2.50;", "0.0000", "0.0000", "2.4998"},
      {1.65, 0.0, 0.0, "$$P-auto,1.65,0.00,0.00;", "1.6504", "0.0000", "0.0000"},  // code 2048
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    set_inputs(c.va, c.vb, c.vc);
    // The first reading may come from a block begun before the change.
    const auto rs = next_readings(2);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].text, c.reading);
    EXPECT_EQ(rs[1].report.va, c.text_va);
    EXPECT_EQ(rs[1].report.vb, c.text_vb);
    EXPECT_EQ(rs[1].report.vc, c.text_vc);
  }
  EXPECT_TRUE(clears(0) == (std::vector<int>{1, 2, 3}));  // only the start command's
  expect_clean_stream();
}

// Two scans whose first conversions are 1 and 2 average to 1 (0.0008 V),
// not 1.5 or 2.
TEST_P(Voltmeter, AveragesTruncate) {
  boot();
  // Code 1 and code 2 alternating from one scan to the next (scans are
  // 10.001 ms apart, so a 20.002 ms period puts one scan in each half).
  board().analog().set(
      kInputVa, sim::AnalogSource::square(1.0 / 0.020002, 3.3 / 4095, 2 * 3.3 / 4095, 0.5, 0.0025));
  start_voltmeter(2);
  for (int block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    const std::uint64_t from = dev().now_cycles();
    ASSERT_TRUE(run_until_prefix("$$P", 0.2));
    // The sample clock is stopped while the block is evaluated: these are its scans.
    const auto samples = ring();
    std::array<std::uint16_t, 2> firsts{samples[0], samples[3]};
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::array<std::uint16_t, 2>{1, 2}));
    ASSERT_EQ(wait_readings(from, 1).size(), 1u);
  }
  const auto all = readings(0);
  ASSERT_GE(all.size(), 3u);
  for (const auto& r : all) {
    EXPECT_EQ(r.text, "$$P-auto,0.00,0.00,0.00;");
    EXPECT_EQ(r.report.va, "0.0008");
  }
}

// "v,r;" takes the sampling chain over from a running oscilloscope that had
// armed its trigger detector.
TEST_P(Voltmeter, StartConfiguresTheChain) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  command("a,s,r,3000*100000,11100a;", 0.04);  // normal trigger above every input: never fires
  ASSERT_TRUE(peek(reg::kAdcIer) & reg::kAwd1ie);
  const auto before = ring();
  ASSERT_GT(std::count_if(before.begin(), before.end(), [](std::uint16_t s) { return s != 0; }),
            3000);

  const std::uint64_t start = dev().now_cycles();
  command("v,r;");
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kVolmeterEnabled), 1);
  EXPECT_EQ(peek(reg::kAdcChselr), (1u << kInputVa) | (1u << kInputVb) | (1u << kInputVc));
  EXPECT_EQ(sim::Adc::kSmp1.of(peek(reg::kAdcSmpr)), kLongestSamplingCode);
  EXPECT_EQ(peek(reg::kAdcIer) & reg::kAwd1ie, 0u);  // trigger detector disarmed
  // A scan every 10 ms: the converter rearms at each trigger.
  EXPECT_TRUE(peek(reg::kAdcCfgr2) & sim::Adc::kLftrig);
  EXPECT_EQ(tim(reg::kTim1, reg::kPsc), 63u);
  EXPECT_EQ(tim(reg::kTim1, reg::kArr), 10000u);
  EXPECT_TRUE(tim(reg::kTim1, reg::kCr1) & sim::Timer::kCen);
  EXPECT_FALSE(tim(reg::kTim3, reg::kCr1) & sim::Timer::kCen);
  constexpr std::uint32_t kEnabledWithInterrupt = sim::Dma::kEn | sim::Dma::kTcie;
  EXPECT_EQ(peek(reg::kDma1Ccr1) & kEnabledWithInterrupt, kEnabledWithInterrupt);
  EXPECT_TRUE(nvic_enabled(irq::kDma1Channel1));
  EXPECT_EQ(board().nvic().priority(irq::kDma1Channel1), 3u);
  // The buffer was zeroed; only the scans since the start may have landed.
  const std::uint32_t remaining = cndtr();
  ASSERT_LE(remaining, 45u);
  const std::uint32_t landed = 45u - remaining;
  const auto after = ring();
  for (std::size_t i = landed; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << "entry " << i;
  EXPECT_TRUE(clears(start) == (std::vector<int>{1, 2, 3}));

  const auto rs = next_readings(1, 0.3);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].text, "$$P-auto,1.00,2.00,0.50;");
}

// Lowering the count while a larger block fills re-arms at once; raising it
// leaves the block in progress evaluated with the count it was armed with.
TEST_P(Voltmeter, CountChangesWhileRunning) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  command("v,r;", 0.035);  // 15 scans armed, about three of them taken
  ASSERT_GT(cndtr(), 6u);
  ASSERT_LE(cndtr(), 45u);
  command("v,a,2;", 0.0005);
  EXPECT_LE(cndtr(), 6u);
  auto rs = next_readings(1, 0.05);  // a block of 2 scans, not the rest of 15
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].text, "$$P-auto,1.00,2.00,0.50;");

  command("v,a,200;", 0.0005);  // the block of 2 in progress stays a block of 2
  rs = next_readings(1, 0.05);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].text, "$$P-auto,1.00,2.00,0.50;");
  EXPECT_EQ(rs[0].report.va, "1.0001");
  dev().run_for(0.001);
  EXPECT_GT(cndtr(), 6u);  // re-armed for 200 scans
  EXPECT_LE(cndtr(), 600u);
}

// Lowering the count when the block in progress has fewer scans left than
// the new count keeps that block: its reading comes at its end, however the
// main loop's look at the count falls around the block's completion.
TEST_P(Voltmeter, LoweringTheCountAsABlockEndsKeepsItsReading) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  command("v,r;");
  auto rs = next_readings(1);
  ASSERT_EQ(rs.size(), 1u);
  // The next block of 15 scans of 10 ms ends about 0.16 s after this
  // reading's start; 0.14 s after it, fewer than four scans are left.
  dev().run_until_cycle(rs[0].first_cycle + sim::seconds_to_cycles(0.14));
  const std::uint64_t lowered = dev().now_cycles();
  command("v,a,4;", 0.0005);
  rs = next_readings(2, 0.2);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_LT(rs[0].first_cycle - lowered, sim::seconds_to_cycles(0.03)) << "the block's reading";
  EXPECT_EQ(rs[0].text, "$$P-auto,1.00,2.00,0.50;");
  // Then blocks of four scans.
  EXPECT_LT(rs[1].first_cycle - rs[0].first_cycle, sim::seconds_to_cycles(0.055));
}

// Counts outside 1..1024 are limited: 0 ("vr;" is an averaging command
// without a number) averages one scan, a huge count never arms past the buffer.
TEST_P(Voltmeter, OutOfRangeCountsAreLimited) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  start_voltmeter(1);
  ASSERT_EQ(next_readings(1).size(), 1u);

  command("v,a,5000;", 0.0005);
  ASSERT_EQ(next_readings(1).size(), 1u);  // the block of one scan in progress
  dev().run_for(0.001);
  EXPECT_LE(cndtr(), 3072u);
  EXPECT_GT(cndtr(), 3u);

  command("vr;", 0.0005);
  EXPECT_LE(average_field(), 1u);
  EXPECT_LE(cndtr(), 3u);  // the main loop re-armed for one scan
  const auto rs = next_readings(2, 0.1);
  ASSERT_EQ(rs.size(), 2u);
  for (const auto& r : rs) EXPECT_EQ(r.text, "$$P-auto,1.00,2.00,0.50;");
}

TEST_P(Voltmeter, AveragingCommandOnlyStoresTheCount) {
  boot();
  struct Case {
    const char* text;
    std::uint16_t stored;
  };
  for (const Case c : {Case{"v,a,16;", 16}, Case{"v,a,1;", 1}, Case{"v,b,1024;", 1024}}) {
    SCOPED_TRACE(c.text);
    command(c.text);
    EXPECT_EQ(average_field(), c.stored);
    EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kVolmeterEnabled), 0);
    EXPECT_FALSE(nvic_enabled(irq::kDma1Channel1));
  }
  EXPECT_TRUE(received().empty());
}

// A character received while a block is evaluated does not restart the
// sample clock: the block stays as it was filled.
TEST_P(Voltmeter, CharactersDuringEvaluationLeaveTheSampleClockStopped) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  start_voltmeter(2);
  ASSERT_TRUE(run_until_prefix("$$P", 0.2));
  const std::uint32_t armed = cndtr();
  dev().send("v");
  dev().run_for(0.0002);  // the character has arrived; the report is still going out
  ASSERT_EQ(dev().read<std::uint32_t>("uartRxChar_cnt"), 1u);
  EXPECT_FALSE(tim(reg::kTim1, reg::kCr1) & sim::Timer::kCen);
  EXPECT_EQ(cndtr(), armed);

  command(",a,2;");
  const auto rs = next_readings(2, 0.1);
  ASSERT_EQ(rs.size(), 2u);
  for (const auto& r : rs) EXPECT_EQ(r.text, "$$P-auto,1.00,2.00,0.50;");
  expect_clean_stream();
}

// "o;" releases the chain: DMA channel off but TCIE kept, its interrupt
// line masked, the three clear-channel messages; the last reading goes on
// being reported with the oscilloscope's captures.
TEST_P(Voltmeter, StopKeepsTheLastReading) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  start_voltmeter(2);
  ASSERT_EQ(next_readings(1).size(), 1u);

  const std::uint64_t stop = dev().now_cycles();
  command("o;", 0.005);  // the clear-channel messages go out inside the command
  EXPECT_EQ(peek(reg::kDma1Ccr1), 2u);
  EXPECT_FALSE(nvic_enabled(irq::kDma1Channel1));
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kVolmeterEnabled), 0);
  EXPECT_TRUE(tim(reg::kTim1, reg::kCr1) & sim::Timer::kCen);
  EXPECT_FALSE(tim(reg::kTim3, reg::kCr1) & sim::Timer::kCen);
  set_inputs(0.0, 0.0, 0.0);
  dev().run_for(0.05);
  EXPECT_TRUE(clears(stop) == (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(readings(stop).empty());

  command(kScopeAuto);
  const auto report = next_report(0.2);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->va, "1.0001");
  EXPECT_EQ(report->vb, "2.0001");
  EXPECT_EQ(report->vc, "0.4996");
  expect_clean_stream();
}

// Starting the voltmeter while a scope capture is on the line: the capture
// arrives whole, the clear-channel messages come right behind its end marker.
TEST_P(Voltmeter, ClearMessagesFollowTheFrameInProgress) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  command("v,a,1;");
  command(kScopeAuto);
  ASSERT_TRUE(run_until_prefix("$$C", 0.2));
  dev().run_for(0.05);  // well inside the 6185 bytes of the capture
  command("v,r;");
  const auto& ms = messages();
  const auto header = std::find_if(ms.begin(), ms.end(), [](const Message& m) {
    return m.kind == Message::Kind::ChannelHeader;
  });
  ASSERT_NE(header, ms.end());
  const std::size_t h = static_cast<std::size_t>(header - ms.begin());
  ASSERT_TRUE(dev().run_until([&] { return messages().size() >= h + 6; }, 0.8));

  const auto& all = messages();
  EXPECT_EQ(all[h + 1].kind, Message::Kind::SampleBlock);
  ASSERT_EQ(all[h + 1].samples.size(), 3072u);
  // The capture as it was taken, channels 1, 2, 3 at 1.0, 2.0 and 0.5 V: the
  // buffer the voltmeter zeroes when it starts is not the one on the line.
  const int codes[3] = {1241, 2482, 620};
  for (std::size_t i = 0; i < 3072; ++i)
    ASSERT_NEAR(all[h + 1].samples[i], codes[i % 3], 2) << "sample " << i;
  EXPECT_EQ(all[h + 2].kind, Message::Kind::EndMarker);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(all[h + 3 + k].kind, Message::Kind::ClearChannel);
    EXPECT_EQ(all[h + 3 + k].channel, k + 1);
  }
  const auto rs = next_readings(1, 0.1);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].text, "$$P-auto,1.00,2.00,0.50;");
  expect_clean_stream();
}

// Messages stay whole whichever handler sends them: the voltmeter stopped
// while its handler sends a reading, and a fast scope started right behind,
// gives frames only after that message; a UI description the voltmeter's
// handler sends at the end of its reading is not cut by the scope's frames.
TEST_P(Voltmeter, MessagesStayWholeWhenTheScopeTakesOverMidReading) {
  boot();
  set_inputs(1.0, 2.0, 0.5);
  command("v,a,1;");
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("stop " + std::to_string(i) + " ms into the reading");
    command("v,r;");
    ASSERT_TRUE(run_until_prefix("$$P", 0.3));
    dev().run_for(0.001 * i);
    dev().send("o;");
    dev().send("a,s,a,0*1000000,10000a;");
    const std::size_t frames_before = count(Message::Kind::EndMarker);
    ASSERT_TRUE(wait_for(Message::Kind::EndMarker, frames_before + 1, 1.0));
  }
  // A UI description requested during a reading goes out at its end, from
  // the voltmeter's handler; the scope started meanwhile waits for it.
  command("v,r;");
  ASSERT_TRUE(run_until_prefix("$$P", 1.0));
  dev().send(".;");
  dev().run_for(0.05);
  dev().send("o;");
  dev().send("a,s,a,0*1000000,10000a;");
  const std::size_t uis = count(Message::Kind::UiDescription);
  ASSERT_TRUE(wait_for(Message::Kind::UiDescription, uis + 1, 1.0));
  ASSERT_TRUE(wait_for(Message::Kind::EndMarker, count(Message::Kind::EndMarker) + 1, 1.0));
  expect_clean_stream();
}

G0LAB_DEVICE_SCENARIOS(Voltmeter);

}  // namespace
}  // namespace g0lab::testing

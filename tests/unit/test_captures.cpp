/*
 * Builds capture frames byte by byte, passes them through the decoder and the assembler, and
 * checks the captures that come out: channels, volts, time from the trigger and the CSV written
 * from them. Damaged and cut frames must be counted and yield nothing, and captures no device
 * could send must be refused before any output. The measurement tests skip the frames and hand
 * computed voltage series straight to measure, with expected results that follow from the formulas
 * of the signals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/csv_export.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::host {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string frame(const std::string& list, double period,
                  const std::function<std::uint16_t(int)>& sample) {
  std::string h = "$$C" + list + ",f8";
  std::uint64_t bits;
  // The period travels as the raw bits of the double, low byte first. Shifting an integer copy
  // gives that order whatever the byte order of the host.
  std::memcpy(&bits, &period, 8);
  for (int k = 0; k < 8; ++k) h += static_cast<char>((bits >> (8 * k)) & 0xFF);
  h += ",3072,12,0,3.3;u2";
  for (int i = 0; i < 3072; ++i) {
    // sample is called twice for one index, so it must return the same code both times. The low
    // byte goes first: 4095 becomes FF 0F.
    h += static_cast<char>(sample(i) & 0xFF);
    h += static_cast<char>(sample(i) >> 8);
  }
  // The added character is a real zero byte, which makes the tail after the samples five bytes
  // long.
  return h + ";$$D" + '\0';
}

std::vector<Capture> assemble(const std::string& bytes, CaptureAssembler& a) {
  std::vector<Capture> out;
  for (const auto& m : decode(bytes))
    if (auto c = a.add(m)) out.push_back(std::move(*c));
  return out;
}

TEST(Captures, TriggerLandsWhereTheFrameIndexFormulaSays) {
  struct Case {
    std::uint32_t p;
    int k, q;
    std::size_t index;
  };
  // The expected index is the largest one not above p whose remainder by k is q. For p 468, k 3, q
  // 1: 468 leaves 0, 467 leaves 2 and 466 leaves 1, so 466.
  const std::vector<Case> cases = {
      {468, 1, 0, 468},   {2703, 1, 0, 2703}, {468, 3, 0, 468},
      {468, 3, 1, 466},   {468, 3, 2, 467},   {2703, 2, 0, 2702},
      {2703, 2, 1, 2703}, {1500, 2, 1, 1499}, {2703, 3, 2, 2702},
  };
  for (const auto& c : cases) {
    const std::size_t x = trigger_frame_index(c.p, c.k, c.q);
    EXPECT_EQ(x, c.index) << c.p << " " << c.k << " " << c.q;
    EXPECT_EQ(x % static_cast<std::size_t>(c.k),
              static_cast<std::size_t>(c.q));  // a sample of the watched channel
  }
}

TEST(Captures, WholeFramesOnlyWithTimeFromTheTrigger) {
  CaptureAssembler a;
  const std::string good =
      frame("1+3", 1e-5, [](int i) { return static_cast<std::uint16_t>(i % 2 ? 4095 : i / 2); });
  // A frame whose end marker is broken, garbage, then a whole frame.
  const std::string broken = good.substr(0, good.size() - 5) + "XXXXX";
  // The broken copy lost exactly its five-byte tail, so its samples are whole and just the end is
  // missing. The good frame behind it must still be found.
  const std::string stream = broken + "noise" + good + "$$Vva:1.0000;";
  const auto captures = assemble(stream, a);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(a.broken(), 1u);
  const Capture& c = captures[0];
  EXPECT_EQ(c.channels, (std::vector<int>{1, 3}));
  EXPECT_EQ(c.rows(), 1536u);
  EXPECT_EQ(c.frame_bytes, good.size());
  // The first index is the place in the channel list, not the channel number: 1 means channel 3,
  // held at code 4095. Row 100 of channel 1 is frame sample 200, thus code 100.
  EXPECT_DOUBLE_EQ(c.volts(1, 10), 3.3);
  EXPECT_DOUBLE_EQ(c.volts(0, 100), 100 * 3.3 / 4095);
  EXPECT_EQ(c.time_s(0), 0.0);  // no settings known: from the first sample

  Capture edge = c;
  ScopeSettings s;
  s.channels = {true, false, true};
  s.trigger = TriggerMode::Rising;
  s.trigger_channel = 3;
  s.pretrigger = 2703;
  s.rate = 100'000;
  edge.settings = s;
  EXPECT_TRUE(edge.matches(s));
  // Frame index 2703 = 2 x 1351 + 1: sample instant 1351.
  EXPECT_EQ(edge.trigger_row(), 1351u);
  EXPECT_NEAR(edge.time_s(0), -1351 * 1e-5, 1e-12);
  EXPECT_NEAR(edge.time_s(1352), 1e-5, 1e-12);
  s.rate = 100'001;  // another period: frames from other settings are told apart
  EXPECT_FALSE(edge.matches(s));

  std::ostringstream csv;
  write_csv(csv, edge);
  std::istringstream lines(csv.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time_s,ch1_V,ch3_V");
  std::getline(lines, line);
  EXPECT_EQ(line, "-0.01351,0.000000,3.300000");
}

TEST(Captures, AFrameCutByTheEndOfTheStreamIsNoCapture) {
  CaptureAssembler a;
  FrameDecoder d;
  const std::string f = frame("2", 1e-3, [](int) { return 7; });
  d.feed(f.substr(0, f.size() - 3));
  for (const auto& m : d.take()) EXPECT_FALSE(a.add(m));
  // Until finish, the decoder cannot know that the rest is not still on its way. Afterwards the
  // loss counts as a cut-off and not as an error.
  d.finish();
  for (const auto& m : d.take()) EXPECT_FALSE(a.add(m));
  EXPECT_EQ(a.broken(), 1u);
  EXPECT_EQ(a.completed(), 0u);
  EXPECT_EQ(d.cut_offs(), 1u);
  EXPECT_EQ(d.errors(), 0u);
}

// The writers take only what the device can send: a capture built by hand
// (or read from elsewhere) with a period, range or code no frame holds is
// refused before a byte is written, with the reason.
TEST(Captures, OnlyCapturesTheDeviceCanSendAreWritten) {
  CaptureAssembler a;
  const auto good = assemble(frame("1+3", 1e-5, [](int i) { return i % 4096; }), a);
  ASSERT_EQ(good.size(), 1u);
  // The unspoiled capture passes, so each refusal below comes from its one change.
  EXPECT_EQ(capture_fault(good[0]), std::nullopt);
  struct Case {
    const char* why;  // part of the reason
    std::function<void(Capture&)> spoil;
  };
  const std::vector<Case> cases = {
      {"period 0 s", [](Capture& c) { c.period_s = 0; }},
      {"not a positive number", [](Capture& c) { c.period_s = std::nan(""); }},
      {"not a positive number", [](Capture& c) { c.period_s = INFINITY; }},
      {"outside the sample clock", [](Capture& c) { c.period_s = 1e300; }},
      {"0 bits", [](Capture& c) { c.bits = 0; }},
      {"range", [](Capture& c) { c.range_high = 1e300; }},
      {"code 65535 above 4095", [](Capture& c) { c.codes[1][5] = 0xFFFF; }},
      {"channels",
       [](Capture& c) {
         c.channels = {3, 1};
       }},
      {"different lengths", [](Capture& c) { c.codes[0].pop_back(); }},
      {"no samples",
       [](Capture& c) {
         // Two empty lists have equal lengths, so the reason must be the missing samples and not a
         // mismatch.
         c.codes = {{}, {}};
       }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.why);
    Capture c = good[0];
    t.spoil(c);
    const auto why = capture_fault(c);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(t.why), std::string::npos) << *why;
    std::ostringstream out;
    EXPECT_THROW(write_csv(out, c), std::runtime_error);
    EXPECT_TRUE(out.str().empty());
    const std::string path = ::testing::TempDir() + "g0lab-refused.csv";
    // A file left by an earlier run would make the check below find one.
    std::remove(path.c_str());
    EXPECT_THROW(save_csv(path, c), std::runtime_error);
    EXPECT_FALSE(std::ifstream(path).good());
  }
}

std::vector<double> sampled(int n, const std::function<double(double)>& f, double period) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = f(i * period);
  return v;
}

TEST(Measurements, KnownSignalsWithinTolerance) {
  const double dt = 1e-5;
  struct Case {
    const char* name;
    std::vector<double> volts;
    double vpp, mean, rms, hz, duty;
  };
  // For a sine on a constant level the squares add: 1.65 squared plus half the squared amplitude
  // is 2.7225 + 0.5, whose root is about 1.795 V.
  const double sine_rms = std::sqrt(1.65 * 1.65 + 0.5);
  const std::vector<Case> cases = {
      {"sine 1 kHz, 1.65 V +- 1 V, 30 periods",
       sampled(
           3072, [](double t) { return 1.65 + std::sin(2 * kPi * 1000 * t); }, dt),
       2.0, 1.65, sine_rms, 1000, 50},
      {"square 500 Hz, 0.5..2.5 V, 30 % high",
       sampled(
           3072, [](double t) { return std::fmod(t * 500 + 0.25, 1.0) < 0.3 ? 2.5 : 0.5; }, dt),
       2.0, 1.1, std::sqrt(0.3 * 6.25 + 0.7 * 0.25), 500, 30},
  };
  for (const auto& c : cases) {
    const auto m = measure(c.volts, dt);
    EXPECT_NEAR(m.vpp_v, c.vpp, 0.01) << c.name;
    // The sine record holds 30.72 periods, and the part period shifts a plain average by about 6
    // mV; 2 % of 2 V allows 40 mV.
    EXPECT_NEAR(m.mean_v, c.mean, 0.02 * c.vpp) << c.name;
    EXPECT_NEAR(m.rms_v, c.rms, 0.01 * c.rms) << c.name;
    ASSERT_TRUE(m.frequency_hz) << c.name;
    EXPECT_NEAR(*m.frequency_hz, c.hz, 0.002 * c.hz) << c.name;
    ASSERT_TRUE(m.duty_percent) << c.name;
    EXPECT_NEAR(*m.duty_percent, c.duty, 1.0) << c.name;
  }
}

TEST(Measurements, LessThanOnePeriodIsNotMeasurable) {
  const double dt = 1e-5;
  // 3072 samples of 10 us span 30.72 ms: a 20 Hz sine shows 0.6 periods.
  const auto slow =
      measure(sampled(
                  3072, [](double t) { return 1.65 + std::sin(2 * kPi * 20 * t); }, dt),
              dt);
  EXPECT_FALSE(slow.frequency_hz);
  EXPECT_FALSE(slow.duty_percent);
  // The part seen includes the crest and runs on below the middle, about 1.66 V in all, so the
  // amplitude is still reported.
  EXPECT_GT(slow.vpp_v, 1.0);
  // Noise of a few codes on a constant level is no signal.
  const auto flat =
      measure(sampled(
                  3072, [](double t) { return 1.0 + 0.002 * std::sin(2 * kPi * 3000 * t); }, dt),
              dt);
  // The ripple is 4 mV from peak to peak, about five codes of 0.8 mV. Counting its crossings would
  // wrongly give 3 kHz.
  EXPECT_FALSE(flat.frequency_hz);
  EXPECT_NEAR(flat.mean_v, 1.0, 1e-3);
  EXPECT_NE(measurements_table({flat}).find("not measurable"), std::string::npos);
}

}  // namespace
}  // namespace g0lab::host

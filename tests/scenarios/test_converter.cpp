// The converter as the instrument runs it: the sampling time each rate band
// gets and what that means for a source's impedance, the supply estimate from
// the factory calibration, and the trigger mode for slow rates.
#include <string>
#include <vector>

#include "sim/adc.hpp"
#include "sim/system_memory.hpp"
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

constexpr std::uint16_t kTop = 4095;

class Converter : public ScopeTest {
 protected:
  // Channel 1 at the top of the scale through `ohms`; channels 2 and 3 at
  // 0 V from stiff sources. Each conversion of channel 1 follows one of the
  // others: the worst case, a full-scale step, every time.
  void channel_one_through(double ohms) {
    set_channel(1, sim::AnalogSource::dc(3.3));
    set_channel(2, sim::AnalogSource::dc(0.0));
    set_channel(3, sim::AnalogSource::dc(0.0));
    board().analog().set_resistance(scope_input(1), ohms);
  }
  std::uint32_t sampling_code() { return sim::Adc::kSmp1.of(peek(reg::kAdcSmpr)); }

  // The first frame of `text`'s settings: its channel 1 samples' largest
  // deviation from the top code, and the smallest.
  struct Deviation {
    int least = 0;
    int most = 0;
  };
  Deviation channel_one_deviation(const std::string& text, std::size_t channels) {
    command(text, 0.002);
    std::size_t first = frames().size();
    EXPECT_TRUE(wait_frames(first + 2, 4.0));
    // The frame under way when the command came may be the old settings' one.
    if (frames()[first].header.period_s !=
        static_cast<double>(sample_period_cycles()) / kTimerClockHz)
      ++first;
    const auto& samples = frames()[first].block.samples;
    Deviation d{kTop, 0};
    for (std::size_t i = 0; i < samples.size(); i += channels) {
      const int off = kTop - samples[i];
      d.least = std::min(d.least, off);
      d.most = std::max(d.most, off);
    }
    return d;
  }
};

// A DC level on channel 1 through 10 kOhm reads within 2 codes at every rate
// up to the top of the band the README names for it: 39.5 cycles or more,
// 200,000 samples a second with three channels, 296,296 with two. A single
// channel follows only itself and reads its DC level at any rate.
TEST_P(Converter, TenKiloOhmsReadCorrectlyUpToTheTopOfTheirBand) {
  struct Case {
    std::string text;
    std::size_t channels;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"a,s,a,0*1000,11100a;", 3, 7},   {"a,s,a,0*61185,11100a;", 3, 7},
      {"a,s,a,0*114285,11100a;", 3, 6}, {"a,s,a,0*150000,11100a;", 3, 5},
      {"a,s,a,0*200000,11100a;", 3, 5}, {"a,s,a,0*296296,11000a;", 2, 5},
      {"a,s,a,0*571428,10000a;", 1, 5}, {"a,s,a,0*1684210,10000a;", 1, 0},
  };
  channel_one_through(10'000);
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Deviation d = channel_one_deviation(c.text, c.channels);
    EXPECT_EQ(sampling_code(), c.code);
    EXPECT_LE(d.most, 2);
    EXPECT_GE(d.least, 0);
  }
  expect_clean_stream();
}

// The README's table, one band up: at 19.5 cycles (from 200,001 samples a
// second with three channels) the largest source impedance read correctly is
// the datasheet's 8.2 kOhm, and 10 kOhm reads 2 codes low; at 12.5 cycles
// 4.7 kOhm reads correctly and 10 kOhm 27 codes low.
TEST_P(Converter, OneBandUpTheReadmesFigureHoldsAndTenKiloOhmsDoNot) {
  struct Case {
    std::string text;
    std::uint32_t code;
    double ohms;
    int least, most;  // channel 1's deviation from the top code
  };
  const std::vector<Case> cases = {
      {"a,s,a,0*200001,11100a;", 4, 8'200, 0, 0},    {"a,s,a,0*200001,11100a;", 4, 10'000, 2, 2},
      {"a,s,a,0*320000,11100a;", 4, 10'000, 2, 2},   {"a,s,a,0*320001,11100a;", 3, 4'700, 0, 0},
      {"a,s,a,0*320001,11100a;", 3, 10'000, 26, 28},
  };
  channel_one_through(0);
  boot(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " through " + std::to_string(c.ohms));
    board().analog().set_resistance(scope_input(1), c.ohms);
    const Deviation d = channel_one_deviation(c.text, 3);
    EXPECT_EQ(sampling_code(), c.code);
    EXPECT_GE(d.least, c.least);
    EXPECT_LE(d.most, c.most);
  }
  expect_clean_stream();
}

// The supply estimate: the internal reference read VREFINT_CAL at 3.0 V in
// the factory, so VDD = 3.0 x VREFINT_CAL / reading, whatever the supply (a
// board at 3.0 V here; at 3.3 V the start-up state shows 3.3). The frames
// keep announcing the 3.3 V full scale.
TEST_P(Converter, SupplyEstimateComesFromTheFactoryCalibration) {
  constexpr double kVdda = 3.0;
  board().analog().set_vdda(kVdda);
  boot(0.01);
  const std::uint16_t reading = sim::AnalogInputs::code_of(sim::AnalogInputs::kVrefint, kVdda);
  const float expected = static_cast<float>(3.0 * sim::CalibrationValues::vrefint_cal() / reading);
  EXPECT_FLOAT_EQ(dev().read<float>("ADC_Settings", field::kVdd), expected);
  EXPECT_NEAR(expected, kVdda, 0.002);
  command("a,s,a,0*10000,10000a;");
  ASSERT_TRUE(wait_frames(1, 1.0));
  EXPECT_EQ(frames().back().header.range_high, 3.3);
}

// Clocked from PCLK / 2 in every mode; rearmed at every trigger (LFTRIG)
// whenever the sample period exceeds 50 us: the voltmeter's 10 ms, the
// scope at 19,993 samples a second and below (20,000 and 19,999 both give
// 3200 ticks), and from start-up, when the first trigger waits for the host.
TEST_P(Converter, ClockFromPclkAndTheLowFrequencyTriggerModeForSlowRates) {
  struct Case {
    const char* text;
    bool lftrig;
  };
  const Case cases[] = {
      {"a,s,a,0*1000,10000a;", true},
      {"a,s,a,0*19000,11100a;", true},
      {"a,s,a,0*20000,11100a;", false},
      {"a,s,r,2048*100000,11100a;", false},
      {"v,r;", true},
      {"o;", true},
      {"a,s,a,0*680851,11100a;", false},
  };
  const auto cfgr2 = [&] { return peek(reg::kAdcCfgr2); };
  set_channel(1, sim::AnalogSource::sine(500, 1.65, 1.0));
  boot(0.01);
  EXPECT_EQ(cfgr2(), sim::Adc::kCkmode.bits(sim::Adc::ClockMode::PclkDiv2) | sim::Adc::kLftrig);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    command(c.text, 0.7);  // after a frame that may be under way
    EXPECT_EQ(sim::Adc::kCkmode.of(cfgr2()), sim::Adc::ClockMode::PclkDiv2);
    EXPECT_EQ((cfgr2() & sim::Adc::kLftrig) != 0, c.lftrig);
  }
  EXPECT_EQ(board().adc1().adc_clock_hz(), kAdcClockHz);
}

G0LAB_DEVICE_SCENARIOS(Converter);

}  // namespace
}  // namespace g0lab::testing

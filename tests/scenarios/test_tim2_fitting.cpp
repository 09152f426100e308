// A chip without TIM2 (the G030's datasheet lists none): its range reads zero
// and ignores writes, or answers every access with a bus error. The start-up
// finds out and goes on without the meter and generator 1; every other
// instrument works as on a chip with the timer.
#include <algorithm>
#include <string>

#include "tests/scenarios/instrument_helpers.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::testing {
namespace {

class Tim2Fitting : public InstrumentTest {
 protected:
  // The whole check on a chip with `fitting` at TIM2's address.
  void instruments_without_tim2(sim::Tim2Fitting fitting) {
    dev().set_tim2(fitting);
    set_inputs(1.0, 2.0, 0.5);
    meter_square(1000, 0.25, 0.001);  // on PA15, where the meter would listen
    boot();
    EXPECT_FALSE(dev().read<bool>("tim2Present"));
    // The probe turned the reserved clock bit back off.
    EXPECT_EQ(peek(sim::board_map::kRcc.at(sim::Rcc::kApbenr1)) & reg::kTim2en, 0u);
    expect_hard_fault_taken(fitting == sim::Tim2Fitting::Faulting ? 1u : 0u);

    // The UI description starts one character time after the request.
    const std::uint64_t asked = send_now(".;");
    dev().run_for(0.001);
    const auto first = first_byte_after(asked);
    ASSERT_TRUE(first);
    EXPECT_LE(*first, asked + kCharCycles + 400);
    ASSERT_TRUE(wait_for(host::Message::Kind::UiDescription, 1, 0.6));

    // The scope: a free-running frame of channel 1 at its DC level (code
    // 1241 for 1.0 V), behind a value report whose meter values are 0. (A
    // frame takes half a second on the line.)
    ASSERT_TRUE(wait_for(host::Message::Kind::SampleBlock, 1, 1.2));
    for (const auto& m : messages()) {
      if (m.kind != host::Message::Kind::SampleBlock) continue;
      const auto [lo, hi] = std::minmax_element(m.samples.begin(), m.samples.end());
      EXPECT_NEAR(*lo, 1241, 2);
      EXPECT_NEAR(*hi, 1241, 2);
    }

    // The meter, even when asked for, and generator 1: nothing there.
    command("m,1;", 0.02);
    command("p,s,1000*50;");
    command("p,1;");
    EXPECT_FALSE(measure_pin("PA15", 0.02).toggles);

    // The voltmeter.
    start_voltmeter(2);
    const auto rs = next_readings(2);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].text, "$$P-auto,1.00,2.00,0.50;");
    EXPECT_EQ(rs[1].report.freq, "0");
    EXPECT_EQ(rs[1].report.pulse, "0");
    for (const Report& r : reports()) {
      EXPECT_EQ(r.freq, "0");
      EXPECT_EQ(r.pulse, "0");
    }

    // Generator 2, at its defaults.
    command("p,2;");
    const auto w = measure_pin("PB9", 0.045);
    ASSERT_TRUE(w.toggles);
    EXPECT_EQ(w.period_cycles, 501u * 640u);
    EXPECT_EQ(w.high_cycles, 250u * 640u);
    EXPECT_TRUE(dev().chip_faults().empty()) << dev().chip_faults().front();
    expect_clean_stream();
  }

  // The target image's HardFault handler ran `times` times (the emulated
  // core counts the exceptions it took; the native build has no HardFault
  // entry of its own).
  void expect_hard_fault_taken([[maybe_unused]] std::uint64_t times) {
#if defined(G0LAB_HAVE_EMULATOR)
    if (!emulated()) return;
    std::uint64_t taken = 0;
    for (const auto& h : static_cast<emu::EmulatedDevice&>(dev()).measurements().handlers) {
      if (h.exception == 3) taken = h.stats.invocations;
    }
    EXPECT_EQ(taken, times);
#endif
  }
};

TEST_P(Tim2Fitting, WithTheRangeReadingZeroEveryOtherInstrumentWorks) {
  instruments_without_tim2(sim::Tim2Fitting::Absent);
}

// The probe's access is answered with a bus error: a HardFault, whose handler
// returns past it (on the emulated core a real exception entry and return).
TEST_P(Tim2Fitting, WithBusErrorsThereEveryOtherInstrumentWorks) {
  instruments_without_tim2(sim::Tim2Fitting::Faulting);
}

// With the timer there, the probe leaves the meter and generator 1 as they
// were, with no HardFault taken.
TEST_P(Tim2Fitting, WithTheTimerThereTheMeterMeasures) {
  meter_square(1000, 0.25, 0.001);
  boot();
  EXPECT_TRUE(dev().read<bool>("tim2Present"));
  expect_hard_fault_taken(0);
  command("m,1;", 0.02);
  EXPECT_EQ(meter_freq(), 1000u);
  EXPECT_EQ(meter_pulse(), 16000u);
}

G0LAB_DEVICE_SCENARIOS(Tim2Fitting);

#if defined(G0LAB_HAVE_EMULATOR)
// The target image's own HardFault handler, called on the emulated core: it
// returns past the probe's access and the probe says no answer; a bus error
// anywhere else ends in its endless loop.
TEST(TargetImage, HardFaultReturnsPastTheProbesAccessOnly) {
  auto device = emu::make_emulated_device(G0LAB_TARGET_ELF);
  device->set_tim2(sim::Tim2Fitting::Faulting);
  device->run_for(0.01);
  ASSERT_TRUE(device->faults().empty()) << device->faults().front();
  emu::Cpu& cpu = *static_cast<emu::EmulatedDevice&>(*device).cpu();
  const auto function = [&](const char* name) { return device->symbol(name)->address | 1u; };
  // A word of RAM for the probe's result, and a stack below the main loop's.
  const std::uint32_t result = device->symbol("ADC_Channel_1")->address;
  const std::uint32_t stack = device->symbol("__initial_sp")->address - 256;
  const std::uint64_t limit = sim::seconds_to_cycles(0.001);
  const std::uint32_t tim2_arr = sim::board_map::kTim2.at(sim::Timer::kArr);
  const std::uint32_t rcc_cr = sim::board_map::kRcc.at(sim::Rcc::kCr);

  EXPECT_EQ(cpu.call(function("g0lab_probe_read32"), {tim2_arr, result}, {}, stack, limit), 0u);
  EXPECT_EQ(cpu.call(function("g0lab_probe_write32"), {tim2_arr, 1}, {}, stack, limit), 0u);
  EXPECT_EQ(cpu.call(function("g0lab_probe_read32"), {rcc_cr, result}, {}, stack, limit), 1u);
  EXPECT_EQ(device->read<std::uint32_t>("ADC_Channel_1"), device->peek(rcc_cr));
  ASSERT_TRUE(device->faults().empty()) << device->faults().front();

  // The meter's handler reads TIM2 outside the probe.
  EXPECT_FALSE(cpu.call(function("TIM2_IRQHandler"), {}, {}, stack, limit));
  ASSERT_FALSE(device->faults().empty());
  EXPECT_NE(device->faults().front().find("HardFault_Loop"), std::string::npos)
      << device->faults().front();
}
#endif

}  // namespace
}  // namespace g0lab::testing

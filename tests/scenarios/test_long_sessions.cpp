// What long and hostile sessions found (the soak, bench/soak.cpp, and the
// fuzzer, tests/fuzz/), each as the shortest session that shows it.
#include <string>
#include <vector>

#include "tests/scenarios/instrument_helpers.hpp"

namespace g0lab::testing {
namespace {

using host::Message;

class LongSessions : public InstrumentTest {
 protected:
  void dc_inputs() {
    board().analog().set(kInputVa, sim::AnalogSource::dc(1.0));
    board().analog().set(kInputVb, sim::AnalogSource::dc(2.0));
    board().analog().set(kInputVc, sim::AnalogSource::dc(3.0));
  }
  std::vector<const Message*> readings_from(std::uint64_t from) {
    std::vector<const Message*> out;
    for (const Message& m : messages()) {
      if (m.kind == Message::Kind::VoltmeterReading && m.first_cycle >= from) out.push_back(&m);
    }
    return out;
  }
};

// The voltmeter started again after the scope has run: its first reading
// comes after its first block of scans (15 at 10.001 ms) and averages them.
// The stop command leaves the transfer-complete interrupt enabled in the
// channel with the interrupt line off; every ring the scope completes then
// leaves the line pending in the interrupt controller, and the next start
// enabled it: a reading of the zeroed block went out at once,
// "0.00,0.00,0.00". Started while a capture fills, then while a frame is
// sent (the start waits for the frame's end).
TEST_P(LongSessions, VoltmeterRestartedAfterTheScopeReadsItsOwnFirstBlock) {
  struct Case {
    double stop_at;
    const char* settings;
    double start_at;
  };
  // 10,000 samples a second: rings of 0.307 s with frames of 0.54 s between
  // them (the second ring fills from 1.26 s); 196,672: rings of 15.6 ms, the
  // first frame from 2.12 to 2.66 s.
  const Case cases[] = {{0.30, "a,s,a,3654*10000,00102c;", 1.40},
                        {2.00, "a,s,a,3654*196672,00102c;", 2.30}};
  dc_inputs();
  dev().send_at(0.01, "v,r;");
  for (const Case& c : cases) {
    dev().send_at(c.stop_at, "o;");
    dev().send_at(c.stop_at + 0.1, c.settings);
    dev().send_at(c.start_at, "v,r;");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::uint64_t started = sim::seconds_to_cycles(c.start_at);
    dev().run_until_cycle(started + sim::seconds_to_cycles(0.9));
    const auto rs = readings_from(started);
    ASSERT_GE(rs.size(), 2u);
    EXPECT_EQ(text_of(*rs[0]), "$$P-auto,1.00,2.00,3.00;");
    EXPECT_GT(sim::cycles_to_seconds(rs[0]->first_cycle - started), 15 * 0.010001);
  }
  expect_clean_stream();
}

// The voltmeter for an hour of simulated time, its sources behind 10 kOhm:
// a reading every 15 scans of 10.001 ms plus the time to send it, each one
// true, on a converter that stays within its rules throughout (it is
// rearmed at every trigger: a scan every 10 ms is far beyond the 100 us it
// may sit idle otherwise).
TEST_P(LongSessions, VoltmeterReadsTrueForAnHour) {
  dc_inputs();
  for (const int input : {kInputVa, kInputVb, kInputVc})
    board().analog().set_resistance(input, 10'000);
  dev().send_at(0.01, "v,r;");
  constexpr double kHour = 3600.0;
  dev().run_for(kHour);
  const auto rs = readings_from(0);
  // 15 x 10.001 ms of scans, then about 10 ms on the line.
  EXPECT_GT(rs.size(), static_cast<std::size_t>(kHour / 0.165));
  EXPECT_LT(rs.size(), static_cast<std::size_t>(kHour / 0.150));
  std::size_t wrong = 0;
  for (const Message* m : rs) wrong += text_of(*m) != "$$P-auto,1.00,2.00,3.00;" ? 1 : 0;
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(sim::cycles_to_seconds(rs.back()->first_cycle), kHour - 1.0);
  expect_clean_stream();
}

G0LAB_DEVICE_SCENARIOS(LongSessions);

}  // namespace
}  // namespace g0lab::testing

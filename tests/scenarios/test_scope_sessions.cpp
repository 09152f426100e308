// Whole sessions of commands at given times while the instruments run: every
// frame the device sends must be whole sequences in conversion order, each
// channel's samples in time order.
#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

// Plays scripted command sessions on the simulated device and, once the run is over, checks the
// frames it sent. A test first sets the inputs, then hands run_session its timed list, and only
// afterwards reads frames(). Two kinds of input make a misplaced sample visible: staircases, which
// also prove time order but must match one known sample period, and square waves in separate
// voltage bands, which prove channel order at whatever rate a session switches to.
class ScopeSessions : public ScopeTest {
 protected:
  struct Timed {
    double at;
    // Not owned: text built at run time must outlive the list, hence the local junk strings in the
    // tests below.
    const char* text;
  };
  // Queues the whole session before simulated time moves. Both the command times and until are
  // absolute seconds, so until must lie past the last command by enough for its effects to show.
  void run_session(const std::vector<Timed>& session, double until) {
    for (const Timed& t : session) dev().send_at(t.at, t.text);
    dev().run_until_cycle(sim::seconds_to_cycles(until));
  }
};

// A three-channel edge capture at 500,000 samples per second with UI
// descriptions requested at the end of frames: the capture after them holds
// only its own samples.
TEST_P(ScopeSessions, EdgeCapturesAroundUiDescriptions) {
  // The staircases step once per sample period, so the rate and channel count here must be those
  // of the settings command at 3.1298 s.
  staircase_inputs(sample_period_for(500000, 3));
  run_session({{0.01, "m,1;"},
               {0.02, "p,q,1000*30;"},
               {0.03, "p,2;"},
               {3.1298, "a,s,r,2790*500000,11101c;"},
               {3.8298, ".;"},
               {5.1482, ".;"}},
              8.0);
  std::size_t checked = 0;
  for (const Frame& f : frames()) {
    // Skips frames captured with other settings, such as those before that command. The exact
    // comparison works because 128 cycles / 64e6 gives the same double as 2e-6.
    if (f.header.channels != std::vector<int>{1, 2, 3} || f.header.period_s != 2e-6) continue;
    expect_staircase_block(f.block.samples, {1, 2, 3});
    ++checked;
  }
  // Keeps the test from passing when the filter above has skipped nearly everything.
  EXPECT_GE(checked, 5u);
  expect_clean_stream();
}

// Realistic sessions at random times while every instrument runs (edge
// captures on three channels, the voltmeter, the meter on generator 2, the
// generators switching, an overlong command): each channel on a square wave
// in a band of codes of its own, so every frame shows its conversion order.
class MixedSessions : public ScopeSessions {
 protected:
  void bands() {
    set_channel(1, sim::AnalogSource::square(1000, 0.5, 1.0));
    set_channel(2, sim::AnalogSource::square(700, 2.0, 2.5));
    set_channel(3, sim::AnalogSource::square(300, 3.0, 3.2));
    board().pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
  }
  static bool in_band(int channel, std::uint16_t code) {
    const double lo[] = {0, 0.5, 2.0, 3.0}, hi[] = {0, 1.0, 2.5, 3.2};
    return code + 3 >= code_of(lo[channel]) && code <= code_of(hi[channel]) + 3;
  }
  void expect_frames_in_conversion_order() {
    for (std::size_t n = 0; n < frames().size(); ++n) {
      const Frame& f = frames()[n];
      const std::size_t k = f.header.channels.size();
      std::size_t misplaced = 0;
      for (std::size_t i = 0; i < f.block.samples.size(); ++i) {
        if (!in_band(f.header.channels[i % k], f.block.samples[i])) ++misplaced;
      }
      EXPECT_EQ(misplaced, 0u) << "frame " << n << " at "
                               << sim::cycles_to_seconds(f.header.first_cycle) << " s";
    }
  }
  static std::string overlong() { return std::string(70, 'x') + ";"; }
  // Every mixed session starts alike: the meter on generator 2 at 1 kHz,
  // then a three-channel edge capture; `rest` follows.
  void run_mixed_session(const std::vector<Timed>& rest, double until) {
    std::vector<Timed> session{{0.010000, "m,1;"},
                               {0.020000, "p,q,1000*30;"},
                               {0.030000, "p,2;"},
                               {0.040000, "a,s,r,930*100000,11100a;"}};
    session.insert(session.end(), rest.begin(), rest.end());
    run_session(session, until);
  }
};

TEST_P(MixedSessions, EveryFrameInConversionOrder) {
  bands();
  const std::string junk = overlong();
  run_mixed_session({{0.300000, "p,q,5000*74;"},
                     {0.724565, ".;"},
                     {0.792185, "v,a,15;"},
                     {0.913248, "p,s,10000*38;"},
                     {0.969897, "p,3;"},
                     {0.986680, "a,s,a,2790*50000,01001c;"},
                     {1.108481, "a,s,f,3850*500000,01102a;"},
                     {1.220400, "a,s,a,2790*10000,10101a;"},
                     {1.259621, "a,t;"},
                     {1.669167, "a,t;"},
                     {1.895260, "p,s,100*84;"},
                     {2.303975, "a,s,f,2790*50000,11111c;"},
                     {2.325558, "a,t;"},
                     {2.471589, "p,q,2000*67;"},
                     {2.484905, "v,a,64;"},
                     {2.704296, "m,0;"},
                     {2.731225, "a,s,r,2790*10000,11101b;"},
                     {2.774157, "p,0;"},
                     {3.097069, "p,3;"},
                     {3.136420, "m,1;"},
                     {3.579362, ".;"},
                     {3.993636, "v,r;"},
                     {4.052764, "p,q,1000*13;"},
                     {4.489949, "p,2;"},
                     {4.523243, "m,0;"},
                     {4.666810, "o;"},
                     {4.739654, "p,q,5000*89;"},
                     {4.985056, "p,q,2000*93;"},
                     {5.286098, junk.c_str()},
                     {5.306098, ".;"}},
                    6.806098);
  expect_frames_in_conversion_order();
  expect_clean_stream();
}

TEST_P(MixedSessions, EveryFrameInConversionOrderWithTheVoltmeterStartedDuringFrames) {
  bands();
  const std::string junk = overlong();
  run_mixed_session({{0.300000, ".;"},
                     {0.353141, "p,q,2000*99;"},
                     {0.763046, "p,1;"},
                     {1.199491, "v,a,1024;"},
                     {1.619988, ".;"},
                     {1.654416, "a,s,f,3850*50000,00102c;"},
                     {1.999037, "o;"},
                     {2.078495, "a,s,a,3850*10000,10002b;"},
                     {2.164445, "p,2;"},
                     {2.178882, "a,s,f,3850*1000000,11102b;"},
                     {2.247752, "p,3;"},
                     {2.597669, "a,s,r,2790*10000,01101c;"},
                     {3.042144, "o;"},
                     {3.382971, "p,0;"},
                     {3.403898, "p,q,2000*25;"},
                     {3.500278, "p,3;"},
                     {3.633092, "v,a,64;"},
                     {3.716054, "v,a,1024;"},
                     {4.035969, "p,q,2000*72;"},
                     {4.050097, "v,a,1024;"},
                     {4.192772, "a,s,r,930*500000,11110c;"},
                     {4.296563, "a,s,f,2790*1000000,11101c;"},
                     {4.353777, "p,q,500*6;"},
                     {4.698756, "p,3;"},
                     {4.999103, junk.c_str()},
                     {5.019103, ".;"}},
                    6.519103);
  expect_frames_in_conversion_order();
  expect_clean_stream();
}

// Instantiation goes by fixture name, so the derived fixture needs its own line besides the one
// for ScopeSessions.
G0LAB_DEVICE_SCENARIOS(MixedSessions);

G0LAB_DEVICE_SCENARIOS(ScopeSessions);

}  // namespace
}  // namespace g0lab::testing

// The same scripted session on the native and the emulated device must put
// the same bytes on the line. The signals are chosen so that the bytes do not
// depend on how long the CPU computes (which differs between the two builds):
// DC levels, and a square wave whose period is a whole number of sample
// periods, so every edge of a frame falls on the same side of the same sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/frame_decoder.hpp"
#include "native/native_device.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/device.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace g0lab::testing {
namespace {

using sim::AnalogSource;
using sim::DigitalSource;

struct Step {
  double at;                              // simulated seconds
  std::function<void(sim::Device&)> act;  // a command or a change of signal
};

std::vector<Step> session() {
  const auto send = [](std::string text) { return [text](sim::Device& d) { d.send(text); }; };
  return {
      {0.0,
       [](sim::Device& d) {
         d.board().analog().set(sim::wiring::analog_input(1), AnalogSource::square(100, 0.5, 2.5));
         d.board().analog().set(sim::wiring::analog_input(2), AnalogSource::dc(1.0));
         d.board().analog().set(sim::wiring::analog_input(3), AnalogSource::dc(2.0));
         d.board().pins().set_meter_input(DigitalSource::square(1000, 0.25));
       }},
      {0.01, send("m,1;")},
      // Single-shot edge captures, each re-armed after the previous frame is
      // out: a command that restarts the chain while a frame is being sent
      // would change the rest of that frame, at a moment that depends on the
      // CPU's speed.
      {0.05, send("a,s,r,2048*20000,11110a;")},
      {0.80, send("a,t;")},
      {0.90, send(".;")},  // in the middle of a frame: sent after it
      {1.90, send("a,t;")},
      {2.60,
       [](sim::Device& d) {
         d.board().analog().set(sim::wiring::analog_input(1), AnalogSource::dc(1.5));
       }},
      {2.65, send("v,r;")},
      {3.10, send("v,a,4;")},
      {std::getenv("OT") ? std::atof(std::getenv("OT")) : 3.50, send("o;")},
      {3.55, send("p,q,5000*30;")},
      {3.60, send("p,2;")},
  };
}

std::vector<host::Message> run_session(sim::Device& dev, double end) {
  for (const Step& s : session()) {
    dev.run_until_cycle(sim::seconds_to_cycles(s.at));
    s.act(dev);
  }
  dev.run_until_cycle(sim::seconds_to_cycles(end));
  host::FrameDecoder decoder;
  decoder.feed(dev.received_bytes());
  decoder.finish();
  return decoder.take();
}

TEST(Differential, NativeAndEmulatedSendTheSameBytes) {
#if !defined(G0LAB_HAVE_EMULATOR)
  FAIL() << "this build has no emulator (libunicorn-dev missing at configure time)";
#else
  constexpr double kEnd = 3.8;
  auto native = native::make_native_device();
  auto emulated = emu::make_emulated_device(G0LAB_TARGET_ELF);
  const auto a = run_session(*native, kEnd);
  const auto b = run_session(*emulated, kEnd);
  ASSERT_TRUE(native->faults().empty()) << native->faults().front();
  ASSERT_TRUE(emulated->faults().empty()) << emulated->faults().front();

  // The session must have exercised what it is meant to.
  std::size_t frames = 0, readings = 0, uis = 0;
  for (const auto& m : a) {
    frames += m.kind == host::Message::Kind::SampleBlock;
    readings += m.kind == host::Message::Kind::VoltmeterReading;
    uis += m.kind == host::Message::Kind::UiDescription;
    ASSERT_NE(m.kind, host::Message::Kind::Error) << host::to_text(m);
  }
  EXPECT_GE(frames, 3u);
  EXPECT_GE(readings, 3u);
  EXPECT_EQ(uis, 1u);

  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!host::same_content(a[i], b[i]) && a[i].kind == host::Message::Kind::SampleBlock) {
      for (std::size_t k = 0; k < a[i].samples.size(); ++k) {
        if (a[i].samples[k] != b[i].samples[k]) {
          std::size_t last = k, count = 0;
          for (std::size_t j = k; j < a[i].samples.size(); ++j)
            if (a[i].samples[j] != b[i].samples[j]) {
              last = j;
              ++count;
            }
          ADD_FAILURE() << "sample " << k << " (channel " << a[i].channels[k % a[i].channels.size()]
                        << "): native " << a[i].samples[k] << ", emulated " << b[i].samples[k]
                        << "; " << count << " differ, up to " << last;
          break;
        }
      }
    }
    ASSERT_TRUE(host::same_content(a[i], b[i]))
        << "first difference at message " << i << ":\n  native:   " << host::to_text(a[i])
        << "\n  emulated: " << host::to_text(b[i]);
  }
  EXPECT_EQ(a.size(), b.size()) << "one device sent more messages";
  EXPECT_EQ(native->received_bytes(), emulated->received_bytes());
#endif
}

}  // namespace
}  // namespace g0lab::testing

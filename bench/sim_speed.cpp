// Simulated seconds per wall-clock second for typical sessions.
//
//   g0lab-bench --scenario NAME [--seconds S] [--emulate PATH/TO/g0lab.elf] [--memory]
//
// Scenarios: ui (the UI description, requested again and again), scope-free
// (free-running at the start-up settings), scope-edge (three channels at
// 100,000 samples per second, normal rising-edge trigger on a 1 kHz sine),
// voltmeter (start-up averaging count), meter (a 10 kHz input, one interrupt
// per edge), generator2 (generator 2 at 16 MHz, its output on). Each run
// prints one line; nothing is asserted.
//
// --memory also prints the process's resident memory after the first
// simulated minute and at the end of the run (a long run should stay flat).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_device.hpp"
#include "bench/resident_memory.hpp"
#include "host/lib/frame_decoder.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/device.hpp"

using g0lab::sim::AnalogSource;
using g0lab::sim::Device;
using g0lab::sim::DigitalSource;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: g0lab-bench --scenario ui|scope-free|scope-edge|voltmeter|meter|generator2 "
               "[--seconds S] [--emulate ELF] [--memory]\n");
  return 2;
}

std::size_t count_frames(const std::string& bytes) {
  g0lab::host::FrameDecoder decoder;
  decoder.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::size_t frames = 0;
  for (const auto& m : decoder.take()) {
    if (m.kind == g0lab::host::Message::Kind::EndMarker) ++frames;
  }
  return frames;
}

// Frames as the line delivers them, for a long run that keeps only the
// line's latest bytes.
class FrameCounter {
 public:
  void byte(const g0lab::sim::LineByte& b) {
    decoder_.feed(b.value, b.cycle);
    for (const auto& m : decoder_.take()) {
      if (m.kind == g0lab::host::Message::Kind::EndMarker) ++frames_;
    }
  }
  std::size_t frames() const { return frames_; }

 private:
  g0lab::host::FrameDecoder decoder_;
  std::size_t frames_ = 0;
};

struct Options {
  std::string scenario, elf;
  double seconds = 5.0;
  bool memory = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc)
      o.scenario = argv[++i];
    else if (a == "--seconds" && i + 1 < argc)
      o.seconds = std::stod(argv[++i]);
    else if (a == "--emulate" && i + 1 < argc)
      o.elf = argv[++i];
    else if (a == "--memory")
      o.memory = true;
    else
      return false;
  }
  return !o.scenario.empty();
}

// What the line delivers. It keeps its latest bytes only. A run that
// measures memory counts the frames as they arrive; a speed run keeps the
// bytes' values, room for all of them made at the start (growing a buffer of
// every byte with its time cost page faults the simulation would be charged
// for), and decodes them at the end.
struct LineWatch {
  FrameCounter live_frames;
  std::string sent;

  void attach(g0lab::sim::Board& board, const Options& o) {
    constexpr std::size_t kLineHistoryBytes = 1 << 16;
    constexpr double kMostBytesPerSecond = 11520 * 1.01;
    board.host().set_history_limit(kLineHistoryBytes);
    if (o.memory) {
      board.add_receive_listener([this](const g0lab::sim::LineByte& b) { live_frames.byte(b); });
    } else {
      sent.reserve(static_cast<std::size_t>((o.seconds + 1) * kMostBytesPerSecond));
      board.add_receive_listener(
          [this](const g0lab::sim::LineByte& b) { sent.push_back(static_cast<char>(b.value)); });
    }
  }
  std::size_t frames(const Options& o) const {
    return o.memory ? live_frames.frames() : count_frames(sent);
  }
};

// The scenario's signals and commands; false for an unknown scenario.
bool start_scenario(Device& dev, const Options& o) {
  auto& board = dev.board();
  if (o.scenario == "ui") {
    for (double t = 0.02; t < o.seconds; t += 0.3) dev.send_at(t, ".;");
  } else if (o.scenario == "scope-free") {
    dev.send("a;");
  } else if (o.scenario == "scope-edge") {
    board.analog().set(g0lab::sim::wiring::analog_input(1), AnalogSource::sine(1000, 1.65, 1.0));
    board.analog().set(g0lab::sim::wiring::analog_input(2), AnalogSource::sine(1000, 1.65, 0.5));
    board.analog().set(g0lab::sim::wiring::analog_input(3), AnalogSource::triangle(500, 0.2, 3.0));
    dev.send("a,s,r,2048*100000,11100a;");
  } else if (o.scenario == "voltmeter") {
    dev.send("v,r;");
  } else if (o.scenario == "meter") {
    board.pins().set_meter_input(DigitalSource::square(10000, 0.5));
    dev.send("m,1;");
  } else if (o.scenario == "generator2") {
    dev.send_at(0.02, "p,q,16000000*50;");
    dev.send_at(0.03, "p,2;");
  } else {
    return false;
  }
  return true;
}

// With --memory: the first simulated minute, then the rest.
constexpr double kSettledAfter = 60.0;

struct Timing {
  double simulated = 0, wall = 0;
  double settled_bytes = 0;  // resident memory after kSettledAfter (with --memory)
};

Timing timed_run(Device& dev, const Options& o) {
  Timing t;
  const double start_sim = dev.now();
  const auto start = std::chrono::steady_clock::now();
  if (o.memory && o.seconds > kSettledAfter) {
    dev.run_for(kSettledAfter);
    t.settled_bytes = g0lab::bench::resident_bytes();
    dev.run_for(o.seconds - kSettledAfter);
  } else {
    dev.run_for(o.seconds);
  }
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.simulated = dev.now() - start_sim;
  return t;
}

void print_results(Device& dev, const Options& o, const Timing& t, const LineWatch& line) {
  std::printf("%s (%s): %.2f simulated s in %.3f wall s: %.1f x real time\n", o.scenario.c_str(),
              std::string(dev.kind()).c_str(), t.simulated, t.wall, t.simulated / t.wall);
  if (o.memory) {
    const double end_bytes = g0lab::bench::resident_bytes();
    std::printf(
        "  resident memory: %.1f MB after %.0f simulated s, %.1f MB at the end (%+.1f %%)\n",
        t.settled_bytes / 1e6, kSettledAfter, end_bytes / 1e6,
        t.settled_bytes > 0 ? 100.0 * (end_bytes - t.settled_bytes) / t.settled_bytes : 0.0);
  }
  if (o.scenario.rfind("scope", 0) == 0) {
    const std::size_t frames = line.frames(o);
    const double frame_bytes = o.scenario == "scope-edge" ? 6185.0 : 6176.0;
    std::printf(
        "  frames: %zu in %.2f s = %.3f per simulated second; the line's limit is %.3f "
        "(11520 bytes/s / %.0f bytes per frame)\n",
        frames, dev.now(), static_cast<double>(frames) / dev.now(), 11520.0 / frame_bytes,
        frame_bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage();
  const std::unique_ptr<Device> dev = g0lab::bench::make_device(o.elf, "g0lab-bench");
  if (!dev) return 2;
  LineWatch line;
  line.attach(dev->board(), o);
  dev->run_for(0.01);  // start-up
  if (!start_scenario(*dev, o)) return usage();
  const Timing t = timed_run(*dev, o);
  print_results(*dev, o, t, line);
  if (!dev->faults().empty()) {
    std::printf("  fault: %s\n", dev->faults().front().c_str());
    return 1;
  }
  return 0;
}

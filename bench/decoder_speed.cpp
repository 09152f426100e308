// The host's frame decoder against the line's rate: how many bytes a second
// it turns into messages, as a multiple of what the line can carry (115,200
// baud, ten bits a character: 11,520 bytes a second). The goal is at least
// 100 times the line rate, so that decoding never holds a program up.
//
//   g0lab-decoder-bench [--seconds S]
//
// The stream is what the native device sends in a mixed session: the UI
// description, three-channel edge captures of 1 kHz signals with their value
// reports, the voltmeter's readings and the meter's values. It is fed in
// pieces of the sizes a serial read hands out (a USB adapter's 64-byte
// packets, a 4 KiB buffer), each followed by take(), as the tools do; once
// for the decoder alone and once with the captures assembled too. Then
// streams no device should send (bytes that start no message, "$$Q" without
// its zero, values of ever new names), in 4 KiB pieces: their rate, and the
// most the decoder held meanwhile. Nothing is asserted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/frame_decoder.hpp"
#include "native/native_device.hpp"
#include "sim/analog.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/device.hpp"
#include "sim/pins.hpp"

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// The device's bytes in a session of about 12 simulated seconds.
std::vector<std::uint8_t> record_session() {
  using g0lab::sim::AnalogSource;
  auto dev = g0lab::native::make_native_device();
  auto& board = dev->board();
  for (int ch = 1; ch <= 3; ++ch)
    board.analog().set(g0lab::sim::wiring::analog_input(ch),
                       AnalogSource::sine(1000, 1.65, 0.4 * ch));
  board.pins().set_meter_input(g0lab::sim::DigitalSource::square(10000, 0.3));
  std::vector<std::uint8_t> bytes;
  board.add_receive_listener([&bytes](const g0lab::sim::LineByte& b) { bytes.push_back(b.value); });
  dev->run_for(0.01);
  dev->send_at(0.02, ".;");
  dev->send_at(0.4, "a,s,r,2048*100000,11100a;");
  dev->send_at(8.0, "m,1;");
  dev->send_at(8.01, "v,a,4;");
  dev->send_at(8.02, "v,r;");
  dev->run_for(12);
  return bytes;
}

struct Result {
  double bytes_per_second = 0;
  std::uint64_t messages = 0;
  std::uint64_t frames = 0;
  std::size_t most_held = 0;  // the decoder's memory_held() at its largest
};

std::vector<std::uint8_t> repeated(const std::string& unit, std::size_t bytes) {
  std::vector<std::uint8_t> s;
  while (s.size() < bytes) s.insert(s.end(), unit.begin(), unit.end());
  return s;
}

std::vector<std::uint8_t> new_names(std::size_t bytes) {
  std::vector<std::uint8_t> s;
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string v = "$$Vvalue" + std::to_string(i) + ":1;";
    s.insert(s.end(), v.begin(), v.end());
  }
  return s;
}

Result run(const std::vector<std::uint8_t>& stream, std::size_t piece, bool assemble,
           double seconds) {
  Result r;
  std::uint64_t fed = 0;
  const auto start = std::chrono::steady_clock::now();
  double wall = 0;
  g0lab::host::FrameDecoder decoder;
  g0lab::host::CaptureAssembler assembler;
  while (wall < seconds) {
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      decoder.feed(stream.data() + at, std::min(piece, stream.size() - at));
      r.most_held = std::max(r.most_held, decoder.memory_held());
      for (const auto& m : decoder.take()) {
        ++r.messages;
        if (assemble && assembler.add(m)) ++r.frames;
      }
    }
    fed += stream.size();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  r.bytes_per_second = static_cast<double>(fed) / wall;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: g0lab-decoder-bench [--seconds S]\n");
      return 2;
    }
  }
  const auto stream = record_session();
  std::printf("decoder: a session of %zu bytes from the native device, fed for %.1f s each\n",
              stream.size(), seconds);
  for (bool assemble : {false, true}) {
    for (std::size_t piece : {std::size_t{64}, std::size_t{4096}}) {
      const Result r = run(stream, piece, assemble, seconds);
      std::printf(
          "  %-22s in %4zu-byte pieces: %7.1f MB/s = %6.0f x the line rate (%llu messages, "
          "%llu frames)\n",
          assemble ? "decoder and captures" : "decoder", piece, r.bytes_per_second / 1e6,
          r.bytes_per_second / kLineBytesPerSecond, static_cast<unsigned long long>(r.messages),
          static_cast<unsigned long long>(r.frames));
    }
  }
  struct Hostile {
    const char* name;
    std::vector<std::uint8_t> stream;
  };
  const Hostile hostile[] = {
      {"bytes that start no message", std::vector<std::uint8_t>(16'000'000, 'A')},
      {"\"$$Q\" without its zero", repeated("$$Q", 3'000'000)},
      {"values of ever new names", new_names(4'000'000)},
  };
  std::printf("decoder: streams no device should send, in 4096-byte pieces, for %.1f s each\n",
              seconds);
  for (const auto& h : hostile) {
    const Result r = run(h.stream, 4096, false, seconds);
    std::printf("  %-28s %8.1f MB/s = %7.0f x the line rate, at most %zu bytes held\n", h.name,
                r.bytes_per_second / 1e6, r.bytes_per_second / kLineBytesPerSecond, r.most_held);
  }
  return 0;
}

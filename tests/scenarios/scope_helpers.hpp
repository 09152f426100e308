// What the oscilloscope scenarios share: the scope channels' inputs, the
// device's messages grouped into frames, and a check that a block of samples
// is the input signal sampled at equal steps in time order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "firmware/instrument_limits.hpp"
#include "host/lib/frame_decoder.hpp"
#include "sim/analog.hpp"
#include "sim/bench_wiring.hpp"
#include "tests/scenarios/device_fixture.hpp"
#include "tests/scenarios/firmware_records.hpp"

namespace g0lab::testing {

// ADC input of scope channel 1, 2, 3.
inline int scope_input(int channel) { return sim::wiring::analog_input(channel); }
inline std::uint32_t chselr_bit(int channel) { return 1u << scope_input(channel); }

inline std::uint16_t code_of(double volts) {
  const long c = std::lround(volts / kFullScaleVolts * 4095.0);
  return static_cast<std::uint16_t>(std::clamp(c, 0L, 4095L));
}

// The 8 bytes of a double, least significant first.
inline std::array<std::uint8_t, 8> double_bytes(double value) {
  std::array<std::uint8_t, 8> b{};
  std::memcpy(b.data(), &value, 8);
  return b;
}

// One scope capture as the host sees it.
struct Frame {
  host::Message header;
  host::Message block;
  std::vector<host::Message> before;  // messages since the previous frame ended
};

using Kind = host::Message::Kind;

// Result of fitting a block of samples of one channel to its input signal.
struct Fit {
  std::uint64_t first_cycle = 0;  // instant of the first sample
  int max_error = std::numeric_limits<int>::max();
  std::size_t worst = 0;  // index of the sample with the largest error
};

// The sample clock's period for a settings command's rate, as the firmware
// derives it (the rate limited to what the enabled channels allow).
inline std::uint64_t sample_period_for(std::uint32_t rate, std::uint32_t channels) {
  const std::uint32_t r = rate > MaxSampleRate(channels) ? MaxSampleRate(channels) : rate;
  return TicksPerUpdate(DivisionFor(r));
}

// The staircase inputs: channel c (1..3) steps once per sample period, its
// code 4 x (step mod 1023) + c - 1. A sample's code tells its channel and its
// place in time. 1023 steps, not 1024: a sample from one ring lap (3072
// samples) away must not look like its neighbour.
inline constexpr std::uint32_t kStairSteps = 1023;
inline int stair_channel(std::uint16_t code) { return code % 4 + 1; }
inline std::uint32_t stair_step(std::uint16_t code) { return code / 4u; }
inline std::uint16_t stair_code(int channel, std::uint32_t step) {
  return static_cast<std::uint16_t>(4u * (step % kStairSteps) +
                                    static_cast<std::uint32_t>(channel - 1));
}

class ScopeTest : public DeviceTest {
 protected:
  void set_channel(int channel, const sim::AnalogSource& source) {
    board().analog().set(scope_input(channel), source);
  }

  // Groups the messages that arrived since the last call into frames.
  void update() {
    const auto& all = messages();
    for (; grouped_ < all.size(); ++grouped_) {
      const host::Message& m = all[grouped_];
      switch (m.kind) {
        case Kind::ChannelHeader:
          current_ = Frame{};
          current_.header = m;
          current_.before = std::move(loose_);
          loose_.clear();
          in_frame_ = true;
          ++headers_;
          break;
        case Kind::SampleBlock: current_.block = m; break;
        case Kind::EndMarker:
          if (in_frame_) frames_.push_back(std::move(current_));
          in_frame_ = false;
          break;
        default: loose_.push_back(m); break;
      }
    }
  }
  const std::vector<Frame>& frames() {
    update();
    return frames_;
  }
  // Messages after the last complete frame.
  const std::vector<host::Message>& loose() {
    update();
    return loose_;
  }
  std::size_t headers() {
    update();
    return headers_;
  }
  bool wait_frames(std::size_t count, double timeout) {
    return dev().run_until([&] { return frames().size() >= count; }, timeout);
  }
  // Runs until a header beyond the first `count` has arrived: the capture it
  // starts is complete and the ring stays as it is while the frame is sent.
  bool wait_header(std::size_t count, double timeout) {
    return dev().run_until([&] { return headers() > count; }, timeout);
  }
  // ---- firmware state
  std::uint8_t settings_u8(std::uint32_t offset) {
    return dev().read<std::uint8_t>("ADC_Settings", offset);
  }
  std::uint16_t level() {
    return dev().read<std::uint16_t>("ADC_Settings", field::kTriggerPosition);
  }
  std::uint8_t channel_count() { return settings_u8(field::kChCnt); }
  std::uint32_t pretrigger() { return dev().read<std::uint32_t>("PRETIGGER_SAMPLES_CNT"); }
  std::uint32_t end_index() { return dev().read<std::uint32_t>("pretrigger_endIndex"); }
  std::vector<std::uint16_t> ring() {
    std::vector<std::uint16_t> r(kRingSamples);
    dev().read_memory(dev().symbol("ADC_Channel_1")->address, r.data(), kRingSamples * 2);
    return r;
  }
  std::string sync_field() {
    const int n = dev().read<std::int32_t>("sync_cnt");
    std::string s(static_cast<std::size_t>(std::clamp(n, 0, 70)), '\0');
    dev().read_memory(dev().symbol("_sync_field")->address, s.data(), s.size());
    return s;
  }
  // The stored channel header, decoded.
  host::Message stored_header() {
    host::FrameDecoder d;
    d.feed(sync_field());
    for (host::Message& m : d.take()) {
      if (m.kind == Kind::ChannelHeader) return m;
    }
    return {};
  }
  std::uint32_t sample_period_cycles() {
    return (tim(reg::kTim1, reg::kPsc) + 1) * (tim(reg::kTim1, reg::kArr) + 1);
  }

  void staircase_inputs(std::uint64_t period_cycles) {
    for (int c = 1; c <= 3; ++c) {
      set_channel(c, sim::AnalogSource::staircase(period_cycles, kStairSteps,
                                                  static_cast<std::uint32_t>(c - 1), 4));
    }
  }
  // A block of staircase samples is whole sequences of `channels` in
  // conversion order, each channel's samples one period apart in time order.
  // Returns false (with a failure) at the first sample out of place.
  bool expect_staircase_block(const std::vector<std::uint16_t>& block,
                              const std::vector<int>& channels) {
    const std::size_t k = channels.size();
    for (std::size_t i = 0; i < block.size(); ++i) {
      const int want = channels[i % k];
      if (stair_channel(block[i]) != want) {
        ADD_FAILURE() << "sample " << i << " is of channel " << stair_channel(block[i]) << ", not "
                      << want;
        return false;
      }
      if (i >= k) {
        const std::uint32_t step = stair_step(block[i]), before = stair_step(block[i - k]);
        if (step != (before + 1) % kStairSteps) {
          ADD_FAILURE() << "sample " << i << " (channel " << want << ") is step " << step
                        << ", the one before it step " << before << ": not one period later";
          return false;
        }
      }
    }
    return true;
  }

  // Expected code of `input` at `cycle`, noise-free.
  std::uint16_t expected_code(int input, std::uint64_t cycle) {
    return code_of(board().analog().voltage(input, cycle));
  }

  // Finds the instant of the first of `samples` (one per `period` cycles, all
  // of scope channel `channel`) that matches the input signal best, searching
  // first instants in [lo, hi]; reports the largest deviation in codes. Only
  // the first `count` samples are compared (all by default).
  Fit fit(const std::vector<std::uint16_t>& samples, int channel, std::uint64_t period,
          std::uint64_t lo, std::uint64_t hi, std::size_t count = SIZE_MAX) {
    const int input = scope_input(channel);
    count = std::min(count, samples.size());
    auto cost = [&](std::uint64_t t0, std::size_t stride) {
      long sum = 0;
      for (std::size_t i = 0; i < count; i += stride) {
        sum += std::abs(int(samples[i]) - int(expected_code(input, t0 + i * period)));
      }
      return sum;
    };
    std::uint64_t best = lo;
    long best_cost = std::numeric_limits<long>::max();
    const std::uint64_t step = std::max<std::uint64_t>(1, std::min<std::uint64_t>(64, period / 8));
    for (std::uint64_t t = lo; t <= hi; t += step) {
      const long c = cost(t, 16);
      if (c < best_cost) best_cost = c, best = t;
    }
    const std::uint64_t from = best > step ? best - step : 0;
    best_cost = std::numeric_limits<long>::max();
    for (std::uint64_t t = from; t <= best + step; ++t) {
      const long c = cost(t, 1);
      if (c < best_cost) best_cost = c, best = t;
    }
    Fit f;
    f.first_cycle = best;
    f.max_error = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int e = std::abs(int(samples[i]) - int(expected_code(input, best + i * period)));
      if (e > f.max_error) f.max_error = e, f.worst = i;
    }
    return f;
  }

  // The window of first-sample instants of a capture of `per_channel`
  // sequences whose completion was followed by the device's first byte at
  // `first_byte_cycle` (that byte's stop bit): the last sequence came at most
  // one character time and some processing before it.
  static std::pair<std::uint64_t, std::uint64_t> capture_window(std::uint64_t first_byte_cycle,
                                                                std::size_t per_channel,
                                                                std::uint64_t period) {
    const std::uint64_t slack = 4 * period + 200'000;  // processing, emulated printf
    const std::uint64_t last = first_byte_cycle - kCharCycles;
    const std::uint64_t span = (per_channel - 1) * period;
    return {last - span - slack, last - span + period};
  }
  // First byte of the messages that completed capture `f` started with.
  static std::uint64_t first_byte_of(const Frame& f) {
    return f.before.empty() ? f.header.first_cycle : f.before.front().first_cycle;
  }

 private:
  std::size_t grouped_ = 0;  // messages() already sorted into frames
  std::vector<host::Message> loose_;
  std::vector<Frame> frames_;
  Frame current_;
  bool in_frame_ = false;
  std::size_t headers_ = 0;
};

}  // namespace g0lab::testing

// One simulated hour of a realistic mixed session, checked as it runs.
//
//   g0lab-soak [--seconds S] [--seed N] [--emulate PATH/TO/g0lab.elf] [--trace]
//
// --trace prints every command with the time it was sent (a failed check
// can then be replayed with g0lab-sim --send).
// A host paced as a program would pace it (it waits for each answer and
// leaves each command time to run) drives every instrument: settings
// commands across every mode and every sampling-time band up to each channel
// count's top rate, single-shot re-arms, the voltmeter started, stopped and
// given other counts, the meter and both generators switched, UI description
// requests in the middle of frames. Three signals lie in voltage bands of
// their own (so every sample shows its channel) and generator 2 is wired to
// the meter input. Checked throughout:
//  - every byte on the line belongs to a message that decodes whole;
//  - every frame's header announces the settings in force when its capture
//    began (the channels, and the period the firmware derives from the rate
//    the host asked for), and its samples lie in their channels' bands;
//  - no capture the firmware's rules say must be sent is missing: in a
//    continuous mode the line never falls silent for longer than a ring of
//    samples (plus, with a trigger, two periods of the watched signal); a
//    single-shot arm is answered by one frame, and no frame comes unarmed;
//    while the voltmeter runs, no frame comes and its readings keep coming;
//  - every voltmeter reading lies in its channels' bands; with the meter on
//    generator 2, every frequency it reports once settled is generator 2's;
//  - every UI description is whole and answers its request within the
//    bound (20 ms, or right after the message in progress).
// At the end it prints how many messages of each kind it checked, and the
// process's memory every simulated ten minutes. Exit status 1 if any check
// failed. Nothing here is timed against the wall clock but the speed shown.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_device.hpp"
#include "bench/resident_memory.hpp"
#include "firmware/instrument_limits.hpp"
#include "host/lib/frame_decoder.hpp"
#include "sim/device.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace {

namespace sim = g0lab::sim;
using g0lab::host::Message;
using Kind = g0lab::host::Message::Kind;

constexpr std::uint64_t kMs = 64'000;
constexpr std::uint64_t kDeviceChar = 5560;  // one character on the device's line (BRR 556)
constexpr double kBound = 0.020;             // the answer bound

// ---------------------------------------------------------------- the bench
// ADC inputs of scope channels 1, 2, 3, their signals and frequencies.
constexpr int kInputs[3] = {17, 11, 0};
constexpr double kSignalHz[3] = {1000, 700, 300};
constexpr double kBandLow[3] = {0.5, 1.5, 2.8}, kBandHigh[3] = {1.0, 2.4, 3.2};

void wire(sim::Board& board) {
  board.analog().set(kInputs[0],
                     sim::AnalogSource::square(kSignalHz[0], kBandLow[0], kBandHigh[0]));
  board.analog().set(kInputs[1],
                     sim::AnalogSource::triangle(kSignalHz[1], kBandLow[1], kBandHigh[1]));
  board.analog().set(kInputs[2], sim::AnalogSource::sine(kSignalHz[2], 3.0, 0.2));
  board.pins().set_meter_input(sim::DigitalSource::jumper("PB9"));
}

int code_of(double volts) {
  return std::clamp(static_cast<int>(std::lround(volts / 3.3 * 4095.0)), 0, 4095);
}

// ---------------------------------------------------------------- settings
struct Settings {
  char trigger = 'a';  // 'a' automatic, 'r' rising, 'f' falling
  bool single = false;
  std::array<bool, 3> on{true, false, false};
  std::uint32_t rate = 0;  // 0: the start-up sample clock
  int watch = 0;           // watched channel, 0..2
  char pretrigger = 'a';
  int level = 2048;

  std::vector<int> channels() const {
    std::vector<int> c;
    for (int i = 0; i < 3; ++i) {
      if (on[i]) c.push_back(i + 1);
    }
    return c;
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(channels().size()); }
  bool edge() const { return trigger != 'a'; }
  // The period the header must announce: (psc+1)(arr+1) timer ticks of
  // 1/64 MHz for the timer values the rate gives (limited to the top rate for
  // the channels), correctly rounded, as one IEEE division of two exact
  // integers gives it.
  double period() const {
    if (rate == 0) return 101e-6;
    const TimerDivision d = DivisionFor(std::min(rate, MaxSampleRate(count())));
    const double ticks = static_cast<double>(((d.psc & 0xFFFF) + 1u) * ((d.arr & 0xFFFF) + 1u));
    return ticks / 64000000.0;
  }
  double ring_seconds() const { return static_cast<double>(kRingSamples / count()) * period(); }
  std::string text() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "a,s,%c,%d*%u,%d%d%d%d%d%c;", trigger, level, rate,
                  on[0] ? 1 : 0, on[1] ? 1 : 0, on[2] ? 1 : 0, single ? 1 : 0, watch, pretrigger);
    return buf;
  }
  std::string describe() const {
    std::string c;
    for (int ch : channels()) c += std::to_string(ch);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%s ch %s at %u/s", single ? "single " : "",
                  trigger == 'a'   ? "automatic"
                  : trigger == 'r' ? "rising"
                                   : "falling",
                  c.c_str(), rate);
    return buf;
  }
};

// ---------------------------------------------------------------- memory
double rss_mb() { return g0lab::bench::resident_bytes() / (1024.0 * 1024.0); }

std::string at(std::uint64_t cycle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "t=%.6f s", sim::cycles_to_seconds(cycle));
  return buf;
}

// ---------------------------------------------------------------- the soak
class Soak {
 public:
  Soak(sim::Device& dev, std::uint64_t seed, double seconds, bool trace)
      : dev_(dev), rng_(seed), end_(sim::seconds_to_cycles(seconds)), trace_(trace) {}

  int run() {
    wire(dev_.board());
    // The soak checks every byte as it goes: the line keeps only its latest
    // bytes, so the bench's own memory stays flat over the hour.
    dev_.board().host().set_history_limit(kLineHistory);
    const auto wall_start = std::chrono::steady_clock::now();
    dev_.run_for(0.01);  // start-up
    memory_.push_back({0.0, rss_mb()});
    std::uint64_t next_memory = 600 * 1000 * kMs;
    while (dev_.now_cycles() < end_ && failures_ < kMaxFailures) {
      act();
      dwell();
      if (!dev_.faults().empty()) {
        fail("the simulated chip reported a fault: " + dev_.faults().front());
        break;
      }
      if (dev_.now_cycles() >= next_memory) {
        memory_.push_back({dev_.now(), rss_mb()});
        next_memory += 600 * 1000 * kMs;
      }
    }
    drain();
    memory_.push_back({dev_.now(), rss_mb()});
    check_memory();
    wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    report();
    return failures_ == 0 ? 0 : 1;
  }

 private:
  static constexpr int kMaxFailures = 20;
  static constexpr std::size_t kLineHistory = 1 << 20;

  // ------------------------------------------------------------ the host
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
  }
  double uniform_real(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  bool chance(double p) { return uniform_real(0, 1) < p; }

  // Sends a command and lets it run, as a host that paces its commands does.
  std::uint64_t send(const std::string& text) {
    const std::uint64_t start = dev_.now_cycles();
    if (trace_) std::fprintf(stderr, "%s send %s\n", at(start).c_str(), text.c_str());
    dev_.send(text);
    const std::uint64_t arrived = sim::HostLine::character_end(start, text.size() - 1);
    ++commands_;
    run_to(arrived + 5 * kMs);
    return arrived;
  }

  void run_to(std::uint64_t cycle) {
    if (cycle > dev_.now_cycles()) dev_.run_until_cycle(cycle);
    process();
  }
  void run_for(double seconds) { run_to(dev_.now_cycles() + sim::seconds_to_cycles(seconds)); }

  void act() {
    const double r = uniform_real(0, 1);
    if (r < 0.40) {
      settings_command();
    } else if (r < 0.52) {
      if (scope_.single && !voltmeter_)
        rearm();
      else
        settings_command();
    } else if (r < 0.62) {
      ui_request(chance(0.7));
    } else if (r < 0.72) {
      voltmeter_command();
    } else if (r < 0.86) {
      meter_or_generator_command();
    } else {
      voltmeter_count_command();
    }
  }

  // Long enough for what was asked to show: frames, readings, meter values.
  void dwell() {
    double t = uniform_real(0.2, 4.0);
    if (!voltmeter_ && scope_started_)
      t = std::max(t, std::min(scope_.ring_seconds() * 1.5 + 0.7, 40.0));
    const std::uint64_t until = std::min(end_, dev_.now_cycles() + sim::seconds_to_cycles(t));
    while (dev_.now_cycles() < until) {
      run_to(std::min(until, dev_.now_cycles() + 200 * kMs));
      check_silence();
      if (!dev_.faults().empty()) return;
    }
  }

  Settings random_settings() {
    Settings s;
    const int kind = static_cast<int>(uniform(0, 3));
    s.trigger = kind == 0 ? 'a' : kind == 1 ? 'r' : kind == 2 ? 'f' : 'a';
    s.single = chance(0.25);
    do {
      for (int i = 0; i < 3; ++i) s.on[i] = chance(0.5);
    } while (s.count() == 0);
    const auto ch = s.channels();
    s.watch = ch[uniform(0, static_cast<std::uint32_t>(ch.size() - 1))] - 1;
    s.pretrigger = "abc"[uniform(0, 2)];
    // A rate from each sampling-time band for the channels, the slowest
    // rates included, up to the top rate (sometimes beyond it: the firmware
    // limits it). A band's top is the rate its sequence just fits.
    const std::uint32_t n = s.count();
    const auto band_top = [n](std::uint32_t code) {
      return kTimerClockHz / (SequenceTicks(code, n, false) + kSequenceMarginTicks);
    };
    const std::uint32_t code = uniform(0, kLongestSamplingCode);
    const std::uint32_t low = code == kLongestSamplingCode ? 200 : band_top(code + 1) + 1;
    const std::uint32_t high = code == 0 ? MaxSampleRate(n) + MaxSampleRate(n) / 8 : band_top(code);
    s.rate = uniform(low, high);
    if (s.edge()) {
      // Enough samples a period of the watched signal for its edges to show
      // in time; the level inside its band.
      s.rate = std::max<std::uint32_t>(s.rate, static_cast<std::uint32_t>(40 * kSignalHz[s.watch]));
      s.level = uniform(code_of(kBandLow[s.watch]) + 20, code_of(kBandHigh[s.watch]) - 20);
    } else {
      s.level = static_cast<int>(uniform(0, 4095));
    }
    return s;
  }

  void settings_command() {
    // A host switching to the scope stops the voltmeter first: a settings
    // command leaves it running on the chain the command reprograms.
    if (voltmeter_) voltmeter_command();
    wait_for_own_messages();
    const Settings s = random_settings();
    const std::uint64_t t = send(s.text());
    history_.push_back({t, s});
    scope_ = s;
    ++settings_sent_[s.single ? (s.edge() ? "single edge" : "single automatic")
                              : (s.edge() ? "continuous edge" : "continuous automatic")];
    scope_started_ = true;
    epoch_start_ = t;
    // A single-shot edge command arms one capture; single automatic none.
    arms_ = (s.single && s.edge()) ? 1 : 0;
    arm_time_ = t;
  }

  void rearm() {
    wait_for_own_messages();
    const std::uint64_t t = send("a,t;");
    ++rearms_;
    arms_ = 1;  // a re-arm restarts the capture: still one frame to come
    arm_time_ = t;
    epoch_start_ = std::max(epoch_start_, t);
  }

  void ui_request(bool mid_frame) {
    wait_for_own_messages();
    if (mid_frame && !voltmeter_ && scope_started_) {
      // Wait for a frame to begin, then ask in its middle.
      const std::size_t headers = headers_;
      const std::uint64_t give_up =
          dev_.now_cycles() + sim::seconds_to_cycles(std::min(45.0, scope_.ring_seconds() + 2));
      while (headers_ == headers && dev_.now_cycles() < give_up) {
        run_to(std::min(give_up, dev_.now_cycles() + 2 * kMs));
        check_silence();
      }
      if (headers_ != headers) {
        run_for(uniform_real(0.0, 0.2));
        ++ui_mid_frame_;
      }
    }
    const std::uint64_t t = send(".;");
    ui_asked_.push_back(t);
    ++ui_requests_;
    // A host waits for the description before it sends more.
    const std::size_t want = uis_ + 1;
    const std::uint64_t give_up = dev_.now_cycles() + 2000 * kMs;
    while (uis_ < want && dev_.now_cycles() < give_up)
      run_to(std::min(give_up, dev_.now_cycles() + 5 * kMs));
    if (uis_ < want) fail("no UI description within 2 s of the request at " + at(t));
  }

  void voltmeter_command() {
    wait_for_own_messages();
    if (voltmeter_) {
      voltmeter_stopped_ = send("o;");
      voltmeter_ = false;
      scope_started_ = false;  // the scope restarts only with a settings command
      ++voltmeter_stops_;
    } else {
      const std::uint64_t t = send("v,r;");
      voltmeter_ = true;
      voltmeter_since_ = t;
      last_reading_end_ = t;
      reading_count_high_ = volt_count_;
      ++voltmeter_starts_;
    }
    own_messages_until_ = dev_.now_cycles() + 10 * kMs;  // the clear-channel messages
  }

  void voltmeter_count_command() {
    wait_for_own_messages();
    static constexpr std::uint32_t kCounts[] = {1, 2, 5, 15, 30, 64, 100};
    const std::uint32_t n = chance(0.05) ? 1024 : kCounts[uniform(0, 6)];
    send("v,a," + std::to_string(n) + ";");
    reading_count_high_ = std::max(reading_count_high_, n);
    volt_count_ = n;
    ++count_changes_;
  }

  void meter_or_generator_command() {
    wait_for_own_messages();
    const int what = static_cast<int>(uniform(0, 5));
    // The change counts from before the command: send() runs the device on,
    // and what it decodes meanwhile is judged against the new state.
    const std::uint64_t now = dev_.now_cycles();
    if (what == 0) {
      meter_ = !meter_;
      meter_changed_ = now;
      send(meter_ ? "m,1;" : "m,0;");
    } else if (what <= 2) {
      // Generator 2: a frequency the meter measures whole.
      static constexpr std::uint32_t kHz[] = {100, 250, 1000, 5000, 10000, 33333, 100000, 200000};
      gen2_hz_ = kHz[uniform(0, 7)];
      gen2_duty_ = uniform(10, 90);
      meter_changed_ = now;
      send("p,q," + std::to_string(gen2_hz_) + "*" + std::to_string(gen2_duty_) + ";");
    } else if (what == 3) {
      gen2_on_ = !gen2_on_;
      meter_changed_ = now;
      send(gen2_on_ ? "p,2;" : "p,3;");
    } else if (!meter_) {
      // Generator 1 shares TIM2 with the meter: only while the meter is off.
      if (what == 4)
        send("p,s," + std::to_string(uniform(1, 100000)) + "*" + std::to_string(uniform(0, 100)) +
             ";");
      else
        send(chance(0.5) ? "p,1;" : "p,0;");
    } else {
      send(gen2_on_ ? "p,2;" : "p,3;");
    }
  }

  // The receive handler sends the UI description and the clear-channel
  // messages itself when the line is free; characters sent meanwhile are
  // lost. A host waits for them.
  void wait_for_own_messages() {
    if (own_messages_until_ > dev_.now_cycles()) run_to(own_messages_until_);
  }

  void drain() { run_for(0.001); }

  // ------------------------------------------------------------ checks
  void fail(const std::string& what) {
    ++failures_;
    std::fprintf(stderr, "g0lab-soak: %s\n", what.c_str());
  }

  const Settings& settings_at(std::uint64_t cycle, const Settings*& previous,
                              std::uint64_t& since) const {
    static const Settings startup{};
    previous = nullptr;
    since = 0;
    const Settings* s = &startup;
    for (const auto& [t, settings] : history_) {
      if (t >= cycle) break;
      previous = s;
      s = &settings;
      since = t;
    }
    return *s;
  }

  // The line was silent from `from` to `to` (no byte of any message).
  void silence(std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    if (voltmeter_) {
      // One reading per block of N scans 10.001 ms apart (N the highest count
      // in force since the last reading).
      const double limit = reading_count_high_ * 0.010001 + 0.030;
      if (from >= voltmeter_since_ + 20 * kMs && sim::cycles_to_seconds(to - from) > limit) {
        fail("no voltmeter reading from " + at(from) + " to " + at(to) + " (a block of " +
             std::to_string(reading_count_high_) + " scans takes " +
             std::to_string(reading_count_high_ * 0.010001) + " s)");
      }
      return;
    }
    if (!scope_started_ || from < epoch_start_) return;
    double limit = scope_.ring_seconds() + 0.050;
    if (scope_.edge()) limit += 2.0 / kSignalHz[scope_.watch];
    const bool expecting = !scope_.single || arms_ > 0;
    if (expecting && sim::cycles_to_seconds(to - from) > limit) {
      ++missing_;
      fail("a capture is missing: the line was silent from " + at(from) + " to " + at(to) + " in " +
           scope_.describe() + " (a capture takes " + std::to_string(limit) + " s at most)");
      epoch_start_ = to;  // one report per gap
    }
  }

  // At the end of a dwell: the silence since the last message so far.
  void check_silence() {
    const std::uint64_t from = std::max(last_end_, voltmeter_ ? last_reading_end_ : epoch_start_);
    if (decoder_.pending() == 0) silence(from, dev_.now_cycles());
  }

  void process() {
    const auto& bytes = dev_.received();
    // The line holds its latest bytes; the first of them is byte `first` of
    // the run.
    const std::uint64_t first = dev_.board().host().received_count() - bytes.size();
    if (fed_ < first) {
      fail("the line dropped " + std::to_string(first - fed_) + " bytes before they were checked");
      fed_ = first;
    }
    for (; fed_ < first + bytes.size(); ++fed_) {
      const sim::LineByte& b = bytes[fed_ - first];
      decoder_.feed(b.value, b.cycle);
    }
    for (Message& m : decoder_.take()) on_message(m);
  }

  // Resident memory at the end within 10 % of its size after the first
  // recorded stretch (the start-up's allocations are done by then).
  void check_memory() {
    if (memory_.size() < 3) return;
    const double settled = memory_[1].second, last = memory_.back().second;
    if (last > 1.1 * settled) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "resident memory grew from %.1f MB at %.0f s to %.1f MB",
                    settled, memory_[1].first, last);
      fail(buf);
    }
  }

  void on_message(const Message& m) {
    const std::uint64_t start = m.first_cycle - kDeviceChar;
    // Messages sent back to back form a group: a frame's group begins with
    // the value report and clear-channel messages sent when its capture
    // completed.
    if (m.kind != Kind::SampleBlock && m.kind != Kind::EndMarker &&
        start > last_end_ + 2 * kDeviceChar) {
      group_start_ = start;
    }
    if (m.kind != Kind::SampleBlock && m.kind != Kind::EndMarker) {
      silence(std::max(last_end_, voltmeter_ ? last_reading_end_ : epoch_start_), start);
    }
    ++counts_[g0lab::host::kind_name(m.kind)];
    spans_.push_back({start, m.last_cycle, m.kind});
    while (spans_.size() > 64) spans_.pop_front();
    last_end_ = m.last_cycle;
    switch (m.kind) {
      case Kind::ChannelHeader: on_header(m, start); break;
      case Kind::SampleBlock: on_samples(m); break;
      case Kind::VoltmeterReading: on_reading(m); break;
      case Kind::UiDescription: on_ui(m, start); break;
      case Kind::NamedValue: on_value(m); break;
      case Kind::Error: fail("a broken message at " + at(m.first_cycle) + ": " + m.error); break;
      default: break;
    }
  }

  void on_header(const Message& m, std::uint64_t start) {
    ++headers_;
    if (voltmeter_ && start > voltmeter_since_ + 2 * kMs) {
      fail("a frame at " + at(start) + " while the voltmeter runs (started at " +
           at(voltmeter_since_) + ")");
    }
    // The frame announces the settings of the last command before its
    // header, or of the last one before its capture completed: the capture
    // handler sends the value report first (some 8 ms), and a command that
    // came meanwhile waits for the frame's end. The capture completed at the
    // latest when the group of messages sent back to back before the header
    // began (it may begin with another message, a UI description).
    const Settings* previous = nullptr;
    std::uint64_t since = 0;
    const Settings* ignored = nullptr;
    std::uint64_t ignored_since = 0;
    const Settings& at_header = settings_at(start, ignored, ignored_since);
    const Settings& s = settings_at(group_start_, previous, since);
    auto matches = [&](const Settings& x) {
      return m.channels == x.channels() && m.period_s == x.period();
    };
    bool earlier_capture = false;
    if (!matches(at_header) && matches(s)) {
      ++headers_of_previous_settings_;
      earlier_capture = true;
    } else if (!matches(at_header)) {
      // The command came as the capture completed: the frame has the
      // settings it was taken with.
      if (previous && group_start_ - since < kMs && matches(*previous)) {
        ++headers_of_previous_settings_;
        earlier_capture = true;
      } else {
        std::string got;
        for (int c : m.channels) got += std::to_string(c);
        char buf[96];
        std::snprintf(buf, sizeof buf, " (channels %s, period %.9g s)", got.c_str(), m.period_s);
        fail("the frame at " + at(start) + " announces" + buf + ", not the settings in force: " +
             at_header.describe() + " (period " + std::to_string(at_header.period()) + " s)");
      }
    }
    if (scope_.single && group_start_ > arm_time_ && !earlier_capture) {
      if (arms_ == 0)
        fail("a frame at " + at(start) + " in single-shot operation without an arm");
      else
        --arms_;
    }
    ++frames_by_count_[m.channels.size()];
  }

  void on_samples(const Message& m) {
    const std::size_t k = m.channels.size();
    std::size_t misplaced = 0, first = 0;
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
      const int c = m.channels[i % k] - 1;
      const int code = m.samples[i];
      if (c < 0 || c > 2 || code < code_of(kBandLow[c]) - 3 || code > code_of(kBandHigh[c]) + 3) {
        if (misplaced++ == 0) first = i;
      }
    }
    ++frames_checked_;
    if (misplaced) {
      fail("the frame whose samples began at " + at(m.first_cycle) + " has " +
           std::to_string(misplaced) + " samples outside their channel's band, the first at " +
           std::to_string(first));
    }
  }

  void on_reading(const Message& m) {
    ++readings_;
    last_reading_end_ = m.last_cycle;
    reading_count_high_ = volt_count_;
    for (int c = 0; c < 3; ++c) {
      if (m.volts[c] < kBandLow[c] - 0.02 || m.volts[c] > kBandHigh[c] + 0.02) {
        fail("the reading at " + at(m.first_cycle) + " gives channel " + std::to_string(c + 1) +
             " " + std::to_string(m.volts[c]) + " V, outside its signal");
        break;
      }
    }
    if (!voltmeter_ && m.first_cycle > voltmeter_stopped_ + 20 * kMs && voltmeter_stopped_ != 0) {
      fail("a voltmeter reading at " + at(m.first_cycle) + " after the stop");
    }
  }

  // Generator 2's real output frequency: the timer clock over its division.
  double gen2_real_hz() const {
    const TimerDivision d = DivisionFor(gen2_hz_);
    return 64e6 / static_cast<double>(TicksPerUpdate(d));
  }

  void on_value(const Message& m) {
    ++values_;
    if (m.name != "measured_frequency") return;
    // Settled: the meter and generator 2 unchanged for a while, with edges.
    const double settle = 0.1 + 4.0 / std::max(1u, gen2_hz_);
    if (!meter_ || !gen2_on_ || gen2_hz_ == 0 ||
        m.first_cycle < meter_changed_ + sim::seconds_to_cycles(settle)) {
      return;
    }
    ++meter_checked_;
    const double want = gen2_real_hz();
    if (std::abs(m.number - want) > std::max(1.0, want * 0.002)) {
      fail("the meter reports " + m.text + " Hz at " + at(m.first_cycle) + ", generator 2 makes " +
           std::to_string(want) + " Hz");
    }
  }

  void on_ui(const Message& m, std::uint64_t answered) {
    ++uis_;
    if (m.raw.size() != 3278 || m.raw.back() != 0)
      fail("a UI description of " + std::to_string(m.raw.size()) + " bytes");
    if (ui_asked_.empty()) {
      fail("a UI description at " + at(m.first_cycle) + " that nobody asked for");
      return;
    }
    const std::uint64_t asked = ui_asked_.front();
    ui_asked_.pop_front();
    const std::uint64_t bound = sim::seconds_to_cycles(kBound);
    std::uint64_t deadline = asked + bound, from = asked;
    bool deferred = false;
    for (const auto& s : spans_) {
      if (s.end <= asked || s.start >= answered) continue;
      if (s.start > deadline) break;
      deadline = std::max(deadline, s.end + bound);
      from = std::max(from, s.end);
      deferred = true;
    }
    const double delay = sim::cycles_to_seconds(answered - from);
    (deferred ? max_deferred_answer_ : max_direct_answer_) =
        std::max(deferred ? max_deferred_answer_ : max_direct_answer_, delay);
    if (answered > deadline)
      fail("the UI description asked for at " + at(asked) + " began at " + at(answered));
  }

  // ------------------------------------------------------------ report
  void report() {
    const auto& d = decoder_;
    if (d.skipped() != 0 || d.errors() != 0) {
      fail("the line carried " + std::to_string(d.skipped()) + " bytes that were no message and " +
           std::to_string(d.errors()) + " broken messages");
    }
    std::printf(
        "soak: %.1f simulated s on the %s device in %.1f wall s (%.1f x real time), %zu commands\n",
        dev_.now(), std::string(dev_.kind()).c_str(), wall_, dev_.now() / wall_, commands_);
    std::printf("  sent: ");
    for (const auto& [mode, n] : settings_sent_)
      std::printf("%zu settings (%s), ", n, mode.c_str());
    std::printf(
        "%zu re-arms, %zu UI requests (%zu in the middle of a frame), %zu voltmeter starts, %zu "
        "stops, "
        "%zu count changes\n",
        rearms_, ui_requests_, ui_mid_frame_, voltmeter_starts_, voltmeter_stops_, count_changes_);
    std::printf("  messages checked, by kind:");
    for (const auto& [kind, n] : counts_) std::printf(" %s %zu,", kind.c_str(), n);
    std::printf(" skipped bytes %llu\n", static_cast<unsigned long long>(d.skipped()));
    std::printf(
        "  frames: %zu headers against the settings in force (%zu with the settings before a "
        "command "
        "that came while the capture handler sent), %zu sample blocks in their channels' bands; "
        "by channel count: 1: %zu, 2: %zu, 3: %zu\n",
        headers_, headers_of_previous_settings_, frames_checked_, frames_by_count_[1],
        frames_by_count_[2], frames_by_count_[3]);
    std::printf(
        "  missing captures: %zu; voltmeter readings in band: %zu; meter values against generator "
        "2: %zu\n",
        missing_, readings_, meter_checked_);
    std::printf(
        "  UI descriptions: %zu, answered at most %.1f us after the request, %.1f us after the end "
        "of the "
        "message in progress (the bound: 20 ms)\n",
        uis_, 1e6 * max_direct_answer_, 1e6 * max_deferred_answer_);
    std::printf("  memory (resident): ");
    for (const auto& [t, mb] : memory_) std::printf("%.0f s %.0f MB; ", t, mb);
    std::printf("\n  line bytes: %llu, of which the bench holds the latest %zu\n",
                static_cast<unsigned long long>(dev_.board().host().received_count()),
                dev_.received().size());
#if defined(G0LAB_HAVE_EMULATOR)
    if (auto* e = dynamic_cast<g0lab::emu::EmulatedDevice*>(&dev_)) {
      const auto m = e->measurements();
      std::printf("  stack of the target image: %u of %u bytes at the deepest\n",
                  m.stack_high_water_bytes, m.stack_size_bytes);
    }
#endif
    std::printf("soak: %s (%d failed checks)\n", failures_ ? "FAILED" : "passed", failures_);
  }

  struct SpanRec {
    std::uint64_t start, end;
    Kind kind;
  };

  sim::Device& dev_;
  std::mt19937_64 rng_;
  std::uint64_t end_;
  bool trace_;
  g0lab::host::FrameDecoder decoder_;
  std::uint64_t fed_ = 0;  // bytes of the run given to the decoder
  double wall_ = 0;

  // What the host sent, as the host knows it.
  Settings scope_;
  bool scope_started_ = false;  // a settings command since the last voltmeter command
  std::vector<std::pair<std::uint64_t, Settings>> history_;
  std::uint64_t epoch_start_ = 0;
  int arms_ = 0;
  std::uint64_t arm_time_ = 0;
  bool voltmeter_ = false;
  std::uint64_t voltmeter_since_ = 0, voltmeter_stopped_ = 0;
  std::uint32_t volt_count_ = 15, reading_count_high_ = 15;
  bool meter_ = false, gen2_on_ = false;
  std::uint32_t gen2_hz_ = 0, gen2_duty_ = 50;
  std::uint64_t meter_changed_ = 0;
  std::uint64_t own_messages_until_ = 0;
  std::deque<std::uint64_t> ui_asked_;

  // What the line carried.
  std::uint64_t last_end_ = 0, last_reading_end_ = 0, group_start_ = 0;
  std::deque<SpanRec> spans_;
  std::map<std::string, std::size_t> counts_, settings_sent_;
  std::array<std::size_t, 4> frames_by_count_{};
  std::size_t headers_ = 0, headers_of_previous_settings_ = 0, frames_checked_ = 0, readings_ = 0,
              values_ = 0, meter_checked_ = 0, uis_ = 0, missing_ = 0;
  std::size_t commands_ = 0, rearms_ = 0, ui_requests_ = 0, ui_mid_frame_ = 0,
              voltmeter_starts_ = 0, voltmeter_stops_ = 0, count_changes_ = 0;
  double max_direct_answer_ = 0, max_deferred_answer_ = 0;
  std::vector<std::pair<double, double>> memory_;
  int failures_ = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: g0lab-soak [--seconds S (3600)] [--seed N (1)] [--emulate "
               "PATH/TO/g0lab.elf] [--trace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3600;
  std::uint64_t seed = 1;
  std::string elf;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::stod(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::stoull(argv[++i]);
    else if (a == "--emulate" && i + 1 < argc)
      elf = argv[++i];
    else if (a == "--trace")
      trace = true;
    else
      return usage();
  }
  const std::unique_ptr<sim::Device> dev = g0lab::bench::make_device(elf, "g0lab-soak");
  if (!dev) return 2;
  return Soak(*dev, seed, seconds, trace).run();
}

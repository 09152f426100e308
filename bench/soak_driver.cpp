#include "bench/soak_driver.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/resident_memory.hpp"
#include "sim/host_line.hpp"

namespace g0lab::soak {

namespace {

constexpr int kMaxFailures = 20;
// The soak checks every byte as it goes: the line keeps only its latest
// bytes, so the bench's own memory stays flat over the hour.
constexpr std::size_t kLineHistory = 1 << 20;
constexpr std::uint64_t kMemoryEvery = 600 * 1000 * kMs;  // ten simulated minutes

double rss_mb() { return bench::resident_bytes() / (1024.0 * 1024.0); }

}  // namespace

SoakDriver::SoakDriver(sim::Device& device, std::uint64_t seed, double seconds, bool trace,
                       Failures& fail)
    : device_(device),
      rng_(seed),
      end_(sim::seconds_to_cycles(seconds)),
      trace_(trace),
      fail_(fail) {}

double SoakDriver::run() {
  wire(device_.board());
  device_.board().host().set_history_limit(kLineHistory);
  const auto wall_start = std::chrono::steady_clock::now();
  device_.run_for(0.01);  // start-up
  memory_.push_back({0.0, rss_mb()});
  std::uint64_t next_memory = kMemoryEvery;
  while (device_.now_cycles() < end_ && fail_.count() < kMaxFailures) {
    act();
    dwell();
    if (const std::string fault = checks::first_fault(device_); !fault.empty()) {
      fail_("the simulated chip reported a fault: " + fault);
      break;
    }
    if (device_.now_cycles() >= next_memory) {
      memory_.push_back({device_.now(), rss_mb()});
      next_memory += kMemoryEvery;
    }
  }
  run_for(0.001);  // what is still on its way
  memory_.push_back({device_.now(), rss_mb()});
  check_memory();
  checker_.finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
}

// ---------------------------------------------------------------- pacing

std::uint32_t SoakDriver::uniform(std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
}

double SoakDriver::uniform_real(double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng_);
}

// Sends a command and lets it run, as a host that paces its commands does.
std::uint64_t SoakDriver::send(const std::string& text) {
  const std::uint64_t start = device_.now_cycles();
  if (trace_) std::fprintf(stderr, "%s send %s\n", at(start).c_str(), text.c_str());
  device_.send(text);
  const std::uint64_t arrived = sim::HostLine::character_end(start, text.size() - 1);
  ++sent_.commands;
  run_to(arrived + 5 * kMs);
  return arrived;
}

void SoakDriver::run_to(std::uint64_t cycle) {
  if (cycle > device_.now_cycles()) device_.run_until_cycle(cycle);
  checker_.process(device_);
}

// Long enough for what was asked to show: frames, readings, meter values.
void SoakDriver::dwell() {
  double t = uniform_real(0.2, 4.0);
  if (!host_.voltmeter && host_.scope_started)
    t = std::max(t, std::min(host_.scope.ring_seconds() * 1.5 + 0.7, 40.0));
  const std::uint64_t until = std::min(end_, device_.now_cycles() + sim::seconds_to_cycles(t));
  while (device_.now_cycles() < until) {
    run_to(std::min(until, device_.now_cycles() + 200 * kMs));
    checker_.check_silence(device_.now_cycles());
    if (!device_.faults().empty()) return;
  }
}

// The receive handler sends the UI description and the clear-channel
// messages itself when the line is free; characters sent meanwhile are
// lost. A host waits for them.
void SoakDriver::wait_for_own_messages() {
  if (own_messages_until_ > device_.now_cycles()) run_to(own_messages_until_);
}

// Resident memory at the end within 10 % of its size after the first
// recorded stretch (the start-up's allocations are done by then).
void SoakDriver::check_memory() {
  if (memory_.size() < 3) return;
  const double settled = memory_[1].second, last = memory_.back().second;
  if (last > 1.1 * settled) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "resident memory grew from %.1f MB at %.0f s to %.1f MB",
                  settled, memory_[1].first, last);
    fail_(buf);
  }
}

// ---------------------------------------------------------------- commands

void SoakDriver::act() {
  const double r = uniform_real(0, 1);
  if (r < 0.40) {
    settings_command();
  } else if (r < 0.52) {
    if (host_.scope.single && !host_.voltmeter)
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

Settings SoakDriver::random_settings() {
  Settings s;
  const int kind = static_cast<int>(uniform(0, 3));
  s.trigger = kind == 0 ? 'a' : kind == 1 ? 'r' : kind == 2 ? 'f' : 'a';
  s.single = chance(0.25);
  do {
    for (bool& on : s.on) on = chance(0.5);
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
    s.level = static_cast<int>(
        uniform(checks::code_of(kBandLow[s.watch]) + 20, checks::code_of(kBandHigh[s.watch]) - 20));
  } else {
    s.level = static_cast<int>(uniform(0, kMaxSampleCode));
  }
  return s;
}

void SoakDriver::settings_command() {
  // A host switching to the scope stops the voltmeter first: a settings
  // command leaves it running on the chain the command reprograms.
  if (host_.voltmeter) voltmeter_command();
  wait_for_own_messages();
  const Settings s = random_settings();
  const std::uint64_t t = send(s.text());
  host_.history.push_back({t, s});
  host_.scope = s;
  ++sent_.settings[s.single ? (s.edge() ? "single edge" : "single automatic")
                            : (s.edge() ? "continuous edge" : "continuous automatic")];
  host_.scope_started = true;
  checker_.settings_sent(t, s);
}

void SoakDriver::rearm() {
  wait_for_own_messages();
  const std::uint64_t t = send("a,t;");
  ++sent_.rearms;
  checker_.rearmed(t);
}

void SoakDriver::ui_request(bool mid_frame) {
  wait_for_own_messages();
  if (mid_frame && !host_.voltmeter && host_.scope_started) {
    // Wait for a frame to begin, then ask in its middle.
    const std::size_t headers = checker_.counts().headers;
    const std::uint64_t give_up = device_.now_cycles() + sim::seconds_to_cycles(std::min(
                                                             45.0, host_.scope.ring_seconds() + 2));
    while (checker_.counts().headers == headers && device_.now_cycles() < give_up) {
      run_to(std::min(give_up, device_.now_cycles() + 2 * kMs));
      checker_.check_silence(device_.now_cycles());
    }
    if (checker_.counts().headers != headers) {
      run_for(uniform_real(0.0, 0.2));
      ++sent_.ui_mid_frame;
    }
  }
  const std::uint64_t t = send(".;");
  checker_.ui_requested(t);
  ++sent_.ui_requests;
  // A host waits for the description before it sends more.
  const std::size_t want = checker_.counts().ui_descriptions + 1;
  const std::uint64_t give_up = device_.now_cycles() + 2000 * kMs;
  while (checker_.counts().ui_descriptions < want && device_.now_cycles() < give_up)
    run_to(std::min(give_up, device_.now_cycles() + 5 * kMs));
  if (checker_.counts().ui_descriptions < want)
    fail_("no UI description within 2 s of the request at " + at(t));
}

void SoakDriver::voltmeter_command() {
  wait_for_own_messages();
  if (host_.voltmeter) {
    host_.voltmeter_stopped = send("o;");
    host_.voltmeter = false;
    host_.scope_started = false;  // the scope restarts only with a settings command
    ++sent_.voltmeter_stops;
  } else {
    const std::uint64_t t = send("v,r;");
    host_.voltmeter = true;
    host_.voltmeter_since = t;
    checker_.voltmeter_started(t);
    ++sent_.voltmeter_starts;
  }
  own_messages_until_ = device_.now_cycles() + 10 * kMs;  // the clear-channel messages
}

void SoakDriver::voltmeter_count_command() {
  wait_for_own_messages();
  static constexpr std::uint32_t kCounts[] = {1, 2, 5, 15, 30, 64, 100};
  const std::uint32_t n = chance(0.05) ? 1024 : kCounts[uniform(0, 6)];
  send("v,a," + std::to_string(n) + ";");
  checker_.count_changed(n);
  host_.volt_count = n;
  ++sent_.count_changes;
}

void SoakDriver::meter_or_generator_command() {
  wait_for_own_messages();
  const int what = static_cast<int>(uniform(0, 5));
  // The change counts from before the command: send() runs the device on,
  // and what it decodes meanwhile is judged against the new state.
  const std::uint64_t now = device_.now_cycles();
  if (what == 0) {
    host_.meter = !host_.meter;
    host_.meter_changed = now;
    send(host_.meter ? "m,1;" : "m,0;");
  } else if (what <= 2) {
    // Generator 2: a frequency the meter measures whole.
    static constexpr std::uint32_t kHz[] = {100, 250, 1000, 5000, 10000, 33333, 100000, 200000};
    host_.gen2_hz = kHz[uniform(0, 7)];
    host_.gen2_duty = uniform(10, 90);
    host_.meter_changed = now;
    send("p,q," + std::to_string(host_.gen2_hz) + "*" + std::to_string(host_.gen2_duty) + ";");
  } else if (what == 3) {
    host_.gen2_on = !host_.gen2_on;
    host_.meter_changed = now;
    send(host_.gen2_on ? "p,2;" : "p,3;");
  } else if (!host_.meter) {
    // Generator 1 shares TIM2 with the meter: only while the meter is off.
    if (what == 4)
      send("p,s," + std::to_string(uniform(1, 100000)) + "*" + std::to_string(uniform(0, 100)) +
           ";");
    else
      send(chance(0.5) ? "p,1;" : "p,0;");
  } else {
    send(host_.gen2_on ? "p,2;" : "p,3;");
  }
}

}  // namespace g0lab::soak

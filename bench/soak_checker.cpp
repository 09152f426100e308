#include "bench/soak_checker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace g0lab::soak {

using checks::Message;
using checks::MessageKind;

namespace {

// The bands a sample of each channel may lie in (its signal's, three codes
// wider), and a reading (two hundredths of a volt wider).
checks::CodeBands sample_bands() {
  checks::CodeBands b;
  for (std::size_t c = 0; c < b.size(); ++c)
    b[c] = {checks::code_of(kBandLow[c]) - 3, checks::code_of(kBandHigh[c]) + 3};
  return b;
}
checks::VoltBands reading_bands() {
  checks::VoltBands b;
  for (std::size_t c = 0; c < b.size(); ++c) b[c] = {kBandLow[c] - 0.02, kBandHigh[c] + 0.02};
  return b;
}

}  // namespace

void SoakChecker::settings_sent(std::uint64_t arrived, const Settings& s) {
  epoch_start_ = arrived;
  // A single-shot edge command arms one capture; single automatic none.
  arms_ = (s.single && s.edge()) ? 1 : 0;
  arm_time_ = arrived;
}

void SoakChecker::rearmed(std::uint64_t arrived) {
  arms_ = 1;  // a re-arm restarts the capture: still one frame to come
  arm_time_ = arrived;
  epoch_start_ = std::max(epoch_start_, arrived);
}

void SoakChecker::voltmeter_started(std::uint64_t arrived) {
  last_reading_end_ = arrived;
  reading_count_high_ = host_.volt_count;
}

void SoakChecker::count_changed(std::uint32_t scans) {
  reading_count_high_ = std::max(reading_count_high_, scans);
}

void SoakChecker::process(sim::Device& device) {
  const auto& bytes = device.received();
  // The line holds its latest bytes; the first of them is byte `first` of the run.
  const std::uint64_t first = device.board().host().received_count() - bytes.size();
  if (const std::uint64_t dropped = line_.feed(bytes, first))
    fail_("the line dropped " + std::to_string(dropped) + " bytes before they were checked");
  for (const Message& m : line_.take()) on_message(m);
}

std::uint64_t SoakChecker::silent_since() const {
  return std::max(last_end_, host_.voltmeter ? last_reading_end_ : epoch_start_);
}

void SoakChecker::check_silence(std::uint64_t now) {
  if (line_.decoder().pending() == 0) silence(silent_since(), now);
}

void SoakChecker::finish() {
  if (const std::string what = checks::undecoded(line_.decoder()); !what.empty()) fail_(what);
}

void SoakChecker::silence(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  if (host_.voltmeter) {
    // One reading per block of N scans 10.001 ms apart (N the highest count
    // in force since the last reading).
    const double limit = reading_count_high_ * 0.010001 + 0.030;
    if (from >= host_.voltmeter_since + 20 * kMs && sim::cycles_to_seconds(to - from) > limit) {
      fail_("no voltmeter reading from " + at(from) + " to " + at(to) + " (a block of " +
            std::to_string(reading_count_high_) + " scans takes " +
            std::to_string(reading_count_high_ * 0.010001) + " s)");
    }
    return;
  }
  const Settings& scope = host_.scope;
  if (!host_.scope_started || from < epoch_start_) return;
  double limit = scope.ring_seconds() + 0.050;
  if (scope.edge()) limit += 2.0 / kSignalHz[scope.watch];
  const bool expecting = !scope.single || arms_ > 0;
  if (expecting && sim::cycles_to_seconds(to - from) > limit) {
    ++counts_.missing;
    fail_("a capture is missing: the line was silent from " + at(from) + " to " + at(to) + " in " +
          scope.describe() + " (a capture takes " + std::to_string(limit) + " s at most)");
    epoch_start_ = to;  // one report per gap
  }
}

void SoakChecker::on_message(const Message& m) {
  const std::uint64_t start = m.first_cycle - checks::kDeviceCharacterCycles;
  const bool frame_part = m.kind == MessageKind::SampleBlock || m.kind == MessageKind::EndMarker;
  // Messages sent back to back form a group: a frame's group begins with
  // the value report and clear-channel messages sent when its capture
  // completed.
  if (!frame_part && start > last_end_ + 2 * checks::kDeviceCharacterCycles) group_start_ = start;
  if (!frame_part) silence(silent_since(), start);
  ++counts_.by_kind[host::kind_name(m.kind)];
  last_end_ = m.last_cycle;
  switch (m.kind) {
    case MessageKind::ChannelHeader: on_header(m, start); break;
    case MessageKind::SampleBlock: on_samples(m); break;
    case MessageKind::VoltmeterReading: on_reading(m); break;
    case MessageKind::UiDescription: on_ui(m, start); break;
    case MessageKind::NamedValue: on_value(m); break;
    case MessageKind::Error:
      fail_("a broken message at " + at(m.first_cycle) + ": " + m.error);
      break;
    default: break;
  }
}

void SoakChecker::on_header(const Message& m, std::uint64_t start) {
  ++counts_.headers;
  if (host_.voltmeter && start > host_.voltmeter_since + 2 * kMs) {
    fail_("a frame at " + at(start) + " while the voltmeter runs (started at " +
          at(host_.voltmeter_since) + ")");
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
  const Settings& at_header = host_.settings_at(start, ignored, ignored_since);
  const Settings& s = host_.settings_at(group_start_, previous, since);
  auto matches = [&](const Settings& x) {
    return m.channels == x.channels() && m.period_s == x.period();
  };
  bool earlier_capture = false;
  if (!matches(at_header) && matches(s)) {
    ++counts_.headers_of_previous_settings;
    earlier_capture = true;
  } else if (!matches(at_header)) {
    // The command came as the capture completed: the frame has the
    // settings it was taken with.
    if (previous && group_start_ - since < kMs && matches(*previous)) {
      ++counts_.headers_of_previous_settings;
      earlier_capture = true;
    } else {
      std::string got;
      for (int c : m.channels) got += std::to_string(c);
      char buf[96];
      std::snprintf(buf, sizeof buf, " (channels %s, period %.9g s)", got.c_str(), m.period_s);
      fail_("the frame at " + at(start) + " announces" + buf + ", not the settings in force: " +
            at_header.describe() + " (period " + std::to_string(at_header.period()) + " s)");
    }
  }
  if (host_.scope.single && group_start_ > arm_time_ && !earlier_capture) {
    if (arms_ == 0)
      fail_("a frame at " + at(start) + " in single-shot operation without an arm");
    else
      --arms_;
  }
  ++counts_.frames_by_count[m.channels.size()];
}

void SoakChecker::on_samples(const Message& m) {
  static const checks::CodeBands kBands = sample_bands();
  const checks::Misplaced misplaced = checks::misplaced_samples(m, kBands);
  ++counts_.frames;
  if (misplaced.count) {
    fail_("the frame whose samples began at " + at(m.first_cycle) + " has " +
          std::to_string(misplaced.count) + " samples outside their channel's band, the first at " +
          std::to_string(misplaced.first));
  }
}

void SoakChecker::on_reading(const Message& m) {
  static const checks::VoltBands kBands = reading_bands();
  ++counts_.readings;
  last_reading_end_ = m.last_cycle;
  reading_count_high_ = host_.volt_count;
  if (const int c = checks::reading_outside(m, kBands); c >= 0) {
    fail_("the reading at " + at(m.first_cycle) + " gives channel " + std::to_string(c + 1) + " " +
          std::to_string(m.volts[static_cast<std::size_t>(c)]) + " V, outside its signal");
  }
  if (!host_.voltmeter && m.first_cycle > host_.voltmeter_stopped + 20 * kMs &&
      host_.voltmeter_stopped != 0) {
    fail_("a voltmeter reading at " + at(m.first_cycle) + " after the stop");
  }
}

double SoakChecker::gen2_real_hz() const {
  return static_cast<double>(kTimerClockHz) /
         static_cast<double>(TicksPerUpdate(DivisionFor(host_.gen2_hz)));
}

void SoakChecker::on_value(const Message& m) {
  ++counts_.values;
  if (m.name != "measured_frequency") return;
  // Settled: the meter and generator 2 unchanged for a while, with edges.
  const double settle = 0.1 + 4.0 / std::max(1u, host_.gen2_hz);
  if (!host_.meter || !host_.gen2_on || host_.gen2_hz == 0 ||
      m.first_cycle < host_.meter_changed + sim::seconds_to_cycles(settle)) {
    return;
  }
  ++counts_.meter_values;
  const double want = gen2_real_hz();
  if (std::abs(m.number - want) > std::max(1.0, want * 0.002)) {
    fail_("the meter reports " + m.text + " Hz at " + at(m.first_cycle) + ", generator 2 makes " +
          std::to_string(want) + " Hz");
  }
}

void SoakChecker::on_ui(const Message& m, std::uint64_t answered) {
  ++counts_.ui_descriptions;
  if (m.raw.size() != kUiDescriptionSize || m.raw.back() != 0)
    fail_("a UI description of " + std::to_string(m.raw.size()) + " bytes");
  if (ui_asked_.empty()) {
    fail_("a UI description at " + at(m.first_cycle) + " that nobody asked for");
    return;
  }
  const std::uint64_t asked = ui_asked_.front();
  ui_asked_.pop_front();
  const checks::Answer a = checks::answer_within_bound(line_.spans(), asked, answered);
  double& longest = a.deferred ? counts_.max_deferred_answer : counts_.max_direct_answer;
  longest = std::max(longest, a.delay_seconds);
  if (!a.in_time)
    fail_("the UI description asked for at " + at(asked) + " began at " + at(answered));
}

}  // namespace g0lab::soak

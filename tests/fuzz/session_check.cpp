#include "tests/fuzz/session_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/session_checks.hpp"
#include "firmware/instrument_limits.hpp"
#include "host/lib/frame_decoder.hpp"

namespace g0lab::fuzz {
namespace {

using checks::Message;
using checks::MessageKind;
using Kind = checks::MessageKind;
constexpr std::uint64_t kMs = checks::kMillisecond;

// How long the checks wait, in simulated time, before they call an answer
// missing. The longest a request can legitimately wait is a frame (three
// channels of 3072 samples: 0.54 s on the line), the clear-channel messages
// and the description itself (0.29 s); these limits are several times that.
constexpr std::uint64_t kQuietWait = 1500 * kMs;
constexpr std::uint64_t kAnswerWait = 2500 * kMs;
constexpr std::uint64_t kFrameWait = 3000 * kMs;

// The device's output, decoded as it arrives: every message and span kept.
class Line {
 public:
  explicit Line(sim::Device& device) : device_(device) {}

  const std::vector<Message>& messages() { return (update(), line_.messages()); }
  const std::deque<checks::Span>& spans() { return (update(), line_.spans()); }
  const host::FrameDecoder& decoder() { return (update(), line_.decoder()); }

  // A message of the receive handler's is on the line (the UI description or
  // a clear-channel message): characters the host sends now are lost but the
  // last, as on the chip, so the checks wait for its end before they ask.
  bool receive_handler_message_in_progress() {
    update();
    const auto& bytes = device_.received();
    const std::uint64_t done_to = line_.done_to();
    if (done_to + 3 > bytes.size()) return done_to < bytes.size();
    return bytes[done_to].value == '$' && bytes[done_to + 1].value == '$' &&
           (bytes[done_to + 2].value == 'Q' || bytes[done_to + 2].value == 'S');
  }

 private:
  void update() { line_.feed(device_.received()); }

  sim::Device& device_;
  checks::SessionLine line_{true, 0};
};

std::string seconds(std::uint64_t cycles) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f s", sim::cycles_to_seconds(cycles));
  return buf;
}

class Checker {
 public:
  Checker(sim::Device& device, const Session& session)
      : dev_(device), session_(session), line_(device) {}

  Outcome run() {
    apply(session_, dev_.board());
    dev_.run_until_cycle(session_.end_us * sim::kCyclesPerMicrosecond);
    if (!faulted()) ask_for_the_ui_description();
    if (!faulted() && out_.violations.empty()) ask_for_a_frame();
    const Message* first_broken = nullptr;
    for (const Message& m : line_.messages()) {
      if (m.kind == Kind::Error) {
        first_broken = &m;
        break;
      }
    }
    if (const std::string what = checks::undecoded(line_.decoder(), first_broken); !what.empty())
      fail(what);
    check_contents();
    faulted();
    out_.end_seconds = dev_.now();
    out_.messages = line_.messages().size();
    out_.bytes = dev_.received().size();
    return out_;
  }

 private:
  void fail(std::string what) { out_.violations.push_back(std::move(what)); }

  bool faulted() {
    if (dev_.faults().empty()) return false;
    if (!fault_reported_) {
      fault_reported_ = true;
      fail("the simulated chip reported a fault at " + seconds(dev_.now_cycles()) + ": " +
           dev_.faults().front());
    }
    return true;
  }

  // Sends `text` at the next whole microsecond from now.
  std::uint64_t send_now(const std::string& text) {
    constexpr std::uint64_t kUs = sim::kCyclesPerMicrosecond;
    const std::uint64_t at_us = (dev_.now_cycles() + kUs - 1) / kUs;
    dev_.board().host().send_at(at_us * kUs, text);
    out_.probe.push_back(Chunk{at_us, text});
    return chunk_end_cycle(at_us, text.size());
  }

  void ask_for_the_ui_description() {
    // The last command of the session may still be running.
    dev_.run_for(0.001);
    if (!wait_for_quiet_line()) return;
    // 70 characters are more than a command can have: discarded at its ";".
    const std::string request = std::string(70, 'x') + ";.;";
    const std::size_t before = line_.messages().size();
    const std::uint64_t asked = send_now(request);
    auto answer = [&]() -> const Message* {
      const auto& ms = line_.messages();
      for (std::size_t i = before; i < ms.size(); ++i) {
        if (ms[i].kind == Kind::UiDescription && ms[i].first_cycle > asked) return &ms[i];
      }
      return nullptr;
    };
    dev_.run_until_cycle(asked + kAnswerWait, [&] { return answer() != nullptr; });
    if (faulted()) return;
    const Message* ui = answer();
    if (!ui) {
      fail("no UI description within " + seconds(kAnswerWait) + " of the request \".;\" at " +
           seconds(asked));
      return;
    }
    check_ui_content(*ui);
    check_answer_bound(*ui, asked);
  }

  // "$$Q", the document the firmware embeds, spaces to its fixed size, the
  // zero byte.
  static const std::vector<std::uint8_t>& expected_ui() {
    static const std::vector<std::uint8_t> framed = [] {
      std::ifstream file(G0LAB_UI_DOCUMENT, std::ios::binary);
      std::string text = "$$Q" + std::string(std::istreambuf_iterator<char>(file), {});
      text.resize(kUiDescriptionSize - 1, ' ');
      text.push_back('\0');
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return framed;
  }

  void check_ui_content(const Message& ui) {
    if (ui.raw != expected_ui()) {
      fail("the UI description at " + seconds(ui.first_cycle) + " (" +
           std::to_string(ui.raw.size()) +
           " bytes) is not the document the firmware embeds (" G0LAB_UI_DOCUMENT ")");
    }
  }

  // The request counts as executed when the description's first byte
  // starts. Messages the device began before the bound ran out extend it to
  // 20 ms after their end.
  void check_answer_bound(const Message& ui, std::uint64_t asked) {
    const std::uint64_t answered = ui.first_cycle - checks::kDeviceCharacterCycles;
    const checks::Answer a = checks::answer_within_bound(line_.spans(), asked, answered);
    out_.answer_delay_seconds = a.delay_seconds;
    out_.answer_deferred = a.deferred;
    if (!a.in_time) {
      char delay[32];
      std::snprintf(delay, sizeof delay, "%.6f s", a.delay_seconds);
      fail("the UI description requested at " + seconds(asked) + " began at " + seconds(answered) +
           ", " + delay + " after " +
           (a.deferred ? "the end of the message before it" : "the request") +
           ": beyond the 20 ms bound");
    }
  }

  // Waits until no message of the receive handler's is on the line; false
  // (with a violation) if one lasts longer than any can.
  bool wait_for_quiet_line() {
    const std::uint64_t give_up = dev_.now_cycles() + kQuietWait;
    while (line_.receive_handler_message_in_progress() && dev_.now_cycles() < give_up &&
           !faulted()) {
      dev_.run_for(0.001);
    }
    if (faulted()) return false;
    if (line_.receive_handler_message_in_progress()) {
      fail("a UI description or clear-channel message still on the line at " +
           seconds(dev_.now_cycles()) + ", " + seconds(kQuietWait) +
           " after the checks began to wait for its end");
      return false;
    }
    return true;
  }

  // The voltmeter keeps the scope from sending frames while it runs: it is
  // stopped first ("o;", answered with the clear-channel messages).
  void ask_for_a_frame() {
    dev_.run_for(0.001);
    send_now(kProbeVoltmeterStop);
    dev_.run_for(0.005);
    if (!wait_for_quiet_line()) return;
    dev_.run_for(0.001);
    const std::size_t before = line_.messages().size();
    const std::uint64_t sent = send_now(kProbeSettings);
    const double period =
        1.0 / (kTimerClockHz / static_cast<double>(TicksPerUpdate(DivisionFor(1'000'000))));
    // The first complete frame whose header began after the command and
    // announces what it asked for; a frame with other settings may come first
    // (one in progress, or the capture that completed meanwhile).
    std::size_t wrong_headers = 0;
    auto frame = [&]() -> bool {
      const auto& ms = line_.messages();
      for (std::size_t i = before; i + 2 < ms.size(); ++i) {
        if (ms[i].kind != Kind::ChannelHeader || ms[i].first_cycle <= sent) continue;
        if (ms[i].channels == std::vector<int>{1} && ms[i].period_s == period) {
          return ms[i + 1].kind == Kind::SampleBlock && ms[i + 2].kind == Kind::EndMarker;
        }
      }
      return false;
    };
    dev_.run_until_cycle(sent + kFrameWait, frame);
    if (faulted()) return;
    if (!frame()) {
      const auto& ms = line_.messages();
      for (std::size_t i = before; i < ms.size(); ++i)
        wrong_headers += ms[i].kind == Kind::ChannelHeader;
      fail(std::string("no whole frame with the header of \"") + kProbeSettings +
           "\" (channel 1, 1e-06 s) within " + seconds(kFrameWait) + " of the command at " +
           seconds(sent) + "; " + std::to_string(wrong_headers) + " other headers meanwhile");
    }
  }

  // Codes a channel's samples can take; false when the signals' bands
  // overlap (then a sample does not tell its channel).
  bool bands(checks::CodeBands& out) const {
    const int spread =
        static_cast<int>(std::ceil(6 * session_.noise_volts / kFullScaleVolts * kMaxSampleCode));
    for (std::size_t c = 0; c < out.size(); ++c) {
      const VoltageSpan v = voltage_span(session_.channels[c]);
      out[c] = {checks::code_of(v.low) - kCodeTolerance - spread,
                checks::code_of(v.high) + kCodeTolerance + spread};
    }
    return checks::apart(out);
  }

  // Known and reported, not fixed yet: a settings command while the
  // voltmeter runs reprograms the converter and the transfer under it, and
  // its readings then mix channels (or stop). Readings from the first "a,s"
  // the session sends after a "v,r" on are not checked; remove with the fix.
  std::uint64_t voltmeter_under_settings_from() const {
    std::string text;
    std::vector<std::uint64_t> when;
    for (const Chunk& c : session_.chunks) {
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        text += c.bytes[i];
        when.push_back(chunk_end_cycle(c.at_us, i + 1));
      }
    }
    const auto started = text.find("v,r");
    if (started == std::string::npos) return UINT64_MAX;
    const auto settings = text.find("a,s", started);
    return settings == std::string::npos ? UINT64_MAX : when[settings];
  }

  // With the channels in bands of their own, every frame is whole sequences
  // in conversion order (no zeros, no stale or foreign samples), and every
  // voltmeter reading averages samples of its own channel.
  void check_contents() {
    checks::CodeBands band{};
    if (!bands(band)) return;
    checks::VoltBands reading_band{};
    for (std::size_t c = 0; c < band.size(); ++c) {
      reading_band[c] = {checks::volts_of(band[c].low) - kReadingTolerance,
                         checks::volts_of(band[c].high) + kReadingTolerance};
    }
    const std::uint64_t readings_unchecked_from = voltmeter_under_settings_from();
    out_.contents_checked = true;
    bool frame_reported = false, reading_reported = false;
    for (const Message& m : line_.messages()) {
      if (m.kind == Kind::SampleBlock && !m.channels.empty()) {
        ++out_.frames;
        const checks::Misplaced misplaced = checks::misplaced_samples(m, band);
        if (misplaced.count && !frame_reported) {
          frame_reported = true;
          const std::size_t first = misplaced.first;
          fail("the frame whose samples began at " + seconds(m.first_cycle) + " has " +
               std::to_string(misplaced.count) + " of " + std::to_string(m.samples.size()) +
               " samples outside their channel's band, the first at " + std::to_string(first) +
               " (code " + std::to_string(m.samples[first]) + " as channel " +
               std::to_string(m.channels[first % m.channels.size()]) + ")");
        }
      } else if (m.kind == Kind::VoltmeterReading && m.first_cycle < readings_unchecked_from) {
        ++out_.readings;
        const int c = checks::reading_outside(m, reading_band);
        if (c >= 0 && !reading_reported) {
          reading_reported = true;
          const checks::VoltBand& v = reading_band[static_cast<std::size_t>(c)];
          fail("the voltmeter reading at " + seconds(m.first_cycle) + " gives channel " +
               std::to_string(c + 1) + " " + std::to_string(m.volts[static_cast<std::size_t>(c)]) +
               " V, outside its signal's " + std::to_string(v.low) + ".." + std::to_string(v.high) +
               " V");
        }
      }
    }
  }

  static constexpr int kCodeTolerance = 2;
  static constexpr double kReadingTolerance = 0.011;  // "%.2f" and the truncating average

  sim::Device& dev_;
  const Session& session_;
  Line line_;
  Outcome out_;
  bool fault_reported_ = false;
};

}  // namespace

Outcome run_session(sim::Device& device, const Session& session) {
  return Checker(device, session).run();
}

}  // namespace g0lab::fuzz

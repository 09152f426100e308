// g0lab-sim: the instrument's firmware on the simulated chip, with its serial
// line on stdout, a file or a pseudo-terminal, and the bench's signals set from
// the command line. See --help.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "host/lib/frame_decoder.hpp"
#include "host/lib/sim_options.hpp"
#include "native/native_device.hpp"
#include "sim/bench_wiring.hpp"
#include "sim/device.hpp"
#include "sim/event.hpp"
#include "sim/loopbacks.hpp"
#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/emulated_device.hpp"
#endif

namespace {

using g0lab::host::FrameDecoder;
using g0lab::host::MeterInputOption;
using g0lab::host::SignalOption;
using g0lab::host::SimOptions;
namespace sim = g0lab::sim;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr std::uint32_t kNoiseSeed = 0x6030AB;
// The exit code of a run that a chip fault ended under --strict.
constexpr int kChipFaultExit = 3;
constexpr double kStartUpBeforeServing = 0.01;  // seconds of simulated time

int usage_error(const std::string& message) {
  std::fprintf(stderr, "g0lab-sim: %s\n(g0lab-sim --help lists the options)\n", message.c_str());
  return 2;
}

sim::AnalogSource analog_source(const SignalOption& s) {
  switch (s.kind) {
    case SignalOption::Kind::Dc: return sim::AnalogSource::dc(s.volts);
    case SignalOption::Kind::Sine: return sim::AnalogSource::sine(s.hz, s.offset, s.amplitude);
    case SignalOption::Kind::Square:
      return sim::AnalogSource::square(s.hz, s.low, s.high, s.duty_percent / 100.0);
    case SignalOption::Kind::Triangle: return sim::AnalogSource::triangle(s.hz, s.low, s.high);
  }
  return sim::AnalogSource::dc(0);
}

// Where the device's bytes go: raw, or decoded into one text line per message.
class Output {
 public:
  Output(std::FILE* file, bool decode) : file_(file), decode_(decode) {}

  void byte(const sim::LineByte& b) {
    if (!file_) return;
    if (!decode_) {
      std::fputc(b.value, file_);
      return;
    }
    decoder_.feed(b.value, b.cycle);
    print(decoder_.take());
  }
  void flush() {
    if (file_) std::fflush(file_);
  }
  bool failed() const { return file_ && std::ferror(file_); }
  void finish() {
    if (file_ && decode_) {
      decoder_.finish();
      std::uint64_t cut_off = 0;
      for (const auto& m : decoder_.take()) {
        if (m.cut_off) cut_off += m.size();
        std::fprintf(file_, "%s\n", to_text(m).c_str());
      }
      // The decoder counts a cut-off message's bytes as skipped; they are
      // reported above.
      if (decoder_.skipped() > cut_off)
        std::fprintf(file_, "skipped %llu bytes in %llu places\n",
                     static_cast<unsigned long long>(decoder_.skipped() - cut_off),
                     static_cast<unsigned long long>(decoder_.resyncs() - (cut_off ? 1 : 0)));
    }
    flush();
  }

 private:
  void print(const std::vector<g0lab::host::Message>& messages) {
    for (const auto& m : messages) std::fprintf(file_, "%s\n", to_text(m).c_str());
  }

  std::FILE* file_;
  bool decode_;
  FrameDecoder decoder_;
};

// A pseudo-terminal: a terminal program opens the slave side, we serve the master.
class Pty {
 public:
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  bool open(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
      error = "cannot name the pseudo-terminal";
      return false;
    }
    path_ = name;
    // Hold the slave open ourselves, in raw mode: bytes pass unchanged, and a
    // terminal program may come and go without the master seeing a hang-up.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ >= 0) {
      termios t{};
      if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
      }
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  const std::string& path() const { return path_; }

  // What the terminal program wrote since the last call.
  std::string read_available() {
    std::string in;
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
  }

  void queue(std::uint8_t byte) {
    // Nobody reading: keep at most this much, dropping the oldest.
    constexpr std::size_t kMaxPending = 1 << 20;
    if (pending_.size() >= kMaxPending) pending_.erase(0, kMaxPending / 2);
    pending_.push_back(static_cast<char>(byte));
  }

  void write_pending() {
    while (!pending_.empty()) {
      const ssize_t n = ::write(master_, pending_.data(), pending_.size());
      if (n <= 0) break;
      pending_.erase(0, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string pending_;
};

// A stable name for the pseudo-terminal: PATH is a symbolic link to it while
// this run serves it. Replaced atomically, so a program reopening PATH finds
// either the old terminal or the new one, never a missing link; removed at
// exit unless another run has taken it over.
class PtyLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink() {
    if (link_.empty()) return;
    char buf[4096];
    const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target_) ::unlink(link_.c_str());
  }

  bool make(const std::string& link, const std::string& target, std::string& error) {
    const std::string tmp = link + ".new." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
      error = "--pty-link: cannot make '" + link + "' a link to " + target + ": " +
              std::strerror(errno);
      ::unlink(tmp.c_str());
      return false;
    }
    link_ = link;
    target_ = target;
    return true;
  }

 private:
  std::string link_;
  std::string target_;
};

// Warns when characters the host sends are lost: the device's receiver is not
// enabled yet when a character's stop bit ends, or the previous character is
// still unread then (the device is executing a command inside its receive
// handler; the new character replaces the unread one). A probe looks at the
// receiver just before each character lands.
class LossWatch {
 public:
  explicit LossWatch(sim::Device& device) : device_(device) {}

  // `text` was just queued on the line; its last character ends at `last_end`.
  void watch(const std::string& text, std::uint64_t last_end) {
    if (text.empty()) return;
    auto burst = std::make_shared<Burst>();
    burst->text = text;
    burst->remaining = text.size();
    sim::Scheduler& scheduler = device_.board().scheduler();
    const std::uint64_t character = sim::HostLine::character_end(0, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The line spaces characters by one character time (rounded per run);
      // a few cycles early is still after the previous character landed.
      const std::uint64_t end = last_end - (text.size() - 1 - i) * character;
      const std::uint64_t at = end > kProbeLead ? end - kProbeLead : 0;
      probes_.emplace_back(scheduler).arm_at(at, [this, burst] { probe(*burst); });
    }
    // Probes that have looked are done with.
    while (!probes_.empty() && !probes_.front().armed()) probes_.pop_front();
  }

 private:
  static constexpr std::uint64_t kProbeLead = 4;

  struct Burst {
    std::string text;
    std::size_t remaining = 0;
    std::size_t before_enabled = 0;
    std::size_t while_busy = 0;
  };

  void probe(Burst& b) {
    using sim::Usart;
    Usart& usart = device_.board().usart1();
    if ((usart.peek(Usart::kCr1) & (Usart::kUe | Usart::kRe)) != (Usart::kUe | Usart::kRe))
      ++b.before_enabled;
    else if (usart.peek(Usart::kIsr) & Usart::kRxne)
      ++b.while_busy;
    if (--b.remaining == 0) report(b);
  }

  void report(const Burst& b) {
    const double t = device_.now();
    std::string shown;
    for (char c : b.text.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (b.text.size() > 40) shown += "...";
    if (b.before_enabled)
      std::fprintf(stderr,
                   "g0lab-sim: warning: t=%.6f s: %zu of the %zu characters of \"%s\" arrived "
                   "before the device's "
                   "receiver was enabled and were lost (the %s device enables it during its "
                   "start-up; send later)\n",
                   t, b.before_enabled, b.text.size(), shown.c_str(),
                   std::string(device_.kind()).c_str());
    if (b.while_busy)
      std::fprintf(stderr,
                   "g0lab-sim: warning: t=%.6f s: %zu characters of \"%s\" were lost: they arrived "
                   "while the device "
                   "was still executing a command (wait for each command to finish before sending "
                   "the next)\n",
                   t, b.while_busy, shown.c_str());
  }

  sim::Device& device_;
  std::deque<sim::Event> probes_;  // a deque: an Event stays where it was made
};

// The datasheet specifies the converter for source resistances up to 50 kOhm.
void warn_about_impedance(const SimOptions& o) {
  constexpr double kMaxSourceOhms = 50'000;
  for (int ch = 0; ch < 3; ++ch) {
    const double ohms = o.impedance_ohms[static_cast<std::size_t>(ch)];
    if (ohms > kMaxSourceOhms)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --impedance %d:%.0f is above the datasheet's 50 kOhm for "
                   "the converter's inputs; readings there are not specified\n",
                   ch + 1, ohms);
  }
}

// Signals outside what the converter measures are clipped to 0 or full scale.
void warn_about_clipping(const SimOptions& o) {
  constexpr double kFullScale = 3.3;
  for (int ch = 0; ch < 3; ++ch) {
    const auto span = g0lab::host::voltage_span(o.channels[static_cast<std::size_t>(ch)]);
    if (span.low < 0 || span.high > kFullScale)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --ch%d spans %.3f..%.3f V; the converter measures 0..%.1f "
                   "V and clips "
                   "the rest\n",
                   ch + 1, span.low, span.high, kFullScale);
  }
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The output pins and the generators' timers, measured over the second half of
// the time after the last byte the host sent (when the settings have settled).
bool write_summary(const std::string& path, sim::Device& device) {
  sim::Board& board = device.board();
  const std::uint64_t now = device.now_cycles();
  const std::uint64_t settled = std::min(now, board.host().idle_at());
  const std::uint64_t from = settled + (now - settled) / 2;

  std::string j = "{\n";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "  \"device\": %s,\n  \"time_s\": %.6f,\n  \"window_s\": [%.6f, %.6f],\n",
                json_string(std::string(device.kind())).c_str(), sim::cycles_to_seconds(now),
                sim::cycles_to_seconds(from), sim::cycles_to_seconds(now));
  j += buf;
  std::snprintf(buf, sizeof buf, "  \"bytes_received\": %llu,\n",
                static_cast<unsigned long long>(board.host().received_count()));
  j += buf;
  j += "  \"faults\": [";
  for (std::size_t i = 0; i < device.faults().size(); ++i)
    j += (i ? ", " : "") + json_string(device.faults()[i]);
  j += "],\n  \"chip_faults\": [";
  for (std::size_t i = 0; i < board.chip_faults().size(); ++i)
    j += (i ? ", " : "") + json_string(board.chip_faults()[i]);
  j += "],\n  \"pins\": {\n";
  const char* pins[] = {"PA15", "PB9"};
  for (int i = 0; i < 2; ++i) {
    const sim::WaveMeasure w = board.pins().measure(pins[i], from, now);
    std::snprintf(buf, sizeof buf,
                  "    \"%s\": {\"toggles\": %s, \"frequency_hz\": %.6f, \"duty\": %.6f}%s\n",
                  pins[i], w.toggles ? "true" : "false", w.frequency_hz, w.duty, i == 0 ? "," : "");
    j += buf;
  }
  j += "  },\n  \"timers\": {\n";
  struct Named {
    const char* name;
    sim::Timer& timer;
  };
  const Named timers[] = {{"TIM2", board.tim2()}, {"TIM17", board.tim17()}};
  for (int i = 0; i < 2; ++i) {
    using sim::Timer;
    Timer& t = timers[i].timer;
    std::snprintf(
        buf, sizeof buf,
        "    \"%s\": {\"PSC\": %u, \"ARR\": %u, \"CCR1\": %u, \"CEN\": %u, \"CC1E\": %u}%s\n",
        timers[i].name, t.peek(Timer::kPsc), t.peek(Timer::kArr), t.peek(Timer::kCcr1),
        (t.peek(Timer::kCr1) & Timer::kCen) ? 1u : 0u,
        (t.peek(Timer::kCcer) & Timer::kCc1e) ? 1u : 0u, i == 0 ? "," : "");
    j += buf;
  }
  j += "  }\n}\n";

  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(j.data(), 1, j.size(), f) == j.size();
  return std::fclose(f) == 0 && ok;
}

std::unique_ptr<sim::Device> make_device(const SimOptions& o, std::string& error) {
  if (o.emulate_elf.empty()) return g0lab::native::make_native_device();
#if defined(G0LAB_HAVE_EMULATOR)
  if (::access(o.emulate_elf.c_str(), R_OK) != 0) {
    error = "--emulate: cannot read '" + o.emulate_elf + "'";
    return nullptr;
  }
  return g0lab::emu::make_emulated_device(o.emulate_elf);
#else
  error =
      "--emulate: this build has no emulator (libunicorn-dev was missing when it was configured)";
  return nullptr;
#endif
}

int run(const SimOptions& o) {
  std::string error;
  std::FILE* out_file = nullptr;
  bool close_out = false;
  if (o.out_file == "-" || (o.out_file.empty() && !o.pty)) {
    out_file = stdout;
  } else if (!o.out_file.empty()) {
    out_file = std::fopen(o.out_file.c_str(), "wb");
    if (!out_file)
      return usage_error("--out: cannot write '" + o.out_file + "': " + std::strerror(errno));
    close_out = true;
  }

  std::unique_ptr<sim::Device> device;
  try {
    device = make_device(o, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!device) return usage_error(error);
  sim::Board& board = device->board();
  board.set_tim2(o.tim2 == g0lab::host::Tim2Option::Absent     ? sim::Tim2Fitting::Absent
                 : o.tim2 == g0lab::host::Tim2Option::Faulting ? sim::Tim2Fitting::Faulting
                                                               : sim::Tim2Fitting::Present);
  board.set_strict(o.strict);
  board.set_chip_fault_listener([&](const std::string& m) {
    std::fprintf(stderr, "g0lab-sim: t=%.6f s: chip fault (the run goes on): %s\n", device->now(),
                 m.c_str());
  });

  for (int ch = 1; ch <= sim::wiring::kAnalogChannels; ++ch) {
    const std::size_t i = static_cast<std::size_t>(ch - 1);
    board.analog().set(sim::wiring::analog_input(ch), analog_source(o.channels[i]));
    board.analog().set_resistance(sim::wiring::analog_input(ch), o.impedance_ohms[i]);
  }
  if (o.noise_rms > 0) board.analog().set_noise(o.noise_rms, kNoiseSeed);
  if (o.meter_in.kind == MeterInputOption::Kind::Square)
    board.pins().set_meter_input(
        sim::DigitalSource::square(o.meter_in.hz, o.meter_in.duty_percent / 100.0));
  else if (o.meter_in.kind == MeterInputOption::Kind::Pin)
    board.pins().set_meter_input(sim::DigitalSource::jumper(o.meter_in.pin));
  if (o.loopbacks) sim::wire_check_loopbacks(board);
  LossWatch losses(*device);
  warn_about_clipping(o);
  warn_about_impedance(o);
  for (const auto& s : o.sends) {
    if (o.for_seconds && s.time_s > *o.for_seconds)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --send at %g s lies beyond --for %g s and is never sent\n",
                   s.time_s, *o.for_seconds);
    device->send_at(s.time_s, s.text);
    losses.watch(s.text, board.host().idle_at());
  }

  Pty pty;
  PtyLink link;
  if (o.pty) {
    // A board is powered up before a terminal program connects to it: the
    // device finishes its start-up (its receiver enabled) before the terminal
    // is served, so the first characters a program sends are not lost.
    device->run_until_cycle(device->now_cycles() + sim::seconds_to_cycles(kStartUpBeforeServing));
    if (!pty.open(error)) {
      std::fprintf(stderr, "g0lab-sim: %s\n", error.c_str());
      return 1;
    }
    if (!o.pty_link.empty() && !link.make(o.pty_link, pty.path(), error)) {
      std::fprintf(stderr, "g0lab-sim: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", pty.path().c_str());
    std::fflush(stdout);
  }

  Output output(out_file, o.decode);
  // Every byte goes out as it comes (to the file, the decoder, the terminal):
  // the line keeps only its latest bytes, so a run of an afternoon on a
  // pseudo-terminal does not grow.
  board.host().set_history_limit(64 * 1024);
  board.add_receive_listener([&](const sim::LineByte& b) {
    output.byte(b);
    if (o.pty) pty.queue(b.value);
  });

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  const std::uint64_t end =
      o.for_seconds ? device->now_cycles() + sim::seconds_to_cycles(*o.for_seconds) : UINT64_MAX;
  // Paced runs go in small steps so that the line feels live; fast ones in
  // larger steps, only to look at the stop flag now and then.
  const std::uint64_t step = sim::seconds_to_cycles(o.paced() ? 0.002 : 0.05);
  const auto wall_start = std::chrono::steady_clock::now();
  const std::uint64_t sim_start = device->now_cycles();
  int status = 0;
  try {
    while (!g_stop && device->now_cycles() < end) {
      if (o.pty) {
        const std::string in = pty.read_available();
        if (!in.empty()) {
          device->send(in);
          losses.watch(in, board.host().idle_at());
        }
      }
      const std::uint64_t now = device->now_cycles();
      const std::uint64_t target = end - now > step ? now + step : end;
      device->run_until_cycle(target);
      if (o.pty) pty.write_pending();
      if (!device->faults().empty() || output.failed()) break;
      if (o.paced()) {
        output.flush();
        const auto due =
            wall_start +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(sim::cycles_to_seconds(target - sim_start)));
        std::this_thread::sleep_until(due);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "g0lab-sim: the simulation stopped: %s\n", e.what());
    status = 1;
  }
  output.finish();
  if (close_out) std::fclose(out_file);

  for (const auto& f : device->faults())
    std::fprintf(stderr, "g0lab-sim: t=%.6f s: device fault: %s\n", device->now(), f.c_str());
  if (!device->faults().empty() || !board.chip_faults().empty()) status = 1;
  // Under --strict the first chip fault is what ended the run.
  if (o.strict && !board.chip_faults().empty()) status = kChipFaultExit;
  if (!o.summary_file.empty() && !write_summary(o.summary_file, *device)) {
    std::fprintf(stderr, "g0lab-sim: cannot write the summary to '%s'\n", o.summary_file.c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = g0lab::host::parse_sim_options(argc, argv);
  if (!parsed.ok()) return usage_error(parsed.error);
  if (parsed.options.help) {
    std::fputs(g0lab::host::sim_usage().c_str(), stdout);
    return 0;
  }
  return run(parsed.options);
}

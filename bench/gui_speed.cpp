// The graphical host while captures arrive at the line's full rate: how much
// of one core it uses, and how long from a frame's last byte to the window
// having drawn it. Goals: under 5 % of a core, under 50 ms.
//
//   QT_QPA_PLATFORM=offscreen g0lab-gui-bench [--seconds S] [--channels 1|3]
//                                             [--persistence] [--spectrum]
//
// The program's own window and host (GuiHost, Main.qml, the device's UI
// description) connect to a device played on a pseudo-terminal: it answers
// the request for the description and then sends, back to back at 11,520
// bytes a second (115,200 baud, ten bits a character), what the scope sends
// in continuous operation: the value report, then a capture of the settings
// the window applied (sines, a frame number in each frame's first sample).
// The player's own thread is left out of the CPU figure. The latency is from
// the moment the frame's last byte went into the terminal to the end of the
// first frame the window swapped after its plot painted that capture.
// Nothing is asserted.
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/instrument_limits.hpp"
#include "host/gui/app/host_window.hpp"
#include "host/gui/plot_item.hpp"
#include "host/lib/commands.hpp"
#include "host/lib/pseudo_terminal.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
constexpr double kWarmUpS = 3;      // connect, description, first frames: not measured
constexpr std::size_t kChunk = 64;  // bytes a USB adapter hands on at a time

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string framed_description() {
  std::ifstream in(G0LAB_UI_DOCUMENT, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string framed = "$$Q" + s.str();
  framed.resize(kUiDescriptionSize - 1, ' ');
  return framed + '\0';
}

// A capture as the device sends it for `settings`, its first sample the
// frame's number.
std::string capture_frame(const g0lab::host::ScopeSettings& settings, std::uint32_t number) {
  const auto channels = settings.enabled();
  std::string f = "$$C";
  for (std::size_t k = 0; k < channels.size(); ++k)
    f += (k ? "+" : "") + std::to_string(channels[k]);
  f += ",f8";
  const double period = g0lab::host::sample_period(settings.rate);
  std::uint64_t bits;
  std::memcpy(&bits, &period, 8);
  for (int k = 0; k < 8; ++k) f += static_cast<char>((bits >> (8 * k)) & 0xFF);
  f += ",3072,12,0,3.3;u2";
  for (std::size_t i = 0; i < kRingSamples; ++i) {
    const std::size_t row = i / channels.size(), ch = i % channels.size();
    const double t = static_cast<double>(row) * period;
    std::uint16_t code = static_cast<std::uint16_t>(
        2048 + 1200 * std::sin(2 * M_PI * 1000.0 * (ch + 1) * t + static_cast<double>(number)));
    if (i == 0) code = static_cast<std::uint16_t>(number % 4096);
    f += static_cast<char>(code & 0xFF);
    f += static_cast<char>(code >> 8);
  }
  return f + std::string(";$$D") + '\0';
}

const char* const kReport =
    "$$Vmeasured_frequency:0;$$Vva:0.0000;$$Vvb:0.0000;$$Vvc:0.0000;$$Vpulse_width:0;";

// The device: answers ".;" with the description, then streams at the
// line's rate. Records when each frame's last byte went out.
class Player {
 public:
  explicit Player(g0lab::host::ScopeSettings settings) : settings_(settings) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Player() {
    stop_ = true;
    thread_.join();
  }
  const std::string& path() const { return terminal_.path(); }
  double cpu_s() const { return cpu_s_; }
  void start_streaming() { streaming_ = true; }
  // When frame `number` ended on the line, if it did.
  std::optional<Clock::time_point> sent_at(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    if (number < first_number_ || number - first_number_ >= ends_.size()) return std::nullopt;
    return ends_[number - first_number_];
  }

 private:
  void serve() {
    std::string pending;
    std::string received;
    std::uint32_t number = first_number_;
    std::size_t frame_end = std::string::npos;  // in `pending`, the next frame's end
    auto next_write = Clock::now();
    while (!stop_) {
      if (terminal_.wait(1) & POLLIN) {
        terminal_.read_available(received);
        for (std::size_t at; (at = received.find(".;")) != std::string::npos;) {
          received.erase(0, at + 2);
          pending = framed_description() + pending;
          if (frame_end != std::string::npos) frame_end += kUiDescriptionSize;
        }
        if (received.size() > 4096) received.erase(0, received.size() - 16);
      }
      if (pending.empty() && streaming_) {
        pending = std::string(kReport) + capture_frame(settings_, number);
        frame_end = pending.size();
      }
      const auto now = Clock::now();
      if (pending.empty() || now < next_write) continue;
      const std::size_t n = std::min(kChunk, pending.size());
      const std::size_t written = terminal_.write_some(std::string_view(pending).substr(0, n));
      if (written == 0) continue;
      pending.erase(0, written);
      next_write += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(written) / kLineBytesPerSecond));
      if (next_write < now - std::chrono::milliseconds(50)) next_write = now;  // after a pause
      if (frame_end != std::string::npos) {
        if (frame_end <= written) {
          std::lock_guard lock(mutex_);
          ends_.push_back(Clock::now());
          ++number;
          frame_end = std::string::npos;
        } else {
          frame_end -= written;
        }
      }
      cpu_s_ = thread_cpu_s();
    }
    cpu_s_ = thread_cpu_s();
  }

  g0lab::host::ScopeSettings settings_;
  g0lab::host::PseudoTerminal terminal_;  // the far end held open: the host's closing is no hang-up
  std::atomic<bool> stop_{false}, streaming_{false};
  std::atomic<double> cpu_s_{0};
  std::mutex mutex_;
  const std::uint32_t first_number_ = 1;
  std::vector<Clock::time_point> ends_;
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct BenchOptions {
  double seconds = 30;
  int channels = 3;
  bool persistence = false;
  bool spectrum = false;
};

std::optional<BenchOptions> read_options(int argc, char** argv) {
  BenchOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--channels" && i + 1 < argc) {
      o.channels = std::atoi(argv[++i]);
    } else if (a == "--persistence") {
      o.persistence = true;
    } else if (a == "--spectrum") {
      o.spectrum = true;
    } else {
      std::fprintf(stderr,
                   "usage: g0lab-gui-bench [--seconds S] [--channels 1|3] [--persistence] "
                   "[--spectrum]\n");
      return std::nullopt;
    }
  }
  return o;
}

// The plot item of the document the window shows.
g0lab::gui::PlotItem* find_plot(QQuickWindow& window) {
  if (auto* plot = window.contentItem()->findChild<g0lab::gui::PlotItem*>()) return plot;
  g0lab::gui::PlotItem* found = nullptr;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (auto* p = qobject_cast<g0lab::gui::PlotItem*>(i)) found = p;
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(window.contentItem());
  return found;
}

// The window while the player streams: once the remembered settings are
// sent, the settings of the run are applied and the stream starts; each
// frame the plot paints is timed from its last byte on the line to the
// window's next swap, and the process's CPU time is taken over the run
// (less the player's thread).
class Measurement {
 public:
  Measurement(g0lab::gui::HostWindow& w, Player& player, const BenchOptions& o,
              const g0lab::host::ScopeSettings& settings)
      : w_(w), player_(player), options_(o), settings_(settings) {
    QObject::connect(&w.host(), &g0lab::gui::GuiHost::settingsRestored, [this] { begin_stream(); });
    QObject::connect(&w.host().session(), &g0lab::gui::Session::captureChanged, [this] {
      const auto& c = w_.host().session().capture();
      if (c && !c->codes.empty() && !c->codes[0].empty()) last_number_ = c->codes[0][0];
    });
    QObject::connect(&w.window(), &QQuickWindow::frameSwapped, [this] { swapped(); });
  }

  // After the warm-up (connect, description, first frames).
  void start() {
    measuring_ = true;
    cpu_at_start_ = process_cpu_s();
    player_at_start_ = player_.cpu_s();
    wall_start_ = Clock::now();
  }

  // The figures, printed; the exit code (1 when no frame was timed).
  int report() const {
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start_).count();
    const double cpu = (process_cpu_s() - cpu_at_start_) - (player_.cpu_s() - player_at_start_);
    const std::size_t frame_bytes = std::strlen(kReport) + capture_frame(settings_, 0).size();
    std::printf(
        "g0lab-gui at the line's full rate (%d channel%s%s%s, frames of %zu bytes, %.2f a "
        "second; offscreen, software rendering): %.1f s\n",
        options_.channels, options_.channels == 1 ? "" : "s",
        options_.persistence ? ", persistence" : "", options_.spectrum ? ", spectrum view" : "",
        frame_bytes, kLineBytesPerSecond / static_cast<double>(frame_bytes), wall);
    std::printf("  CPU: %.2f %% of one core (goal: under 5 %%)\n", 100 * cpu / wall);
    std::printf(
        "  last byte to drawn: median %.1f ms, 95th percentile %.1f ms, max %.1f ms over %zu "
        "frames (goal: under 50 ms)\n",
        percentile(latencies_ms_, 0.5), percentile(latencies_ms_, 0.95),
        latencies_ms_.empty() ? NAN : *std::max_element(latencies_ms_.begin(), latencies_ms_.end()),
        latencies_ms_.size());
    return latencies_ms_.empty() ? 1 : 0;
  }

 private:
  void begin_stream() {
    w_.host().apply(QString::fromStdString(g0lab::host::settings_command(settings_).text));
    if (auto* plot = find_plot(w_.window())) {
      QObject::connect(plot, &g0lab::gui::PlotItem::painted,
                       [this] { painted_numbers_.push_back(last_number_); });
      if (options_.persistence) plot->set_persistence(true);
      if (options_.spectrum) plot->set_mode("spectrum");
    }
    player_.start_streaming();
  }

  void swapped() {
    const auto now = Clock::now();
    for (std::uint32_t n : painted_numbers_) {
      if (n == previous_ || !measuring_) continue;
      previous_ = n;
      if (const auto sent = player_.sent_at(n))
        latencies_ms_.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
    }
    painted_numbers_.clear();
  }

  g0lab::gui::HostWindow& w_;
  Player& player_;
  BenchOptions options_;
  g0lab::host::ScopeSettings settings_;
  std::vector<std::uint32_t> painted_numbers_;  // painted, waiting for the window's next swap
  std::vector<double> latencies_ms_;
  bool measuring_ = false;
  std::uint32_t last_number_ = 0;
  std::uint32_t previous_ = 0;
  double cpu_at_start_ = 0, player_at_start_ = 0;
  Clock::time_point wall_start_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings of this run only.
  char config[] = "/tmp/g0lab-gui-bench.XXXXXX";
  if (!mkdtemp(config)) return 1;
  qputenv("XDG_CONFIG_HOME", config);

  g0lab::host::ScopeSettings settings;
  settings.trigger = g0lab::host::TriggerMode::Rising;
  settings.channels = {true, options->channels >= 2, options->channels >= 3};

  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName("g0lab");
  QCoreApplication::setApplicationName("g0lab-gui-bench");
  Player player(settings);
  int code = 1;
  {
    g0lab::gui::HostWindow window;
    if (!window.loaded()) return 1;
    Measurement measurement(window, player, *options, settings);
    window.host().connectTo(QString::fromStdString(player.path()));
    QTimer::singleShot(static_cast<int>(kWarmUpS * 1000), [&] { measurement.start(); });
    QTimer::singleShot(static_cast<int>((kWarmUpS + options->seconds) * 1000), [&] {
      code = measurement.report();
      QCoreApplication::quit();
    });
    app.exec();
  }
  std::filesystem::remove_all(config);
  return code;
}

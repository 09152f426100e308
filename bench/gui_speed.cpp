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

#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/instrument_limits.hpp"
#include "host/gui/app/gui_host.hpp"
#include "host/gui/plot_item.hpp"
#include "host/lib/commands.hpp"
#include "host/lib/pseudo_terminal.hpp"

Q_IMPORT_QML_PLUGIN(G0labViewPlugin)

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

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  int channels = 3;
  bool persistence = false, spectrum = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--channels" && i + 1 < argc) {
      channels = std::atoi(argv[++i]);
    } else if (a == "--persistence") {
      persistence = true;
    } else if (a == "--spectrum") {
      spectrum = true;
    } else {
      std::fprintf(stderr,
                   "usage: g0lab-gui-bench [--seconds S] [--channels 1|3] [--persistence] "
                   "[--spectrum]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings of this run only.
  char config[] = "/tmp/g0lab-gui-bench.XXXXXX";
  if (!mkdtemp(config)) return 1;
  qputenv("XDG_CONFIG_HOME", config);

  g0lab::host::ScopeSettings settings;
  settings.trigger = g0lab::host::TriggerMode::Rising;
  settings.channels = {true, channels >= 2, channels >= 3};
  const std::string command = g0lab::host::settings_command(settings).text;

  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName("g0lab");
  QCoreApplication::setApplicationName("g0lab-gui-bench");
  Player player(settings);
  int code = 0;
  {
    // As the program: the engine goes before the host (its bindings read it).
    auto engine_owner = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine& engine = *engine_owner;
    engine.addImportPath("qrc:/qt/qml");
    g0lab::gui::GuiHost host(engine, {});
    engine.rootContext()->setContextProperty("host", &host);
    engine.load(QUrl("qrc:/g0lab/Main.qml"));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window || !host.attach(window)) return 1;

    // Frame numbers painted and waiting for the window's next swap.
    std::vector<std::uint32_t> painted_numbers;
    std::vector<double> latencies_ms;
    bool measuring = false;
    std::uint32_t last_number = 0;
    g0lab::gui::PlotItem* plot = nullptr;
    QObject::connect(&host, &g0lab::gui::GuiHost::settingsRestored, [&] {
      host.apply(QString::fromStdString(command));
      plot = window->contentItem()->findChild<g0lab::gui::PlotItem*>();
      if (!plot) {
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
          if (auto* p = qobject_cast<g0lab::gui::PlotItem*>(i)) plot = p;
          for (QQuickItem* c : i->childItems()) walk(c);
        };
        walk(window->contentItem());
      }
      if (plot)
        QObject::connect(plot, &g0lab::gui::PlotItem::painted,
                         [&] { painted_numbers.push_back(last_number); });
      if (plot && persistence) plot->set_persistence(true);
      if (plot && spectrum) plot->set_mode("spectrum");
      player.start_streaming();
    });

    QObject::connect(&host.session(), &g0lab::gui::Session::captureChanged, [&] {
      const auto& c = host.session().capture();
      if (c && !c->codes.empty() && !c->codes[0].empty()) last_number = c->codes[0][0];
    });
    std::uint32_t previous = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
      const auto now = Clock::now();
      for (std::uint32_t n : painted_numbers) {
        if (n == previous || !measuring) continue;
        previous = n;
        if (const auto sent = player.sent_at(n))
          latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
      }
      painted_numbers.clear();
    });
    host.connectTo(QString::fromStdString(player.path()));

    double cpu_at_start = 0, player_at_start = 0;
    Clock::time_point wall_start;
    QTimer::singleShot(static_cast<int>(kWarmUpS * 1000), [&] {
      measuring = true;
      cpu_at_start = process_cpu_s();
      player_at_start = player.cpu_s();
      wall_start = Clock::now();
    });
    QTimer::singleShot(static_cast<int>((kWarmUpS + seconds) * 1000), [&] {
      const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
      const double cpu = (process_cpu_s() - cpu_at_start) - (player.cpu_s() - player_at_start);
      const std::size_t frame_bytes = std::strlen(kReport) + capture_frame(settings, 0).size();
      std::printf(
          "g0lab-gui at the line's full rate (%d channel%s%s%s, frames of %zu bytes, %.2f a "
          "second; offscreen, software rendering): %.1f s\n",
          channels, channels == 1 ? "" : "s", persistence ? ", persistence" : "",
          spectrum ? ", spectrum view" : "", frame_bytes,
          kLineBytesPerSecond / static_cast<double>(frame_bytes), wall);
      std::printf("  CPU: %.2f %% of one core (goal: under 5 %%)\n", 100 * cpu / wall);
      std::printf(
          "  last byte to drawn: median %.1f ms, 95th percentile %.1f ms, max %.1f ms over %zu "
          "frames (goal: under 50 ms)\n",
          percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.95),
          latencies_ms.empty() ? NAN : *std::max_element(latencies_ms.begin(), latencies_ms.end()),
          latencies_ms.size());
      if (latencies_ms.empty()) code = 1;
      QCoreApplication::quit();
    });
    app.exec();
    engine_owner.reset();
  }
  std::filesystem::remove_all(config);
  return code;
}

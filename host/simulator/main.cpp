// g0lab-sim: the instrument's firmware on the simulated chip, with its serial
// line on stdout, a file or a pseudo-terminal, and the bench's signals set from
// the command line. See --help.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "host/lib/sim_command_line.hpp"
#include "host/simulator/bench_setup.hpp"
#include "host/simulator/line_output.hpp"
#include "host/simulator/loss_watch.hpp"
#include "host/simulator/run_summary.hpp"
#include "host/simulator/served_terminal.hpp"

namespace {

using g0lab::host::SimOptions;
using g0lab::simulator::LineOutput;
using g0lab::simulator::LossWatch;
using g0lab::simulator::ServedTerminal;
namespace sim = g0lab::sim;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr int kUsageExit = 2;
// The exit code of a run that a chip fault ended under --strict.
constexpr int kChipFaultExit = 3;
constexpr double kStartUpBeforeServing = 0.01;  // seconds of simulated time
// The line keeps only its latest bytes: every byte goes out as it comes (to
// the file, the decoder, the terminal), and a run of an afternoon on a
// pseudo-terminal does not grow.
constexpr std::size_t kLineHistory = 64 * 1024;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "g0lab-sim: %s\n(g0lab-sim --help lists the options)\n", message.c_str());
  return kUsageExit;
}

// Where the device's bytes go: --out's file, standard output, or nowhere
// (--pty alone).
class OutFile {
 public:
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  explicit OutFile(const SimOptions& o) {
    if (o.out_file == "-" || (o.out_file.empty() && !o.pty)) {
      file_ = stdout;
    } else if (!o.out_file.empty()) {
      file_ = std::fopen(o.out_file.c_str(), "wb");
      if (!file_) error_ = "--out: cannot write '" + o.out_file + "': " + std::strerror(errno);
      owned_ = file_ != nullptr;
    }
  }
  ~OutFile() { close(); }
  std::FILE* get() const { return file_; }
  const std::string& error() const { return error_; }
  void close() {
    if (owned_) std::fclose(file_);
    owned_ = false;
  }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string error_;
};

// The host's --send texts, each put on the line at its time and watched for
// characters the device loses.
void schedule_sends(sim::Device& device, const SimOptions& o, LossWatch& losses) {
  for (const auto& s : o.sends) {
    if (o.for_seconds && s.time_s > *o.for_seconds)
      std::fprintf(stderr,
                   "g0lab-sim: warning: --send at %g s lies beyond --for %g s and is never sent\n",
                   s.time_s, *o.for_seconds);
    device.send_at(s.time_s, s.text);
    losses.watch(s.text, device.board().host().idle_at());
  }
}

// The pseudo-terminal, its path printed once it is served (and its link
// made). A board is powered up before a terminal program connects to it: the
// device finishes its start-up (its receiver enabled) first, so the first
// characters a program sends are not lost. Nothing with `error` set.
std::unique_ptr<ServedTerminal> serve_terminal(sim::Device& device, const SimOptions& o,
                                               std::string& error) {
  device.run_until_cycle(device.now_cycles() + sim::seconds_to_cycles(kStartUpBeforeServing));
  std::unique_ptr<ServedTerminal> terminal;
  try {
    terminal = std::make_unique<ServedTerminal>();
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  if (!o.pty_link.empty() && !terminal->link(o.pty_link, error)) {
    error = "--pty-link: " + error;
    return nullptr;
  }
  std::printf("%s\n", terminal->path().c_str());
  std::fflush(stdout);
  return terminal;
}

// Runs simulated time until --for ends, a signal comes, the device faults or
// the output fails: paced runs in small steps, so that the line feels live,
// and as slow as the wall clock; fast ones in larger steps, only to look at
// the stop flag now and then. 1 when the simulation itself stopped.
int run_device(sim::Device& device, const SimOptions& o, LineOutput& output,
               ServedTerminal* terminal, LossWatch& losses) {
  const std::uint64_t end =
      o.for_seconds ? device.now_cycles() + sim::seconds_to_cycles(*o.for_seconds) : UINT64_MAX;
  const std::uint64_t step = sim::seconds_to_cycles(o.paced() ? 0.002 : 0.05);
  const auto wall_start = std::chrono::steady_clock::now();
  const std::uint64_t sim_start = device.now_cycles();
  try {
    while (!g_stop && device.now_cycles() < end) {
      if (terminal) {
        const std::string in = terminal->take_input();
        if (!in.empty()) {
          device.send(in);
          losses.watch(in, device.board().host().idle_at());
        }
      }
      const std::uint64_t now = device.now_cycles();
      const std::uint64_t target = end - now > step ? now + step : end;
      device.run_until_cycle(target);
      if (terminal) terminal->write_pending();
      if (!device.faults().empty() || output.failed()) break;
      if (o.paced()) {
        output.flush();
        std::this_thread::sleep_until(
            wall_start +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(sim::cycles_to_seconds(target - sim_start))));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "g0lab-sim: the simulation stopped: %s\n", e.what());
    return 1;
  }
  return 0;
}

// The run's faults on standard error, the summary written; the exit code.
int finish(sim::Device& device, const SimOptions& o, int status) {
  for (const auto& f : device.faults())
    std::fprintf(stderr, "g0lab-sim: t=%.6f s: device fault: %s\n", device.now(), f.c_str());
  const auto& chip_faults = device.board().chip_faults();
  if (!device.faults().empty() || !chip_faults.empty()) status = 1;
  // Under --strict the first chip fault is what ended the run.
  if (o.strict && !chip_faults.empty()) status = kChipFaultExit;
  if (!o.summary_file.empty() && !g0lab::simulator::write_summary(o.summary_file, device)) {
    std::fprintf(stderr, "g0lab-sim: cannot write the summary to '%s'\n", o.summary_file.c_str());
    status = 1;
  }
  return status;
}

int run(const SimOptions& o) {
  OutFile out(o);
  if (!out.error().empty()) return usage_error(out.error());
  std::string error;
  const std::unique_ptr<sim::Device> device = g0lab::simulator::make_device(o, error);
  if (!device) return usage_error(error);
  g0lab::simulator::set_up_bench(*device, o);
  LossWatch losses(*device);
  g0lab::simulator::warn_about_inputs(o);
  schedule_sends(*device, o, losses);

  std::unique_ptr<ServedTerminal> terminal;
  if (o.pty && !(terminal = serve_terminal(*device, o, error))) {
    std::fprintf(stderr, "g0lab-sim: %s\n", error.c_str());
    return 1;
  }
  LineOutput output(out.get(), o.decode);
  device->board().host().set_history_limit(kLineHistory);
  device->board().add_receive_listener([&](const sim::LineByte& b) {
    output.byte(b);
    if (terminal) terminal->queue(b.value);
  });

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  const int status = run_device(*device, o, output, terminal.get(), losses);
  output.finish();
  out.close();
  return finish(*device, o, status);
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

// Running the host programs from tests: a program to its end with its output
// captured, a program kept running in the background, a pseudo-terminal the
// test serves itself (a silent, a scripted or a streaming device), and a
// scratch folder. The processes and terminals are the host library's own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/lib/child_process.hpp"
#include "host/lib/pseudo_terminal.hpp"

namespace g0lab::test {

struct Finished {
  int exit_code = -1;  // -1: killed after the time limit
  std::string out;
  std::string err;
};

// Runs `args` (args[0] the program) to its end, for at most `limit_s` seconds.
Finished run(const std::vector<std::string>& args, double limit_s = 60);
// The same with standard output and error on one terminal, as a person sees
// them: `out` holds what the terminal showed, both streams in their order.
Finished run_on_terminal(const std::vector<std::string>& args, double limit_s = 60);

// A program in the background whose standard output and error are read as
// they come. In a process group of its own, it can be sent a signal as a
// terminal sends Ctrl-C: to the whole group.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args, bool own_process_group = false);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { stop(); }
  // Reads standard output until it holds `text` or `limit_s` passes.
  bool wait_for_output(const std::string& text, double limit_s) {
    return output_.wait_for_output(text, limit_s);
  }
  const std::string& out() const { return output_.out(); }
  const std::string& err() const { return output_.err(); }
  pid_t pid() const { return child_->pid(); }
  // The signal to the program's whole process group (own_process_group).
  void signal_group(int signal) { child_->signal_group(signal); }
  // The processes it started and has not waited for.
  std::vector<pid_t> children() const;
  // Waits for the exit (at most `limit_s`); -1 if it had to be killed.
  int wait(double limit_s);
  void stop() { child_->terminate(); }  // SIGTERM and wait

 private:
  host::CapturedOutput output_;
  std::unique_ptr<host::ChildProcess> child_;
};

// How a program ran against a device the test played (TestTerminal::serve).
struct Served {
  Finished finished;             // exit code (-1: killed), standard output and error
  double peak_resident_mib = 0;  // the program's resident memory at its peak
  double seconds = 0;            // from the start to the exit
  std::size_t written = 0;       // bytes of the stream the program was given
  bool killed_for_memory = false;
  std::string received;  // what the program sent to the device
};

struct ServeOptions {
  double limit_s = 30;  // killed after this long
  // Killed as soon as its resident memory passes this: a program that
  // grows without bound must not take the machine with it.
  double memory_cap_mib = 1024;
  bool repeat = false;  // the stream over and over until the program ends
  // What the device answers to a command (the text up to and with its ";"),
  // written ahead of the rest of the stream.
  std::vector<std::pair<std::string, std::string>> answers;
  // The command after which the stream starts (empty: the first one).
  std::string start_after;
  // Added to the program's environment, "NAME=value".
  std::vector<std::string> environment;
};

// A pseudo-terminal whose far end the test holds: what it writes, the
// program on `path()` reads.
class TestTerminal {
 public:
  const std::string& path() const { return terminal_.path(); }
  void write(const std::string& bytes) { terminal_.write_all(bytes); }
  // Reads what the program sent until it holds `text` or `limit_s` passes.
  bool read_until(const std::string& text, double limit_s);
  // What the program sent since the last call, waiting up to `timeout_ms`.
  std::string read_some(int timeout_ms) { return terminal_.read_some(timeout_ms); }

  // Runs `args` as a device would meet it: once the program has sent its
  // first command (or `start_after`), `stream` is written as fast as the program takes it
  // (once, or over and over), with the answers to its commands in between,
  // while everything the program sends is read.
  Served serve(const std::vector<std::string>& args, const std::string& stream,
               const ServeOptions& options = {});

 private:
  host::PseudoTerminal terminal_;
  std::string received_;
};

// A device the test plays on a pseudo-terminal, from a thread of its own: it
// reads the commands a program sends (up to each ";") and answers each as
// the rule says, after the rule's delay (the device is busy meanwhile).
// Without a rule, or where the rule gives nothing, a command gets what the
// instrument answers to it: the three clear-channel messages for "o;" and
// "v,r;", the device's UI description for ".;", nothing for the rest.
// Once the description has gone out, `stream` (if any) gives what to send
// next whenever the line has room; the device never waits for a program that
// stops reading.
class ScriptedDevice {
 public:
  struct Answer {
    double delay_s = 0;
    std::string bytes;
  };
  using Rule = std::function<std::optional<Answer>(const std::string& command)>;
  // What to send `since_s` seconds after the description went out ("": nothing now).
  using Stream = std::function<std::string(double since_s)>;

  explicit ScriptedDevice(Rule rule = {}, std::string description = ui_description(),
                          Stream stream = {});
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;
  ~ScriptedDevice();

  const std::string& path() const { return terminal_.path(); }
  std::vector<std::string> commands() const;  // received so far, each with its ";"
  std::uint64_t bytes_sent() const { return sent_; }

  // The instrument's own answers.
  static std::string clear_all();       // "$$Sclearch:1;" ... "$$Sclearch:3;"
  static std::string ui_description();  // a short document, framed
  // A voltmeter reading and its value report.
  static std::string report(double ch1, double ch2, double ch3, int hz, int pulse_ticks);

 private:
  using Clock = std::chrono::steady_clock;
  void serve();
  void answer(const std::string& command, std::string& outgoing);

  host::PseudoTerminal terminal_;
  Rule rule_;
  std::string description_;
  Stream stream_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::optional<Clock::time_point> described_;
  Clock::time_point busy_until_{};
  std::string delayed_;  // an answer that goes out once the device is no longer busy
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// The row of a channel in the measurements table a program printed (g0lab
// capture --measure): min, max, Vpp, mean, RMS, Hz, duty; empty without one.
std::vector<double> measurement_row(const std::string& out, int channel);

}  // namespace g0lab::test

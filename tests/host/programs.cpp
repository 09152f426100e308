/*
 * Runs the programs under test as child processes and plays the instrument they talk to over a
 * pseudo-terminal. The one-shot runners drain a child's output while it lives, since a full pipe
 * would block it, and kill it at a time limit; Background lets it run beside the test until wait()
 * collects it. TestTerminal::serve does everything in one loop: terminal, pipes, memory and
 * deadline, with StreamPlayer choosing what to write next. ScriptedDevice answers from a thread of
 * its own, leaving the caller's thread to the code under test.
 */
#include "programs.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "device_messages.hpp"

namespace g0lab::test {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps a deadline from moving when the system time is set. The cast is needed
// because fractional seconds do not convert to the clock's whole ticks by themselves.
Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A running process's resident memory now and at its peak since it started
// its program (VmRSS, VmHWM), in MiB; zeros once it is gone. The kernel's
// rusage figure would not do: a child is charged with what it shared with
// the test before its exec.
struct Resident {
  double now = 0;
  double peak = 0;
};
Resident resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Resident r;
  for (std::string line; std::getline(status, line);) {
    // Both labels are six characters long, hence the + 6 below. The kernel gives kB: "VmRSS:
    // 204800 kB" becomes 200 MiB.
    double* field = line.rfind("VmRSS:", 0) == 0   ? &r.now
                    : line.rfind("VmHWM:", 0) == 0 ? &r.peak
                                                   : nullptr;
    if (field) *field = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return r;
}

// The device's side of TestTerminal::serve: the commands the program sends,
// the answers they get, the stream once it may start.
class StreamPlayer {
 public:
  // Keeps references to the stream and the options, so both must outlive the player. `split` is
  // where this run's commands begin; bytes before it are never looked at.
  StreamPlayer(const std::string& stream, const ServeOptions& options, std::size_t split)
      : stream_(stream), options_(options), split_(split) {}

  // The commands in `received` from where the last call stopped.
  void take_commands(const std::string& received) {
    // Of "a,t;p,1" this takes "a,t;" and leaves "p,1" until its semicolon arrives. The position is
    // an index into `received`, so that string may grow but must not be cut at the front.
    for (std::size_t end; (end = received.find(';', split_)) != std::string::npos;) {
      const std::string command = received.substr(split_, end + 1 - split_);
      split_ = end + 1;
      // With no start_after, the first command of whatever kind starts the stream; once started it
      // stays so.
      started_ = started_ || options_.start_after.empty() || command == options_.start_after;
      for (const auto& [asked, answer] : options_.answers)
        if (command == asked) answers_ += answer;
    }
  }
  bool has_more() const {
    // An empty stream never counts as more, even with `repeat`, or the caller would keep asking to
    // write nothing.
    return !answers_.empty() ||
           (started_ && !stream_.empty() && (options_.repeat || at_ < stream_.size()));
  }
  // Answers first, then the stream, as far as the terminal takes them.
  void write_to(host::PseudoTerminal& terminal) {
    if (!answers_.empty()) {
      // Only what the terminal took is removed; the rest goes first next time. An answer can thus
      // fall between two pieces of the stream.
      answers_.erase(0, terminal.write_some(std::string_view(answers_).substr(0, kPiece)));
      return;
    }
    const std::size_t n = terminal.write_some(std::string_view(stream_).substr(at_, kPiece));
    at_ += n;
    written_ += n;
    // Just the position wraps; `written_` runs on, so a 100-byte stream sent two and a half times
    // counts 250.
    if (options_.repeat && at_ == stream_.size()) at_ = 0;
  }
  std::size_t written() const { return written_; }

 private:
  static constexpr std::size_t kPiece = 65536;
  const std::string& stream_;
  const ServeOptions& options_;
  std::size_t split_;  // the received bytes are split into commands up to here
  bool started_ = false;
  std::string answers_;  // due, not yet written
  std::size_t at_ = 0;   // the next byte of the stream
  std::size_t written_ = 0;
};

}  // namespace

// Reads until the output has ended and only then waits for the exit, as a child blocked on a full
// pipe would never get there. A child past the limit is killed once, its remaining output is still
// collected, and the code is -1.
Finished run(const std::vector<std::string>& args, double limit_s) {
  host::CapturedOutput output;
  host::ChildProcess child(args, output.options());
  output.started();
  const auto deadline = after(limit_s);
  bool killed = false;
  while (!output.ended()) {
    if (!killed && Clock::now() > deadline) {
      child.signal(SIGKILL);
      killed = true;
    }
    output.read(100);
  }
  const int code = child.wait();
  return {killed ? -1 : code, output.out(), output.err()};
}

Finished run_on_terminal(const std::vector<std::string>& args, double limit_s) {
  host::PseudoTerminal terminal(host::PseudoTerminal::FarEnd::Free);
  const int far_end = terminal.open_far_end();
  host::ChildOptions options;
  options.output = options.errors = far_end;
  host::ChildProcess child(args, options);
  ::close(far_end);
  Finished f;
  const auto deadline = after(limit_s);
  for (;;) {
    if (terminal.wait(50) & POLLIN) terminal.read_available(f.out);
    // What the child wrote between the last read and its end is still in the terminal, so it is
    // drained before returning.
    if (const auto code = child.exit_code()) {
      while (terminal.read_available(f.out)) {
      }
      f.exit_code = *code;
      return f;
    }
    if (Clock::now() > deadline) {
      // At the limit the result keeps the output so far and the exit code it was created with.
      child.kill();
      return f;
    }
  }
}

Background::Background(const std::vector<std::string>& args, bool own_process_group) {
  host::ChildOptions options;
  options.own_process_group = own_process_group;
  child_ = std::make_unique<host::ChildProcess>(args, output_.options(options));
  output_.started();
}

std::vector<pid_t> Background::children() const {
  std::vector<pid_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid()) + "/task";
  std::error_code ec;
  // The kernel lists children by the thread that started them, so every thread's list is read. For
  // a process already gone, the error code makes this an empty list instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

int Background::wait(double limit_s) {
  const auto deadline = after(limit_s);
  std::optional<int> code;
  while (!(code = child_->exit_code())) {
    // Reading goes on during the wait so that a child with much to say is not held up by a full
    // pipe.
    output_.read(50);
    if (Clock::now() > deadline) {
      child_->kill();
      return -1;
    }
  }
  // Until the pipes close, or the limit: a process it left behind may hold them.
  while (!output_.ended() && Clock::now() <= deadline) output_.read(50);
  return *code;
}

// Searches everything received so far, so text that came before the call counts, and so does text
// split over two reads.
bool TestTerminal::read_until(const std::string& text, double limit_s) {
  const auto deadline = after(limit_s);
  while (received_.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    if (terminal_.wait(100) & POLLIN) terminal_.read_available(received_);
  }
  return true;
}

// Loops until the exit code is known and the pipes have ended. `before` marks the end of what
// earlier calls received, so the commands and the result cover this run only.
Served TestTerminal::serve(const std::vector<std::string>& args, const std::string& stream,
                           const ServeOptions& options) {
  const auto start = Clock::now();
  const auto deadline = after(options.limit_s);
  host::CapturedOutput output;
  host::ChildOptions child_options;
  child_options.environment = options.environment;
  host::ChildProcess child(args, output.options(child_options));
  output.started();
  Served s;
  const std::size_t before = received_.size();
  StreamPlayer player(stream, options, before);
  bool killed = false;
  std::optional<int> code;
  while (!code || !output.ended()) {
    // Decided once per round, so that the wait for room and the write agree; nothing is written
    // after the child's end.
    const bool writing = !code && player.has_more();
    if (terminal_.wait(20, writing) & POLLIN) terminal_.read_available(received_);
    player.take_commands(received_);
    if (writing) player.write_to(terminal_);
    // Does not wait: the terminal's wait above sets the pace.
    output.read(0);
    if (code) continue;
    const Resident rss = resident_mib(child.pid());
    // The kernel's peak also catches a rise between two samples. The zeros of a process already
    // gone leave the maximum as it was.
    s.peak_resident_mib = std::max({s.peak_resident_mib, rss.now, rss.peak});
    if (!killed && (rss.now > options.memory_cap_mib || Clock::now() > deadline)) {
      // Memory is named as the reason even if the deadline has passed in the same round.
      s.killed_for_memory = rss.now > options.memory_cap_mib;
      child.signal(SIGKILL);
      killed = true;
    }
    if ((code = child.exit_code()))
      s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  s.finished = {killed ? -1 : *code, output.out(), output.err()};
  s.written = player.written();
  s.received = received_.substr(before);
  return s;
}

ScriptedDevice::ScriptedDevice(Rule rule, std::string description, Stream stream)
    : rule_(std::move(rule)), description_(std::move(description)), stream_(std::move(stream)) {
  // Started in the body, when the members that serve() uses have been initialized.
  thread_ = std::thread([this] { serve(); });
}

ScriptedDevice::~ScriptedDevice() {
  // serve() looks at the flag once per round, so the join returns soon. A thread still joinable at
  // its destruction would terminate the program.
  stop_ = true;
  thread_.join();
}

// Returns a copy made under the lock, as the device's thread may be appending.
std::vector<std::string> ScriptedDevice::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::string ScriptedDevice::clear_all() { return "$$Sclearch:1;$$Sclearch:2;$$Sclearch:3;"; }

std::string ScriptedDevice::ui_description() {
  return framed_description("import G0lab\nTerminal {}\n");
}

// Each voltage appears twice, in the list and under its own name: ch1 = 1 gives "1.0000" in both
// places. Text beyond 255 characters would be cut.
std::string ScriptedDevice::report(double ch1, double ch2, double ch3, int hz, int pulse_ticks) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "$$P-auto,%.4f,%.4f,%.4f;$$Vmeasured_frequency:%d;$$Vva:%.4f;$$Vvb:%.4f;"
                "$$Vvc:%.4f;$$Vpulse_width:%d;",
                ch1, ch2, ch3, hz, ch1, ch2, ch3, pulse_ticks);
  return buf;
}

// The rule goes first, and an answer with empty bytes also counts, which silences the built-in
// one. Only the built-in answer to ".;" sets the time the stream starts from, so a rule that
// answers it starts no stream.
void ScriptedDevice::answer(const std::string& command, std::string& outgoing) {
  std::optional<Answer> a = rule_ ? rule_(command) : std::nullopt;
  if (!a && (command == "o;" || command == "v,r;")) a = Answer{0, clear_all()};
  if (!a && command == ".;") {
    a = Answer{0, description_};
    described_ = Clock::now();  // every request is answered (the host asks again after a reconnect)
  }
  if (!a) return;
  if (a->delay_s <= 0) {
    outgoing += a->bytes;
    return;
  }
  // One slot is enough for the delayed bytes: serve() takes no further command until they are due.
  busy_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(a->delay_s));
  delayed_ = a->bytes;
}

void ScriptedDevice::serve() {
  std::string pending, outgoing;
  while (!stop_) {
    terminal_.wait(10, !outgoing.empty());
    terminal_.read_available(pending);
    if (Clock::now() >= busy_until_) {
      outgoing += delayed_;
      delayed_.clear();
      // The time is checked again for each command because answer() may just have set a delay. Of
      // "a;b;" with half a second on the first, "b;" stays pending for that long.
      for (std::size_t end;
           Clock::now() >= busy_until_ && (end = pending.find(';')) != std::string::npos;) {
        const std::string command = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          commands_.push_back(command);
        }
        answer(command, outgoing);
      }
    }
    // The stream is asked for more only while less than 64 KiB waits, so a program that does not
    // read cannot make the buffer grow without end. It gets the seconds since the latest
    // description.
    if (described_ && stream_ && outgoing.size() < 65536)
      outgoing += stream_(std::chrono::duration<double>(Clock::now() - *described_).count());
    const std::size_t n = terminal_.write_some(outgoing);
    outgoing.erase(0, n);
    sent_ += n;
  }
}

ScratchFolder::ScratchFolder() {
  // An array and not a literal, as mkdtemp writes the chosen name over the X's.
  char t[] = "/tmp/g0lab-test.XXXXXX";
  if (!::mkdtemp(t)) throw std::runtime_error("mkdtemp");
  path_ = t;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // With an error code a failed removal does not throw, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty, which lets callers poll for one still to be
// written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<double> measurement_row(const std::string& out, int channel) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The blank after the number keeps channel 1 from matching "CH10". Cutting three characters
    // below assumes a one-digit channel; numbers are then read up to the first word that is none,
    // so "CH2 1.5 0.2 V" gives 1.5 and 0.2.
    if (line.rfind("CH" + std::to_string(channel) + " ", 0) != 0) continue;
    std::istringstream in(line.substr(3));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
  }
  return {};
}

}  // namespace g0lab::test

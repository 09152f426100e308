#include "programs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace g0lab::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd,
            bool own_process_group = false, const std::vector<std::string>& environment = {}) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  argv.reserve(copy.size() + 1);
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test's environment, with `environment`'s entries in place of any of
  // the same name.
  std::vector<std::string> added = environment;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || a.substr(0, a.find('=')) == name;
    if (!replaced) envp.push_back(*e);
  }
  for (auto& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_process_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int r = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

bool drain(int fd, std::string& into) {
  char buf[8192];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n > 0;
}

}  // namespace

Finished run(const std::vector<std::string>& args, double limit_s) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = spawn(args, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Finished f;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  bool out_open = true, err_open = true, killed = false;
  while (out_open || err_open) {
    if (Clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    ::poll(p, 2, 100);
    if (p[0].revents && !drain(out[0], f.out)) out_open = false;
    if (p[1].revents && !drain(err[0], f.err)) err_open = false;
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  f.exit_code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

Background::Background(const std::vector<std::string>& args, bool own_process_group) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_ = spawn(args, out[1], err[1], own_process_group);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Background::~Background() { stop(); }

void Background::read_some(int timeout_ms) {
  if (out_fd_ < 0 && err_fd_ < 0) return;
  pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(p, 2, timeout_ms) <= 0) return;
  if (p[0].revents && !drain(out_fd_, out_)) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
  if (p[1].revents && !drain(err_fd_, err_)) {
    ::close(err_fd_);
    err_fd_ = -1;
  }
}

void Background::signal_group(int signal) {
  if (pid_ > 0) ::kill(-pid_, signal);
}

std::vector<pid_t> Background::children() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

bool Background::wait_for_output(const std::string& text, double limit_s) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  while (out_.find(text) == std::string::npos) {
    if (Clock::now() > deadline || out_fd_ < 0) return out_.find(text) != std::string::npos;
    read_some(100);
  }
  return true;
}

int Background::wait(double limit_s) {
  if (pid_ < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  int status = 0;
  for (;;) {
    read_some(50);
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
  }
  while (out_fd_ >= 0 || err_fd_ >= 0) read_some(50);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Background::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

Finished run_on_terminal(const std::vector<std::string>& args, double limit_s) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw std::runtime_error("pty");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);  // bytes as the program wrote them, no "\n" -> "\r\n"
  ::tcsetattr(slave, TCSANOW, &t);
  const pid_t pid = spawn(args, slave, slave);
  ::close(slave);
  Finished f;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  bool killed = false;
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && !drain(master, f.out) && (p.revents & POLLHUP)) {
      // The program and everything it started closed the terminal.
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      while (drain(master, f.out)) {
      }
      break;
    }
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      killed = true;
      break;
    }
  }
  ::close(master);
  f.exit_code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

TestTerminal::TestTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("pty");
  path_ = ::ptsname(master_);
  // Held open so that the program's closing and reopening is no hang-up.
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
}

TestTerminal::~TestTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void TestTerminal::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pty write");
    done += static_cast<std::size_t>(n);
  }
}

bool TestTerminal::read_until(const std::string& text, double limit_s) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  while (received_.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) drain(master_, received_);
  }
  return true;
}

namespace {

// A running process's resident memory now and at its peak since it started
// its program (VmRSS, VmHWM), in MiB; zeros once it is gone. The kernel's
// rusage figure would not do: a child started by posix_spawn shares the
// test's memory until its exec and is charged with all of it.
struct Resident {
  double now = 0;
  double peak = 0;
};
Resident resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Resident r;
  for (std::string line; std::getline(status, line);) {
    double* field = line.rfind("VmRSS:", 0) == 0   ? &r.now
                    : line.rfind("VmHWM:", 0) == 0 ? &r.peak
                                                   : nullptr;
    if (field) *field = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return r;
}

}  // namespace

Served TestTerminal::serve(const std::vector<std::string>& args, const std::string& stream,
                           const ServeOptions& options) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("pipe");
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  const auto start = Clock::now();
  const pid_t pid = spawn(args, out[1], err[1], false, options.environment);
  ::close(out[1]);
  ::close(err[1]);
  Served s;
  const std::size_t before = received_.size();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.limit_s));
  bool out_open = true, err_open = true, running = true, killed = false, started = false;
  std::size_t at = 0;          // next byte of the stream
  std::size_t split = before;  // received_ is split into commands up to here
  std::string answers;         // due, not yet written
  int status = 0;
  while (running || out_open || err_open) {
    const bool more =
        running && started && !stream.empty() && (options.repeat || at < stream.size());
    const bool writing = running && (more || !answers.empty());
    pollfd p[3] = {{master_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                   {out_open ? out[0] : -1, POLLIN, 0},
                   {err_open ? err[0] : -1, POLLIN, 0}};
    ::poll(p, 3, 20);
    if (p[0].revents & POLLIN) drain(master_, received_);
    for (std::size_t end; (end = received_.find(';', split)) != std::string::npos;) {
      const std::string command = received_.substr(split, end + 1 - split);
      split = end + 1;
      started = started || options.start_after.empty() || command == options.start_after;
      for (const auto& [asked, answer] : options.answers)
        if (command == asked) answers += answer;
    }
    if (writing && (p[0].revents & POLLOUT)) {
      const bool answering = !answers.empty();
      const char* from = answering ? answers.data() : stream.data() + at;
      const std::size_t n =
          std::min<std::size_t>(65536, answering ? answers.size() : stream.size() - at);
      const ssize_t w = ::write(master_, from, n);
      if (w > 0 && answering) {
        answers.erase(0, static_cast<std::size_t>(w));
      } else if (w > 0) {
        at += static_cast<std::size_t>(w);
        s.written += static_cast<std::size_t>(w);
        if (options.repeat && at == stream.size()) at = 0;
      }
    }
    // A pipe is done at its end of file, not when a read finds it empty.
    const auto take = [](int fd, std::string& into) {
      char buf[8192];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) into.append(buf, static_cast<std::size_t>(n));
      return n != 0 && !(n < 0 && errno != EAGAIN && errno != EINTR);
    };
    if ((p[1].revents & (POLLIN | POLLHUP)) && !take(out[0], s.finished.out)) out_open = false;
    if ((p[2].revents & (POLLIN | POLLHUP)) && !take(err[0], s.finished.err)) err_open = false;
    if (!running) continue;
    const Resident rss = resident_mib(pid);
    s.peak_resident_mib = std::max({s.peak_resident_mib, rss.now, rss.peak});
    if (!killed && (rss.now > options.memory_cap_mib || Clock::now() > deadline)) {
      s.killed_for_memory = rss.now > options.memory_cap_mib;
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      running = false;
      s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  ::fcntl(master_, F_SETFL, flags);
  s.finished.exit_code = killed || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
  s.received = received_.substr(before);
  return s;
}

std::string TestTerminal::read_some(int timeout_ms) {
  std::string got;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) > 0) drain(master_, got);
  return got;
}

ScriptedDevice::ScriptedDevice(Rule rule) : rule_(std::move(rule)) {
  thread_ = std::thread([this] { serve(); });
}

ScriptedDevice::~ScriptedDevice() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> ScriptedDevice::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::string ScriptedDevice::clear_all() { return "$$Sclearch:1;$$Sclearch:2;$$Sclearch:3;"; }

std::string ScriptedDevice::ui_description() {
  std::string ui = "$$Qimport G0lab\nTerminal {}\n";
  ui.resize(3278 - 1, ' ');
  return ui + '\0';
}

std::string ScriptedDevice::report(double ch1, double ch2, double ch3, int hz, int pulse_ticks) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "$$P-auto,%.4f,%.4f,%.4f;$$Vmeasured_frequency:%d;$$Vva:%.4f;$$Vvb:%.4f;"
                "$$Vvc:%.4f;$$Vpulse_width:%d;",
                ch1, ch2, ch3, hz, ch1, ch2, ch3, pulse_ticks);
  return buf;
}

void ScriptedDevice::serve() {
  std::string pending;
  while (!stop_) {
    pending += terminal_.read_some(50);
    for (std::size_t end; (end = pending.find(';')) != std::string::npos;) {
      const std::string command = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
      }
      std::optional<Answer> answer = rule_ ? rule_(command) : std::nullopt;
      if (!answer) {
        if (command == "o;" || command == "v,r;") answer = Answer{0, clear_all()};
        if (command == ".;") answer = Answer{0, ui_description()};
      }
      if (!answer) continue;
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(answer->delay_s));
      while (!stop_ && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!answer->bytes.empty()) terminal_.write(answer->bytes);
    }
  }
}

ScratchFolder::ScratchFolder() {
  char t[] = "/tmp/g0lab-test.XXXXXX";
  if (!::mkdtemp(t)) throw std::runtime_error("mkdtemp");
  path_ = t;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace g0lab::test

#include "host/lib/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace g0lab::host {
namespace {

constexpr int kStartTimeoutMs = 10000;

}  // namespace

std::string simulator_program() {
  if (const char* env = std::getenv("G0LAB_SIM"); env && *env) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "g0lab-sim";
  return (self.parent_path() / "g0lab-sim").string();
}

SimProcess::SimProcess(const std::vector<std::string>& sim_args, const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0)
    throw std::runtime_error(
        "--sim: cannot run the simulated instrument '" + program +
        "' (build it with 'cmake --build --preset bench --target g0lab-sim', or set G0LAB_SIM)");
  char dir_template[] = "/tmp/g0lab-sim.XXXXXX";
  if (!::mkdtemp(dir_template))
    throw std::runtime_error(std::string("--sim: cannot make a folder in /tmp: ") +
                             std::strerror(errno));
  dir_ = dir_template;
  link_ = dir_ + "/port";

  std::vector<std::string> args{program, "--pty", "--pty-link", link_};
  args.insert(args.end(), sim_args.begin(), sim_args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("--sim: cannot make a pipe");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child, before it becomes the simulator: only calls that are safe
    // between fork and exec. A process group of its own keeps the terminal's
    // Ctrl-C away from it (this program ends it, after a last word with the
    // device); and it ends with this program however this program ends.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  const int fork_error = errno;
  if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does: whichever runs first
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  if (pid_ < 0) {
    pid_ = -1;
    throw std::runtime_error("--sim: cannot start '" + program + "': " + std::strerror(fork_error));
  }
  try {
    wait_until_serving();
  } catch (...) {
    stop();
    throw;
  }
}

void SimProcess::wait_until_serving() {
  // It prints the terminal's path once it serves it (the link exists then).
  pollfd p{out_, POLLIN, 0};
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("--sim: the simulated instrument did not come up within 10 s");
    char buf[256];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0)
      throw std::runtime_error(
          "--sim: the simulated instrument stopped at start (see its message above)");
    line.append(buf, static_cast<std::size_t>(n));
  }
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

}  // namespace g0lab::host

/*
 * Starts a program with fork and execve, reaps it with waitpid and reads its output through pipes.
 * The constructor returns only once the exec has worked or failed, so a ChildProcess that exists
 * has a started child; its exit code is stored at the first reaping, and every later call relies
 * on that copy. To capture output, a caller makes a CapturedOutput, starts the child with its
 * options(), calls started(), then reads until ended(). Skipping started() keeps the pipes from
 * ever reaching their end.
 */
#include "host/lib/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace g0lab::host {
namespace {

// This program's environment with `added` in place of entries of the same
// name.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> out;
  // The name is the part before the first "=": "PATH=/bin" gives "PATH". An entry without "=" is
  // all name.
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || name(a) == name(entry);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// how execve finds the end of a list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// A child that exits with 3 gives 3; one ended by SIGTERM gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Appends what `fd` has; false at its end of file (or a failure).
bool drain(int fd, std::string& into) {
  char buf[8192];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  // An interrupted or empty read is no end, so the pipe stays open for the next round.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildOptions& options) {
  if (args.empty()) throw std::runtime_error("no program to start");
  // The lists are built before the fork because allocating memory in the child could deadlock if
  // another thread held the allocator's lock.
  std::vector<std::string> arg_texts = args;
  std::vector<std::string> env_texts = environment_with(options.environment);
  const std::vector<char*> argv = pointers(arg_texts);
  const std::vector<char*> envp = pointers(env_texts);
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it unwritten.
  int report[2];
  if (null_input < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    if (null_input >= 0) ::close(null_input);
    throw std::runtime_error("cannot start '" + args[0] + "': " + why);
  }
  // Taken before the fork, so that the child has a value to compare getppid() with.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    if (options.own_process_group) ::setpgid(0, 0);
    if (options.ends_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent ended before prctl took effect, no signal will come, so the child leaves by
      // itself.
      if (::getppid() != parent) ::_exit(127);
    }
    ::dup2(null_input, STDIN_FILENO);
    if (options.output >= 0) ::dup2(options.output, STDOUT_FILENO);
    if (options.errors >= 0) ::dup2(options.errors, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  // Saved at once, since the closes below may change errno. The parent must close its write end of
  // the report pipe, or the read further down would never see the end of file.
  const int fork_error = errno;
  ::close(null_input);
  ::close(report[1]);
  // As the child does: whichever runs first.
  if (pid_ > 0 && options.own_process_group) ::setpgid(pid_, pid_);
  int exec_error = pid_ < 0 ? fork_error : 0;
  if (pid_ > 0) {
    ssize_t n;
    while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    // End of file (0 bytes) means the exec worked; only a whole int is an error report.
    if (n != sizeof exec_error) exec_error = 0;
  }
  ::close(report[0]);
  if (exec_error != 0) {
    // Reaps the child that left with 127, so no zombie stays behind; the destructor does not run
    // after a throwing constructor.
    if (pid_ > 0) wait();
    pid_ = -1;
    throw std::runtime_error("cannot start '" + args[0] + "': " + std::strerror(exec_error));
  }
}

ChildProcess::~ChildProcess() { terminate(); }

std::optional<int> ChildProcess::exit_code() {
  if (!exit_code_ && pid_ > 0) {
    int status = 0;
    // waitpid gives 0 while the child runs, which leaves the code unset.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = exit_code_of(status);
  }
  return exit_code_;
}

int ChildProcess::wait() {
  if (!exit_code_ && pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = exit_code_of(status);
  }
  return exit_code_.value_or(-1);
}

void ChildProcess::signal(int signal) {
  // exit_code() reaps an ended child first, so a process id the system may have given to another
  // process is not signalled.
  if (pid_ > 0 && !exit_code()) ::kill(pid_, signal);
}

void ChildProcess::signal_group(int signal) {
  if (pid_ > 0 && !exit_code()) ::kill(-pid_, signal);
}

void ChildProcess::kill() {
  signal(SIGKILL);
  wait();
}

// The wait has no limit: this returns only when the child ends.
void ChildProcess::terminate() {
  signal(SIGTERM);
  wait();
}

CapturedOutput::CapturedOutput(Errors errors) {
  int out[2], err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (errors == Errors::Captured && ::pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  out_fd_ = out[0];
  out_child_ = out[1];
  err_fd_ = err[0];
  err_child_ = err[1];
}

CapturedOutput::~CapturedOutput() {
  for (const int fd : {out_fd_, out_child_, err_fd_, err_child_})
    if (fd >= 0) ::close(fd);
}

ChildOptions CapturedOutput::options(ChildOptions base) const {
  base.output = out_child_;
  // With Errors::Shown there is no error pipe, and the base's own choice stays.
  if (err_child_ >= 0) base.errors = err_child_;
  return base;
}

void CapturedOutput::started() {
  for (int* fd : {&out_child_, &err_child_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void CapturedOutput::read(int timeout_ms) {
  // What is there, up to a bound: a child that writes without pause does
  // not keep its reader here for ever.
  constexpr int kMostReads = 64;
  // Only the first pass waits; later ones take what is ready. 64 passes of 8192 bytes make at most
  // 512 KiB per pipe.
  for (int reads = 0, wait = timeout_ms; reads < kMostReads && !ended(); ++reads, wait = 0) {
    // poll skips negative descriptors, so a closed pipe can keep its place here.
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(p, 2, wait) <= 0) return;
    // A pipe is done at its end of file, not when a read finds it empty.
    const auto take = [](const pollfd& ready, int& fd, std::string& into) {
      if (fd >= 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) && !drain(fd, into)) {
        ::close(fd);
        fd = -1;
      }
    };
    take(p[0], out_fd_, out_);
    take(p[1], err_fd_, err_);
  }
}

bool CapturedOutput::wait_for_output(std::string_view text, double limit_s) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_s));
  while (out_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once standard output has ended no more text can come, so waiting out the limit would be
    // pointless.
    if (left <= 0 || out_fd_ < 0) return out_.find(text) != std::string::npos;
    read(static_cast<int>(std::min<long long>(left, 100)));
  }
  return true;
}

}  // namespace g0lab::host

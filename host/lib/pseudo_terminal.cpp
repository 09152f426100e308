/*
 * Opens a pseudo-terminal pair and moves bytes through its controlling side, which is
 * non-blocking, so waiting happens only in poll(). read_available and write_some take what is
 * possible now; read_some and write_all call wait first and then use them. Every descriptor of the
 * far end comes from open_raw, whether held until destruction or handed to a caller.
 */
#include "host/lib/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace g0lab::host {
namespace {

int open_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

PseudoTerminal::PseudoTerminal(FarEnd far_end) {
  control_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (control_ < 0 || ::grantpt(control_) != 0 || ::unlockpt(control_) != 0) {
    // The reason is copied before close(), which may change errno.
    const std::string why = std::strerror(errno);
    if (control_ >= 0) ::close(control_);
    throw std::runtime_error("cannot open a pseudo-terminal: " + why);
  }
  const char* name = ::ptsname(control_);
  if (!name) {
    ::close(control_);
    throw std::runtime_error("cannot name the pseudo-terminal");
  }
  // ptsname() returns static storage that a later call may overwrite, so the name is copied at
  // once.
  path_ = name;
  if (far_end == FarEnd::Held) far_end_ = open_raw(path_);
}

PseudoTerminal::~PseudoTerminal() {
  if (far_end_ >= 0) ::close(far_end_);
  ::close(control_);
}

bool PseudoTerminal::read_available(std::string& into) {
  bool any = false;
  char buf[4096];
  // Ends on any result of 0 or less: a drained terminal and a failed read look the same to the
  // caller.
  for (ssize_t n; (n = ::read(control_, buf, sizeof buf)) > 0;) {
    into.append(buf, static_cast<std::size_t>(n));
    any = true;
  }
  return any;
}

std::string PseudoTerminal::read_some(int timeout_ms) {
  std::string got;
  if (wait(timeout_ms) & POLLIN) read_available(got);
  return got;
}

std::size_t PseudoTerminal::write_some(std::string_view bytes) {
  const ssize_t n = bytes.empty() ? 0 : ::write(control_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void PseudoTerminal::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const short ready = wait(-1, true);
    // A hang-up alone is no failure here, and a wait that reports nothing just leads to another
    // round.
    if (!(ready & POLLOUT) && (ready & (POLLERR | POLLNVAL)))
      throw std::runtime_error("cannot write to the pseudo-terminal " + path_);
    bytes.remove_prefix(write_some(bytes));
  }
}

short PseudoTerminal::wait(int timeout_ms, bool writing) const {
  pollfd p{control_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
  return ::poll(&p, 1, timeout_ms) > 0 ? p.revents : 0;
}

int PseudoTerminal::open_far_end() const { return open_raw(path_); }

}  // namespace g0lab::host

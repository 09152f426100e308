#include "host/lib/serial_port.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace g0lab::host {
namespace {

constexpr double kBaud = 115200;
constexpr double kBitsPerCharacter = 10;  // start, 8 data, stop

// The group that owns the device node, which a user joins to get access.
std::string owning_group(const std::string& path) {
  struct stat st {};
  // The error text needs some group even when the node cannot be examined; "dialout" is a common
  // owner of serial ports on Linux.
  if (::stat(path.c_str(), &st) != 0) return "dialout";
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  return "gid " + std::to_string(st.st_gid);
}

}  // namespace

double line_seconds(std::size_t bytes) {
  // Ten bits go out per byte, so 1152 bytes take 11520 / 115200 = 0.1 s.
  return static_cast<double>(bytes) * kBitsPerCharacter / kBaud;
}

void SerialPort::open(const std::string& path) {
  // A port already open is given up first, even if the new one then fails to open.
  close();
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_CLOEXEC keeps
  // it from leaking into programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the stat call in owning_group can overwrite errno.
    const int e = errno;
    switch (e) {
      case ENOENT:
        throw PortError(
            PortError::Reason::NoSuchPort,
            "no such port: " + path +
                " (is the board plugged in? 'ls /dev/ttyUSB* /dev/ttyACM*' lists adapters)");
      case EACCES:
      case EPERM: {
        const std::string group = owning_group(path);
        throw PortError(PortError::Reason::PermissionDenied,
                        "permission denied: " + path + " belongs to the group '" + group +
                            "'; join it with 'sudo usermod -aG " + group +
                            " $USER' and log in again");
      }
      case EBUSY:
        throw PortError(PortError::Reason::Busy,
                        "port busy: " + path + " is in use by another program");
      default:
        throw PortError(PortError::Reason::Other, "cannot open " + path + ": " + std::strerror(e));
    }
  }
  termios t{};
  // Also the test for a terminal: it fails on an ordinary file.
  if (::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    throw PortError(PortError::Reason::NotSerial,
                    path + " is not a serial port (" + std::strerror(errno) + ")");
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at zero a read returns at once with whatever is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errno;
    ::close(fd);
    throw PortError(PortError::Reason::NotSerial,
                    "cannot set up " + path + " as 115200 8N1: " + std::strerror(e));
  }
  // Whatever waited in the buffers belongs to nobody.
  ::tcflush(fd, TCIOFLUSH);
  // Stored only after every step has succeeded, so a thrown PortError leaves the object closed.
  fd_ = fd;
  path_ = path;
}

void SerialPort::close() {
  if (fd_ >= 0) ::close(fd_);
  // path_ is kept, so path() still names the port last opened.
  fd_ = -1;
}

SerialPort::ReadStatus SerialPort::read(std::vector<std::uint8_t>& out, int timeout_ms) {
  if (fd_ < 0) return ReadStatus::Gone;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR ? ReadStatus::Timeout : (close(), ReadStatus::Gone);
  if (r == 0) return ReadStatus::Timeout;
  bool got = false;
  // At most this much a call: a far end that writes as fast as it is read
  // would otherwise keep one call reading (and the caller's buffer growing)
  // for as long as it writes.
  constexpr std::size_t kMaxReadBytes = 65536;
  for (std::size_t taken = 0; taken < kMaxReadBytes;) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      taken += static_cast<std::size_t>(n);
      got = true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // n == 0 (end of file) or EIO: the far end is gone; a hang-up with data
    // still buffered hands out the data first.
    if (got) return ReadStatus::Data;
    close();
    return ReadStatus::Gone;
  }
  if (got) return ReadStatus::Data;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    close();
    return ReadStatus::Gone;
  }
  return ReadStatus::Timeout;
}

bool SerialPort::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (fd_ < 0) return false;
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      // The system may accept only part of the bytes; the next round continues from `done`.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The output buffer is full or a signal came in: wait up to 100 ms for room, then try again.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
      if (p.revents & (POLLHUP | POLLERR)) {
        close();
        return false;
      }
      continue;
    }
    close();
    return false;
  }
  ::tcdrain(fd_);
  return true;
}

}  // namespace g0lab::host

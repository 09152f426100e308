/*
 * Plays the device's end of a serial line on a pseudo-terminal. The constructor opens both ends
 * and starts a thread, which alone reads and writes the master: it collects what the host sends,
 * queues the description when it finds a request, then adds what the stream callback gives, and
 * writes as much as the line takes. The callback therefore runs on that thread, not the test's.
 */
#include "fake_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "firmware/instrument_limits.hpp"

namespace g0lab::gui::fixtures {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

FakeDevice::FakeDevice(std::string description, Stream stream)
    : description_(std::move(description)), stream_(std::move(stream)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("pty");
  path_ = ::ptsname(master_);
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  // Without raw mode the terminal layer would echo bytes, translate line ends and act on control
  // bytes, any of which can occur in binary samples.
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  thread_ = std::thread([this] { serve(); });
}

FakeDevice::~FakeDevice() {
  stop_ = true;
  // serve() uses the master end, so it must have returned before the descriptors close.
  thread_.join();
  ::close(slave_);
  ::close(master_);
}

void FakeDevice::serve() {
  std::string received, outgoing;
  std::size_t requests_seen = 0;
  std::optional<Clock::time_point> described;
  while (!stop_) {
    // POLLOUT is asked for only with bytes queued: an idle line is writable, which would end each
    // wait at once and spin the loop.
    pollfd p{master_, static_cast<short>(POLLIN | (outgoing.empty() ? 0 : POLLOUT)), 0};
    ::poll(&p, 1, 10);
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;)
      received.append(buf, std::size_t(n));
    // Every request is answered (the host asks again after a reconnect).
    for (std::size_t at; (at = received.find(".;", requests_seen)) != std::string::npos;) {
      requests_seen = at + 2;
      outgoing += description_;
      described = Clock::now();
    }
    if (received.size() > 65536) {  // keep the tail a request may span
      received.erase(0, received.size() - 2);
      requests_seen = 0;
    }
    if (described && outgoing.size() < 65536)
      outgoing += stream_(std::chrono::duration<double>(Clock::now() - *described).count());
    if (!outgoing.empty()) {
      const ssize_t n = ::write(master_, outgoing.data(), outgoing.size());
      if (n > 0) {
        outgoing.erase(0, std::size_t(n));
        sent_ += std::uint64_t(n);
      }
    }
  }
}

std::string framed_description(const std::string& document) {
  std::string framed = "$$Q" + document;
  // The test keeps the unsigned subtraction from wrapping. At 3278 bytes, a 100-byte document
  // makes 103, gets 3174 spaces, and the zero byte completes it.
  if (framed.size() + 1 < kUiDescriptionSize)
    framed.append(kUiDescriptionSize - 1 - framed.size(), ' ');
  return framed + '\0';
}

std::string capture_frame() {
  std::string frame = "$$C1,f8";
  const double period = 1e-5;
  std::uint64_t bits;
  std::memcpy(&bits, &period, 8);
  for (int k = 0; k < 8; ++k) frame += static_cast<char>((bits >> (8 * k)) & 0xFF);
  frame += ",3072,12,0,3.3;u2";
  for (int i = 0; i < 3072; ++i) {
    // The ramp climbs by 4 to 4092 at sample 1023 and restarts at 1024, so the 3072 samples hold
    // three ramps.
    const int code = (i * 4) % 4096;
    frame += static_cast<char>(code & 0xFF);
    frame += static_cast<char>(code >> 8);
  }
  return frame + std::string(";$$D") + '\0';
}

}  // namespace g0lab::gui::fixtures

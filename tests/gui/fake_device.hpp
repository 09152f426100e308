// A device on a pseudo-terminal that a test scripts: what it answers to the
// host's request for the UI description, and what it sends after that. It
// serves from its own thread and never blocks on a host that stops reading:
// it sends only while the host takes bytes, until it is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace g0lab::gui::fixtures {

class FakeDevice {
 public:
  // What to send `since_s` seconds after the description went out (called
  // whenever the line has room; empty: nothing this time).
  using Stream = std::function<std::string(double since_s)>;

  // Answers every ".;" with `description` (the framed bytes, "$$Q" to the
  // zero byte), then sends what `stream` gives.
  FakeDevice(std::string description, Stream stream);
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;
  ~FakeDevice();

  const std::string& path() const { return path_; }
  std::uint64_t bytes_sent() const { return sent_; }

 private:
  void serve();

  int master_ = -1;
  int slave_ = -1;  // held open, so that the host's closing is no hang-up
  std::string path_;
  std::string description_;
  Stream stream_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

// "$$Q", `document`, spaces and the zero byte: the device's 3278 bytes (or
// more, for a document that does not fit).
std::string framed_description(const std::string& document);

// One capture as the device sends it: channel 1, 3072 samples at 100 kS/s,
// a ramp; header, sample block and end marker.
std::string capture_frame();

}  // namespace g0lab::gui::fixtures

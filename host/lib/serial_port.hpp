// A serial port on termios: 115200 baud, 8 data bits, no parity, one stop
// bit, raw (no echo, no line editing, no character translation), no flow
// control. Works on real adapters and on pseudo-terminals alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace g0lab::host {

// Opening failed; the message says why and what to do.
class PortError : public std::runtime_error {
 public:
  enum class Reason { NoSuchPort, PermissionDenied, NotSerial, Busy, Other };
  PortError(Reason reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

class SerialPort {
 public:
  enum class ReadStatus { Data, Timeout, Gone };

  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { close(); }

  // Throws PortError.
  void open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Appends what arrives to `out`: waits up to `timeout_ms` for the first
  // byte, then takes what is already there, at most 64 KiB. Gone: the device went away
  // (hang-up, I/O error); the port is closed then.
  ReadStatus read(std::vector<std::uint8_t>& out, int timeout_ms);
  // Writes every byte and waits until they have left. False (port closed)
  // when the device went away.
  bool write(const std::string& bytes);

 private:
  int fd_ = -1;
  std::string path_;
};

// The seconds `bytes` characters take on the line at 115200 baud, 8N1.
double line_seconds(std::size_t bytes);

}  // namespace g0lab::host

// A pseudo-terminal whose controlling side this program holds: a program
// that opens path() sees a serial port. The simulated instrument serves its
// line on one, and the tests play devices on them.
//
// The far end (path()) is held open here too, in raw mode (bytes pass
// unchanged, no echo, no line editing), so that a program on it may close
// and reopen it without this side seeing a hang-up. A terminal made for a
// child's own standard streams does not hold it: its end shows as a hang-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace g0lab::host {

class PseudoTerminal {
 public:
  enum class FarEnd { Held, Free };

  // Throws std::runtime_error with the reason.
  explicit PseudoTerminal(FarEnd far_end = FarEnd::Held);
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  const std::string& path() const { return path_; }

  // Appends what the far end wrote and is there now; false when nothing was.
  bool read_available(std::string& into);
  // Waits up to `timeout_ms` for something to read, then reads it.
  std::string read_some(int timeout_ms);
  // Writes as much of `bytes` as the terminal takes now; how much it took.
  std::size_t write_some(std::string_view bytes);
  // Writes every byte, waiting for room as long as it takes (as a blocking
  // write would). Throws std::runtime_error when the terminal fails.
  void write_all(std::string_view bytes);
  // Waits up to `timeout_ms` until there is something to read, or (with
  // `writing`) room to write; what poll() reports, 0 after the time.
  short wait(int timeout_ms, bool writing = false) const;

  // Another descriptor of the far end, raw, for a child's standard streams;
  // the caller closes it once the child has it.
  int open_far_end() const;

 private:
  int control_ = -1;  // this side, non-blocking
  int far_end_ = -1;  // held open (FarEnd::Held), or -1
  std::string path_;
};

}  // namespace g0lab::host

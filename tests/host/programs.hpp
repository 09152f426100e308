// Running the host programs from tests: a program to its end with its output
// captured, a program kept running in the background, a pseudo-terminal the
// test serves itself (a silent or a scripted device), and a scratch folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace g0lab::test {

struct Finished {
  int exit_code = -1;  // -1: killed after the time limit
  std::string out;
  std::string err;
};

// Runs `args` (args[0] the program) to its end, for at most `limit_s` seconds.
Finished run(const std::vector<std::string>& args, double limit_s = 60);

// A program in the background whose standard output is read line by line.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();
  // Reads standard output until it holds `text` or `limit_s` passes.
  bool wait_for_output(const std::string& text, double limit_s);
  const std::string& out() const { return out_; }
  // Waits for the exit (at most `limit_s`); -1 if it had to be killed.
  int wait(double limit_s);
  void stop();  // SIGTERM and wait

 private:
  void read_some(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

// How a program ran against a device the test played (TestTerminal::serve).
struct Served {
  Finished finished;             // exit code (-1: killed), standard output and error
  double peak_resident_mib = 0;  // the program's resident memory at its peak
  double seconds = 0;            // from the start to the exit
  std::size_t written = 0;       // bytes of the stream the program was given
  bool killed_for_memory = false;
  std::string received;  // what the program sent to the device
};

struct ServeOptions {
  double limit_s = 30;  // killed after this long
  // Killed as soon as its resident memory passes this: a program that
  // grows without bound must not take the machine with it.
  double memory_cap_mib = 1024;
  bool repeat = false;  // the stream over and over until the program ends
  // Added to the program's environment, "NAME=value".
  std::vector<std::string> environment;
};

// A pseudo-terminal whose far end the test holds: what it writes, the
// program on `path()` reads.
class TestTerminal {
 public:
  TestTerminal();
  ~TestTerminal();
  const std::string& path() const { return path_; }
  void write(const std::string& bytes);
  // Reads what the program sent until it holds `text` or `limit_s` passes.
  bool read_until(const std::string& text, double limit_s);

  // Runs `args` as a device would meet it: once the program has sent its
  // first byte, `stream` is written as fast as the program takes it (once,
  // or over and over), while everything the program sends is read.
  Served serve(const std::vector<std::string>& args, const std::string& stream,
               const ServeOptions& options = {});

 private:
  int master_ = -1;
  std::string received_;
  int slave_ = -1;
  std::string path_;
};

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace g0lab::test

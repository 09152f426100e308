// What every subcommand shares: the connection to the instrument (a port, or
// the simulated instrument started for this run), the progress reporter and
// the options that apply to all of them.
#pragma once

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/progress.hpp"
#include "host/lib/instrument.hpp"
#include "host/lib/sim_process.hpp"

namespace g0lab::cli {

// A value refused after parsing: exit code 2, like CLI11's own usage errors.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run failed (no answer, no capture in time, a file not written): exit 1.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GlobalOptions {
  std::string port;
  bool sim = false;
  std::vector<std::string> sim_args;  // passed on to g0lab-sim
  bool quiet = false;
  double timeout_s = 10;
};

// Set by SIGINT/SIGTERM: loops that run until interrupted end cleanly.
extern volatile std::sig_atomic_t g_interrupted;

class Context {
 public:
  explicit Context(const GlobalOptions& options);
  ~Context();

  // Connects on first use; throws RunError with the port's message.
  host::Instrument& instrument();
  Progress& progress() { return progress_; }
  const GlobalOptions& options() const { return options_; }

  // The decoder's account of what was not a message, for the end of a run.
  std::string stream_report() const;

 private:
  GlobalOptions options_;
  Progress progress_;
  std::unique_ptr<host::SimProcess> sim_;
  std::unique_ptr<host::Instrument> instrument_;
};

}  // namespace g0lab::cli

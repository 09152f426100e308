// Another program run as a child of this one: the simulated instrument that
// g0lab --sim, g0lab-gui and the Python module start, and the programs the
// tests run. Its standard input is /dev/null; its output and errors go where
// the caller says (CapturedOutput reads them through pipes as they come).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace g0lab::host {

struct ChildOptions {
  int output = -1;  // a descriptor for its standard output; -1: this program's
  int errors = -1;  // the same for its standard error
  // A process group of its own: a terminal's Ctrl-C reaches only this
  // program, which ends the child itself (after a last word with a device).
  bool own_process_group = false;
  // SIGTERM to the child when the thread that started it ends, however it
  // ends (the parent-death signal, which Linux ties to that thread).
  bool ends_with_parent = false;
  // "NAME=value" entries added to this program's environment, in place of
  // any of the same name.
  std::vector<std::string> environment;
};

class ChildProcess {
 public:
  // Starts args[0] (a path) with `args`. Throws std::runtime_error saying
  // why it could not start ("cannot start 'PATH': No such file ...").
  explicit ChildProcess(const std::vector<std::string>& args, const ChildOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends a child still running (SIGTERM) and waits for it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Its exit code once it has ended (-1 for an end by a signal); nothing
  // while it runs. Never waits.
  std::optional<int> exit_code();
  // Waits for the end; the exit code as above.
  int wait();
  void signal(int signal);        // to the child
  void signal_group(int signal);  // to its process group (own_process_group)
  // SIGKILL, or SIGTERM, and waits for the end.
  void kill();
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// A child's standard output, and its standard error unless it keeps this
// program's, read through pipes as they come.
class CapturedOutput {
 public:
  enum class Errors { Captured, Shown };

  explicit CapturedOutput(Errors errors = Errors::Captured);  // throws std::runtime_error
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput();

  // Where the child writes: its options with the pipes' ends set.
  ChildOptions options(ChildOptions base = {}) const;
  // Closes this program's copies of the child's ends, once the child has
  // them: the pipes end when the child (and whatever it started) does.
  void started();

  // Reads what has come (a few hundred KiB at the most), waiting up to
  // `timeout_ms` for anything.
  void read(int timeout_ms);
  // Reads until standard output holds `text`, up to `limit_s`; whether it does.
  bool wait_for_output(std::string_view text, double limit_s);
  // Both pipes at their end of file.
  bool ended() const { return out_fd_ < 0 && err_fd_ < 0; }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  int out_fd_ = -1, out_child_ = -1;
  int err_fd_ = -1, err_child_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace g0lab::host

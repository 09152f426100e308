// The simulated instrument as a child process: g0lab-sim --pty with a stable
// link to its pseudo-terminal, so that every subcommand works with no board.
// The child runs in a process group of its own, so that a terminal's Ctrl-C
// reaches only the program that owns it (which then ends it); it ends with
// its owner however the owner ends (the parent-death signal).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/lib/child_process.hpp"

namespace g0lab::host {

// The g0lab-sim next to this program (or $G0LAB_SIM).
std::string simulator_program();

class SimProcess {
 public:
  // `sim_args`: the signal options passed on (--ch1 ..., --meter-in ...);
  // `program`: the simulator to run (a program that is not g0lab's own
  // executable, such as the Python interpreter, names the one it was built
  // with). Throws std::runtime_error when the program is missing or does not
  // come up.
  explicit SimProcess(const std::vector<std::string>& sim_args,
                      const std::string& program = simulator_program());
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();

  const std::string& port() const { return link_; }  // the link to open

 private:
  void remove_folder();

  std::string dir_;
  std::string link_;
  // Its standard output, where it says that it serves; its errors are
  // this program's, so that a person reads why it did not start.
  CapturedOutput output_{CapturedOutput::Errors::Shown};
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace g0lab::host

/*
 * Starts the simulator as a child that serves a pseudo-terminal, and holds it for the object's
 * lifetime. The constructor makes a folder under /tmp, tells the child to link its terminal there
 * and returns once the child has printed a line; a failure after the folder is made removes it and
 * throws. The destructor lets go of the child before it removes the folder holding the link.
 */
#include "host/lib/sim_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace g0lab::host {
namespace {

constexpr double kStartTimeoutS = 10;

}  // namespace

std::string simulator_program() {
  // An empty G0LAB_SIM counts as unset; the program is then looked for beside the running one.
  if (const char* env = std::getenv("G0LAB_SIM"); env && *env) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "g0lab-sim";
  return (self.parent_path() / "g0lab-sim").string();
}

SimProcess::SimProcess(const std::vector<std::string>& sim_args, const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0)
    throw std::runtime_error(
        "--sim: cannot run the simulated instrument '" + program +
        "' (build it with 'cmake --build --preset bench --target g0lab-sim', or set G0LAB_SIM)");
  char dir_template[] = "/tmp/g0lab-sim.XXXXXX";
  if (!::mkdtemp(dir_template))
    throw std::runtime_error(std::string("--sim: cannot make a folder in /tmp: ") +
                             std::strerror(errno));
  dir_ = dir_template;
  link_ = dir_ + "/port";

  std::vector<std::string> args{program, "--pty", "--pty-link", link_};
  args.insert(args.end(), sim_args.begin(), sim_args.end());
  ChildOptions options;
  options.own_process_group = true;
  options.ends_with_parent = true;
  try {
    child_ = std::make_unique<ChildProcess>(args, output_.options(options));
  } catch (const std::runtime_error& e) {
    // The destructor does not run when a constructor throws, so the folder has to be removed here.
    remove_folder();
    throw std::runtime_error(std::string("--sim: ") + e.what());
  }
  output_.started();
  // It prints the terminal's path once it serves it (the link exists then).
  if (!output_.wait_for_output("\n", kStartTimeoutS)) {
    // Read before reset(), so that it tells whether the child had stopped by itself.
    const bool stopped = output_.ended();
    child_.reset();
    remove_folder();
    throw std::runtime_error(
        stopped ? "--sim: the simulated instrument stopped at start (see its message above)"
                : "--sim: the simulated instrument did not come up within 10 s");
  }
}

SimProcess::~SimProcess() {
  child_.reset();
  remove_folder();
}

void SimProcess::remove_folder() {
  std::error_code ec;
  // The error code keeps a file system error from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

}  // namespace g0lab::host

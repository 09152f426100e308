/*
 * Asks the file system a series of questions about a path and returns the first obstacle as a
 * sentence, or nullopt. Nothing is opened or reserved, so a later open can still fail.
 */
#include "host/lib/output_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace g0lab::host {

std::optional<std::string> output_path_problem(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return "cannot write a file without a name";
  const std::string prefix = "cannot write '" + path + "': ";
  std::error_code ec;
  const fs::path p(path);
  if (fs::is_directory(p, ec)) return prefix + "it is a folder";
  const fs::path parent = p.parent_path();
  // A bare name such as x.csv has an empty parent, which means the current folder.
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  if (!fs::exists(folder, ec)) return prefix + "the folder '" + folder + "' does not exist";
  if (!fs::is_directory(folder, ec)) return prefix + "'" + folder + "' is not a folder";
  if (fs::exists(p, ec)) {
    if (::access(path.c_str(), W_OK) != 0) return prefix + std::strerror(errno);
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    // Adding a file to a folder takes both write and search permission.
    return prefix + "the folder '" + folder + "' takes no new files (" + std::strerror(errno) + ")";
  }
  return std::nullopt;
}

}  // namespace g0lab::host

/*
 * Publishes a terminal under a fixed path by renaming a new symbolic link over it, and on
 * destruction removes the path only if it still holds the same target.
 */
#include "host/lib/pty_link.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace g0lab::host {

PtyLink::~PtyLink() {
  if (link_.empty()) return;
  char buf[4096];
  const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target_) ::unlink(link_.c_str());
}

bool PtyLink::make(const std::string& link, const std::string& target, std::string& error) {
  // Made beside `link`, since rename() cannot cross file systems; the process id separates
  // concurrent runs.
  const std::string tmp = link + ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || std::rename(tmp.c_str(), link.c_str()) != 0) {
    error = "cannot make '" + link + "' a link to " + target + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  link_ = link;
  target_ = target;
  return true;
}

}  // namespace g0lab::host

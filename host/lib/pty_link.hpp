// A stable name for a pseudo-terminal: PATH is a symbolic link to it while
// this program serves it. Replaced atomically, so that a program reopening
// PATH finds either the old terminal or the new one, never a missing link;
// removed when this program is done with it, unless another run has taken
// it over meanwhile.
#pragma once

#include <string>

namespace g0lab::host {

class PtyLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink();

  // Makes `link` point at `target`; false with `error` saying why.
  bool make(const std::string& link, const std::string& target, std::string& error);

 private:
  std::string link_;
  std::string target_;
};

}  // namespace g0lab::host

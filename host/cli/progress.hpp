// What the tool tells a person while it works, on standard error: a progress
// line that rewrites itself (only when standard error is a terminal), and
// notes (a device that went away and came back). --quiet silences both;
// errors are printed regardless, by the caller.
#pragma once

#include <string>

namespace g0lab::cli {

class Progress {
 public:
  explicit Progress(bool quiet);
  ~Progress() { clear(); }

  void update(const std::string& text);  // replaces the progress line
  void clear();                          // removes it
  void note(const std::string& text);    // a line of its own

 private:
  bool live_;  // progress lines shown
  bool quiet_;
  bool shown_ = false;
};

}  // namespace g0lab::cli

/*
 * Keeps at most one temporary line on standard error, by returning to its start and erasing it
 * before each rewrite.
 */
#include "host/cli/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace g0lab::cli {

Progress::Progress(bool quiet) : live_(!quiet && ::isatty(STDERR_FILENO)), quiet_(quiet) {}

void Progress::update(const std::string& text) {
  if (!live_) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

void Progress::note(const std::string& text) {
  if (quiet_) return;
  // Without this the note would be appended to the progress line still on the screen.
  clear();
  std::fprintf(stderr, "g0lab: %s\n", text.c_str());
}

}  // namespace g0lab::cli

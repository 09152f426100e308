// Where the device's bytes go: a file (or standard output) as they come, or
// decoded into one text line per message; or nowhere (a pseudo-terminal
// alone).
#pragma once

#include <cstdio>
#include <vector>

#include "host/lib/frame_decoder.hpp"
#include "sim/host_line.hpp"

namespace g0lab::simulator {

class LineOutput {
 public:
  // `file` may be null (nothing written); it stays the caller's.
  LineOutput(std::FILE* file, bool decode) : file_(file), decode_(decode) {}

  void byte(const sim::LineByte& b);
  void flush();
  bool failed() const { return file_ && std::ferror(file_); }
  // The run's end: the decoder's last messages, a message cut off, what was
  // skipped.
  void finish();

 private:
  void print(const std::vector<host::Message>& messages);

  std::FILE* file_;
  bool decode_;
  host::FrameDecoder decoder_;
};

}  // namespace g0lab::simulator

// Bytes shown as text: the ones a rule keeps stay as they are, every other
// one is written "\xNN" (two upper-case hex digits), so that nothing a
// device or a person sent is obeyed by a terminal or lost from a line.
// Two rules:
//   escaped_ascii  printable ASCII but the backslash: a line that stands for
//                  the bytes exactly (g0lab-sim's --send and 'g0lab send'
//                  read it back), for the decoder's lines, the simulator's
//                  warnings, the fuzzer's command lines
//   for_terminal   text from the device as a person reads it: line feeds,
//                  tabs and well-formed UTF-8 characters stay too, and an
//                  escape sequence that would set the window title, clear
//                  the screen or move the cursor is shown instead
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace g0lab::host {

// `also`: printable characters escaped as well (a shell's quote). Stops
// once the text is `limit` characters or more.
std::string escaped_ascii(std::string_view bytes, std::size_t limit = std::string_view::npos,
                          std::string_view also = {});

struct TerminalText {
  std::string text;
  std::size_t escaped = 0;  // bytes written as "\xNN"
};

TerminalText for_terminal(std::string_view bytes);

}  // namespace g0lab::host

// Text from the device, made safe to show on a terminal: a control byte it
// holds (an escape sequence that sets the window title, clears the screen or
// moves the cursor) is shown as "\xNN" instead of being obeyed. Printable
// ASCII, line feeds, tabs and well-formed UTF-8 characters stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace g0lab::host {

struct TerminalText {
  std::string text;
  std::size_t escaped = 0;  // bytes written as "\xNN"
};

TerminalText for_terminal(std::string_view bytes);

}  // namespace g0lab::host

// The device's serial line served on a pseudo-terminal (--pty): what a
// program writes there goes to the device, and what the device sends waits
// here until the program takes it; a program that takes nothing finds at
// most the latest 1 MiB waiting. With --pty-link a stable name points at it.
#pragma once

#include <cstdint>
#include <string>

#include "host/lib/pseudo_terminal.hpp"
#include "host/lib/pty_link.hpp"

namespace g0lab::simulator {

class ServedTerminal {
 public:
  ServedTerminal() = default;  // throws std::runtime_error with the reason

  const std::string& path() const { return terminal_.path(); }
  // Makes `link` a link to it; false with `error` saying why.
  bool link(const std::string& link, std::string& error) {
    return link_.make(link, terminal_.path(), error);
  }

  // What the program wrote since the last call.
  std::string take_input();
  void queue(std::uint8_t byte);
  // Writes what waits, as far as the program takes it.
  void write_pending();

 private:
  host::PseudoTerminal terminal_;
  host::PtyLink link_;  // goes before the terminal it points at
  std::string pending_;
};

}  // namespace g0lab::simulator

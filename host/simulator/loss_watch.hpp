// Warns when characters the host sends are lost: the device's receiver is not
// enabled yet when a character's stop bit ends, or the previous character is
// still unread then (the device is executing a command inside its receive
// handler; the new character replaces the unread one). A probe looks at the
// receiver just before each character lands.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "sim/device.hpp"
#include "sim/event.hpp"

namespace g0lab::simulator {

class LossWatch {
 public:
  explicit LossWatch(sim::Device& device) : device_(device) {}

  // `text` was just queued on the line; its last character ends at `last_end`.
  void watch(const std::string& text, std::uint64_t last_end);

 private:
  struct Burst {
    std::string text;
    std::size_t remaining = 0;
    std::size_t before_enabled = 0;
    std::size_t while_busy = 0;
  };

  void probe(Burst& b);
  void report(const Burst& b);

  sim::Device& device_;
  std::deque<sim::Event> probes_;  // a deque: an Event stays where it was made
};

}  // namespace g0lab::simulator

#include "host/simulator/served_terminal.hpp"

namespace g0lab::simulator {
namespace {

// Bytes kept for a program that reads nothing; beyond, the oldest half goes.
constexpr std::size_t kMaxPending = 1 << 20;

}  // namespace

std::string ServedTerminal::take_input() {
  std::string in;
  terminal_.read_available(in);
  return in;
}

void ServedTerminal::queue(std::uint8_t byte) {
  if (pending_.size() >= kMaxPending) pending_.erase(0, kMaxPending / 2);
  pending_.push_back(static_cast<char>(byte));
}

void ServedTerminal::write_pending() {
  while (!pending_.empty()) {
    const std::size_t n = terminal_.write_some(pending_);
    if (n == 0) break;
    pending_.erase(0, n);
  }
}

}  // namespace g0lab::simulator

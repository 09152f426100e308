/*
 * Plays the host side of the serial line in both directions. Bytes to send are queued with the
 * cycle at which their stop bit ends, and one event, armed for the front of the queue, hands them
 * to the USART in order. Bytes the device sends arrive through the transmit listener, join the
 * history and then go on to the receive listener.
 */
#include "sim/host_line.hpp"

namespace g0lab::sim {

HostLine::HostLine(Scheduler& scheduler, Usart& usart) : scheduler_(scheduler), usart_(usart) {
  usart_.set_transmit_listener([this](std::uint8_t value, std::uint64_t cycle) {
    if (history_limit_ != 0 && received_.size() >= 2 * history_limit_) {
      // The older half goes at once: amortised, a byte is moved once.
      const std::size_t drop = received_.size() - history_limit_;
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(drop));
      dropped_ += drop;
    }
    received_.push_back(LineByte{cycle, value});
    if (listener_) listener_(received_.back());
  });
}

HostLine::~HostLine() { usart_.set_transmit_listener({}); }

void HostLine::send_at(std::uint64_t cycle, std::string_view bytes) {
  for (char c : bytes) enqueue(cycle, static_cast<std::uint8_t>(c), false);
}

void HostLine::send_noisy(std::uint8_t byte) { enqueue(scheduler_.now(), byte, true); }

void HostLine::enqueue(std::uint64_t earliest, std::uint8_t value, bool noise) {
  if (earliest < scheduler_.now()) earliest = scheduler_.now();
  if (run_count_ == 0 || earliest > last_end_) {
    // The line is (or will be) idle before this character: a new run starts.
    run_start_ = earliest;
    run_count_ = 0;
  }
  last_end_ = character_end(run_start_, run_count_++);
  queue_.push_back(Pending{last_end_, value, noise});
  if (!event_.armed()) event_.arm_at(queue_.front().end, [this] { deliver(); });
}

void HostLine::deliver() {
  const Pending p = queue_.front();
  queue_.pop_front();
  // The next byte is armed before receive() runs, so a send made from inside that call finds the
  // queue and event_ consistent and lines up behind the remaining bytes.
  if (!queue_.empty()) event_.arm_at(queue_.front().end, [this] { deliver(); });
  usart_.receive(p.value, p.noise);
}

}  // namespace g0lab::sim

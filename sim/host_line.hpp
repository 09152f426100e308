// The host's end of the serial line: it sends characters to the USART at the
// host's own 115200 baud and records every byte the device sends.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "sim/event.hpp"
#include "sim/scheduler.hpp"
#include "sim/usart.hpp"

namespace g0lab::sim {

struct LineByte {
  std::uint64_t cycle;  // when the byte's stop bit ended
  std::uint8_t value;
};

class HostLine {
 public:
  static constexpr std::uint64_t kBaud = 115200;
  static constexpr std::uint64_t kBitsPerCharacter = 10;  // 8N1

  // Registers itself as the USART's transmit listener.
  HostLine(Scheduler& scheduler, Usart& usart);
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;
  ~HostLine();

  // Queues `bytes` to go out from now, or right after what is still queued.
  void send(std::string_view bytes) { send_at(scheduler_.now(), bytes); }
  // The same, starting at `cycle` or when the line is free, whichever is later.
  void send_at(std::uint64_t cycle, std::string_view bytes);
  // One byte the receiver samples with noise.
  void send_noisy(std::uint8_t byte);

  // The bytes the device sent, oldest first: all of them, or with a history
  // limit the latest ones (at least `limit`, at most twice as many).
  const std::vector<LineByte>& received() const { return received_; }
  // How many bytes the device has sent in all.
  std::uint64_t received_count() const { return dropped_ + received_.size(); }
  // Long runs whose consumers take the bytes as they come (receive listeners)
  // keep only the latest `limit` bytes; 0 keeps every byte (the default).
  void set_history_limit(std::size_t limit) { history_limit_ = limit; }
  void set_receive_listener(std::function<void(const LineByte&)> listener) {
    listener_ = std::move(listener);
  }

  // Whether bytes are queued that have not reached the USART yet.
  bool sending() const { return !queue_.empty(); }
  // When the last queued byte's stop bit ends (the line is free from then on).
  std::uint64_t idle_at() const { return last_end_; }

  // End of the stop bit of character `index` of a run that starts at `start`,
  // computed from the start so that the rounding does not drift.
  static std::uint64_t character_end(std::uint64_t start, std::uint64_t index) {
    const std::uint64_t num = (index + 1) * kBitsPerCharacter * kCyclesPerSecond;
    return start + (num + kBaud / 2) / kBaud;
  }

 private:
  struct Pending {
    std::uint64_t end;
    std::uint8_t value;
    bool noise;
  };
  void enqueue(std::uint64_t earliest, std::uint8_t value, bool noise);
  void deliver();

  Scheduler& scheduler_;
  Usart& usart_;
  std::deque<Pending> queue_;
  std::vector<LineByte> received_;
  std::size_t history_limit_ = 0;
  std::uint64_t dropped_ = 0;  // bytes no longer in received_
  std::function<void(const LineByte&)> listener_;
  // The current run of back-to-back characters.
  std::uint64_t run_start_ = 0;
  std::uint64_t run_count_ = 0;
  std::uint64_t last_end_ = 0;
  Event event_{scheduler_};  // the front byte's stop bit ending
};

}  // namespace g0lab::sim

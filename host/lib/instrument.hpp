// The instrument at the end of a serial port: commands out, with the pacing
// the device needs; decoded messages in; and reconnect after it went away.
//
// Pacing: the device executes a command inside its receive interrupt and
// loses characters that arrive meanwhile, so send() writes one command and
// then waits until it has surely taken effect: the command's own answer when
// it has one (UI description, clear-channel messages), else the time its
// characters take on the line plus the time the device may spend executing
// it, plus a margin. Whatever arrives while waiting is kept for receive().
//
// Reconnect: when the port reports a hang-up or an I/O error, the instrument
// reopens the same path until it comes back (or a time limit passes), asks
// for the UI description and sends the remembered settings again, in the
// order they were last sent: the device keeps nothing across a restart.
//
// Bounded: what arrives waits for receive() in an inbox of at most
// kInboxLimitBytes; a device that sends faster than the caller takes loses
// the oldest messages (counted), never the program its memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/lib/commands.hpp"
#include "host/lib/frame_decoder.hpp"
#include "host/lib/serial_port.hpp"

namespace g0lab::host {

// The device is gone for good, or an awaited answer never came.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Instrument {
 public:
  struct Options {
    bool reconnect = true;
    double reconnect_timeout_s = 20;  // how long to wait for a device that went away
    double answer_timeout_s = 3;      // for the UI description and clear-channel answers
  };

  explicit Instrument(std::string path) : Instrument(std::move(path), Options{}) {}
  Instrument(std::string path, const Options& options);

  // Opens the port; throws PortError with a message for people.
  void connect();
  void disconnect();
  bool connected() const { return port_.is_open(); }
  const std::string& path() const { return path_; }

  // Sends one command and waits until it has taken effect (see above).
  // Throws LinkError when the device is gone and does not come back.
  void send(const Command& command);
  // Text of no known kind (experiments): waited for like a short command.
  void send_text(const std::string& text);

  // Leaves the device quiet and proves that it answers: the scope goes to
  // single automatic mode (no capture until a re-arm, not even after a
  // frame under way), then the voltmeter stop command stops the voltmeter and
  // the sampling, and the device answers it with the three clear-channel
  // messages once any message under way has ended. After that answer nothing
  // more comes on the line. Throws LinkError when no answer comes within the
  // answer time (it says whether anything came at all).
  void quiet();

  // Seconds to wait for an answer (UI description, clear-channel messages).
  void set_answer_timeout(double seconds) { options_.answer_timeout_s = seconds; }
  double answer_timeout() const { return options_.answer_timeout_s; }

  // The messages decoded since the last call: returns as soon as there are
  // any, or after `timeout_s` with none.
  std::vector<Message> receive(double timeout_s);

  // The settings sent so far, in the order they are sent again after a
  // reconnect (the latest of each kind).
  const std::vector<Command>& remembered() const { return remembered_; }

  // Something people should know (the device went away, came back).
  void on_status(std::function<void(const std::string&)> handler) { status_ = std::move(handler); }
  // Every byte as it arrives, before decoding.
  void on_bytes(std::function<void(const std::uint8_t*, std::size_t)> handler) {
    bytes_ = std::move(handler);
  }
  // Called after a reconnect has re-applied the settings.
  void on_reconnected(std::function<void()> handler) { reconnected_ = std::move(handler); }
  // Asked while waiting (for a device to come back, for an answer): true
  // ends the wait with a LinkError.
  void cancel_when(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  const FrameDecoder& decoder() const { return decoder_; }
  // Messages dropped from a full inbox because they were not taken in time.
  std::uint64_t dropped_messages() const { return dropped_; }
  // The inbox's limit: far more than the device sends between two calls of
  // any program here (a full frame is about 20 KiB as messages).
  static constexpr std::size_t kInboxLimitBytes = 16u << 20;
  // Bytes skipped before the first whole message after opening the port, up
  // to the longest message: the rest of a message already under way when the
  // port was opened, no fault.
  std::uint64_t joined_mid_message() const { return joined_skipped_; }
  std::uint64_t bytes_received() const { return decoder_.bytes_fed(); }
  int reconnects() const { return reconnects_; }

 private:
  using Clock = std::chrono::steady_clock;

  void remember(const Command& command);
  void write(const std::string& text);
  // Reads for up to `timeout_s`; false when nothing came.
  bool pump(double timeout_s);
  void arrived(Message message);
  void wait_for(Awaited awaited, std::uint64_t since_offset);
  // Whether the answer came by `deadline`; false when it did not.
  bool answered_by(Awaited awaited, std::uint64_t since_offset, Clock::time_point deadline);
  bool answered(Awaited awaited, std::uint64_t since_offset) const;
  std::string no_answer(Awaited awaited, std::uint64_t since_offset) const;
  void recover();
  void opened();
  void check_cancelled() const {
    if (cancelled_ && cancelled_()) throw LinkError("cancelled");
  }
  void report(const std::string& text) {
    if (status_) status_(text);
  }

  std::string path_;
  Options options_;
  SerialPort port_;
  FrameDecoder decoder_;
  std::deque<Message> inbox_;
  std::size_t inbox_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::vector<Command> remembered_;
  std::function<void(const std::string&)> status_;
  std::function<void(const std::uint8_t*, std::size_t)> bytes_;
  std::function<void()> reconnected_;
  std::function<bool()> cancelled_;
  int reconnects_ = 0;
  bool recovering_ = false;
  bool joined_ = false;  // a whole message has come since the port was opened
  std::uint64_t skipped_at_open_ = 0;
  std::uint64_t joined_skipped_ = 0;
};

}  // namespace g0lab::host

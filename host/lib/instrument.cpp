/*
 * Drives the device over a serial port: writes commands, waits out their effect and collects what
 * comes back. pump() does the reading: it feeds the decoder, whose finished messages go through
 * arrived() into the inbox, where answered() looks for replies and which receive() empties. Stream
 * offsets tell a reply from messages that began before its request. A failed write or a hang-up
 * seen while reading leads to recover(), which reopens the port and calls send() for the
 * remembered settings, so a plain send() or receive() can contain a whole reconnect.
 */
#include "host/lib/instrument.hpp"

#include <algorithm>
#include <thread>

#include "host/lib/frame_limits.hpp"
#include "host/lib/units.hpp"

namespace g0lab::host {
namespace {

// Added to every computed wait: the operating system's and an adapter's
// buffering, and the simulated instrument's polling of its pseudo-terminal.
constexpr double kMarginS = 0.005;
constexpr double kMarginFraction = 0.1;
constexpr double kReopenIntervalS = 0.1;

// The upper bound, one hour, keeps a large wait from overflowing int; less than a millisecond
// becomes 0.
int to_ms(double s) { return static_cast<int>(std::clamp(s * 1000.0, 0.0, 3.6e6)); }

// What a message holds in memory, near enough for the inbox's limit.
std::size_t footprint(const Message& m) {
  std::size_t bytes = sizeof(Message) + m.raw.capacity() + m.samples.capacity() * 2 +
                      m.channels.capacity() * sizeof(int) + m.name.capacity() + m.text.capacity() +
                      m.error.capacity();
  bytes += m.per_channel.capacity() * sizeof(std::vector<std::uint16_t>);
  for (const auto& c : m.per_channel) bytes += c.capacity() * 2;
  return bytes;
}

}  // namespace

Instrument::Instrument(std::string path, const Options& options)
    : path_(std::move(path)), options_(options) {}

void Instrument::connect() {
  port_.open(path_);
  opened();
}

void Instrument::opened() {
  joined_ = false;
  // The decoder lives on across reopenings and its count keeps growing, so the bytes skipped on
  // this connection are measured from here.
  skipped_at_open_ = decoder_.skipped();
}

void Instrument::disconnect() { port_.close(); }

void Instrument::remember(const Command& c) {
  if (c.setting == Setting::None) return;
  // A repeated setting moves to the end: A, B, then A again leaves B, A, the order of last
  // sending.
  remembered_.erase(std::remove_if(remembered_.begin(), remembered_.end(),
                                   [&](const Command& r) { return r.setting == c.setting; }),
                    remembered_.end());
  remembered_.push_back(c);
}

// After a reconnect the text is written again from its start. The loop cannot spin on a lost
// device, because recover() throws when it stays away.
void Instrument::write(const std::string& text) {
  while (!port_.write(text)) recover();
}

bool Instrument::pump(double timeout_s) {
  std::vector<std::uint8_t> in;
  const auto status = port_.read(in, to_ms(timeout_s));
  // Bytes that came with a hang-up are decoded first, since recover() ends the decoder's stream.
  if (!in.empty()) {
    if (bytes_) bytes_(in.data(), in.size());
    decoder_.feed(in.data(), in.size());
    for (auto& m : decoder_.take()) {
      // Only the first whole message after opening counts the skipped bytes: 200 add 200, 10000
      // add no more than 6185.
      if (!joined_ && m.kind != Message::Kind::Error) {
        joined_ = true;
        // What goes beyond the longest message was no rest of one.
        joined_skipped_ +=
            std::min<std::uint64_t>(decoder_.skipped() - skipped_at_open_, kLongestMessageBytes);
      }
      arrived(std::move(m));
    }
  }
  if (status == SerialPort::ReadStatus::Gone) {
    recover();
    return true;
  }
  return !in.empty();
}

void Instrument::arrived(Message m) {
  // The oldest go first. An awaited answer is looked for after every read,
  // and one read (at most 64 KiB) makes far fewer messages than the limit
  // holds: no answer is dropped before it is seen.
  const std::size_t bytes = footprint(m);
  while (!inbox_.empty() && inbox_bytes_ + bytes > kInboxLimitBytes) {
    inbox_bytes_ -= footprint(inbox_.front());
    inbox_.pop_front();
    ++dropped_;
  }
  inbox_bytes_ += bytes;
  inbox_.push_back(std::move(m));
}

void Instrument::send(const Command& c) {
  // Taken before writing, so that a reply, however early, begins at or behind this offset.
  const std::uint64_t since = bytes_received();
  write(c.text);
  // Remembered before the wait, so that a reconnect during the wait sends this setting too.
  remember(c);
  if (c.awaited != Awaited::Nothing) {
    wait_for(c.awaited, since);
    return;
  }
  // With 2 ms on the line and 2 ms busy this gives (2 + 2) * 1.1 + 5 = 9.4 ms.
  const double gap = (line_seconds(c.text.size()) + c.busy_s) * (1 + kMarginFraction) + kMarginS;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(gap));
  for (auto now = Clock::now(); now < until; now = Clock::now())
    pump(std::chrono::duration<double>(until - now).count());
}

void Instrument::send_text(const std::string& text) {
  send(Command{text, Setting::None, 0.002, Awaited::Nothing});
}

bool Instrument::answered(Awaited awaited, std::uint64_t since) const {
  // The clear-channel answer is the three messages 1, 2, 3 in a row: the
  // readout before a frame clears only disabled channels, never all three.
  int next_channel = 1;
  for (const auto& m : inbox_) {
    if (m.offset < since) continue;
    if (awaited == Awaited::UiDescription && m.kind == Message::Kind::UiDescription) return true;
    if (awaited != Awaited::ClearChannels) continue;
    if (m.kind != Message::Kind::ClearChannel) {
      next_channel = 1;
    } else if (m.channel == next_channel) {
      if (++next_channel > 3) return true;
    } else {
      // A 1 out of turn starts a new row: 1, 2, 1, 2, 3 counts as answered with its last message.
      next_channel = m.channel == 1 ? 2 : 1;
    }
  }
  return false;
}

std::string Instrument::no_answer(Awaited awaited, std::uint64_t since) const {
  std::string s =
      "no answer from the device at " + path_ + " within " +
      engineering(options_.answer_timeout_s, "s") + " (it was to send " +
      (awaited == Awaited::UiDescription ? "its UI description" : "the clear-channel messages") +
      "): ";
  const std::uint64_t came = bytes_received() - since;
  if (came == 0)
    return s +
           "nothing came back at all. Is the board powered and running g0lab, and are TX and RX "
           "crossed (the chip's TX, pin 16, to the adapter's RX; its RX, pin 17, to the "
           "adapter's TX)?";
  return s + std::to_string(came) +
         " bytes came back, but not the answer. A wrong line speed garbles every byte (g0lab "
         "talks at 115200 baud, 8N1), or another program or firmware answers on this port.";
}

bool Instrument::answered_by(Awaited awaited, std::uint64_t since, Clock::time_point deadline) {
  const int reconnects = reconnects_;
  // The inbox is searched before the deadline is tested, so an answer that has already been read
  // counts even when time is up.
  while (!answered(awaited, since)) {
    // A device that restarted meanwhile answered to nothing: the reconnect
    // has already sent the request again.
    if (reconnects_ != reconnects) return true;
    check_cancelled();
    const auto now = Clock::now();
    if (now >= deadline) return false;
    pump(std::min(0.05, std::chrono::duration<double>(deadline - now).count()));
  }
  return true;
}

void Instrument::wait_for(Awaited awaited, std::uint64_t since) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.answer_timeout_s));
  if (!answered_by(awaited, since, deadline)) throw LinkError(no_answer(awaited, since));
}

void Instrument::quiet() {
  // A device busy sending a UI description someone else asked for loses
  // what arrives meanwhile: the pair goes again until the answer comes.
  constexpr double kRetryS = 1.0;
  const std::uint64_t since = bytes_received();
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.answer_timeout_s));
  for (;;) {
    // Each attempt accepts only answers that begin after it; `since` spans all attempts and serves
    // the error text.
    const std::uint64_t attempt = bytes_received();
    send(scope_stop_command());
    const Command stop = voltmeter_stop_command();
    // Written without send(), whose wait would throw after the full answer time instead of letting
    // the pair go again.
    write(stop.text);
    remember(stop);
    const auto retry_at =
        std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(kRetryS)));
    if (answered_by(stop.awaited, attempt, retry_at)) return;
    if (Clock::now() >= deadline) throw LinkError(no_answer(stop.awaited, since));
  }
}

std::vector<Message> Instrument::receive(double timeout_s) {
  if (inbox_.empty()) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    // Bytes may come without completing a message, so the inbox decides and not pump()'s result.
    // With a timeout of 0 the port is not read.
    for (auto now = Clock::now(); inbox_.empty() && now < deadline; now = Clock::now())
      pump(std::chrono::duration<double>(deadline - now).count());
  }
  std::vector<Message> out(std::make_move_iterator(inbox_.begin()),
                           std::make_move_iterator(inbox_.end()));
  inbox_.clear();
  inbox_bytes_ = 0;
  return out;
}

void Instrument::recover() {
  port_.close();
  // What was cut off by the hang-up is reported (and counted) as broken.
  decoder_.finish();
  for (auto& m : decoder_.take()) arrived(std::move(m));
  // recovering_ is still set while the settings are sent again: a second loss in that time throws
  // instead of starting a recovery within a recovery.
  if (!options_.reconnect || recovering_) throw LinkError("the device at " + path_ + " went away");
  recovering_ = true;
  report("the device at " + path_ + " went away; waiting for it to come back");
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.reconnect_timeout_s));
  std::string last_error;
  for (;;) {
    try {
      port_.open(path_);
      opened();
      break;
    } catch (const PortError& e) {
      last_error = e.what();
    }
    if (cancelled_ && cancelled_()) {
      recovering_ = false;
      throw LinkError("cancelled while waiting for the device at " + path_);
    }
    if (Clock::now() >= deadline) {
      recovering_ = false;
      throw LinkError("the device at " + path_ + " went away and did not come back within " +
                      std::to_string(static_cast<int>(options_.reconnect_timeout_s)) + " s (" +
                      last_error + ")");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kReopenIntervalS));
  }
  // Raised before anything is sent: the waits of the commands below start from the new count,
  // while a wait interrupted by the loss sees it change and ends.
  ++reconnects_;
  report("reconnected to " + path_ +
         "; fetching the UI description and applying the settings again");
  try {
    // A copy, because send() calls remember(), which erases from and appends to remembered_ during
    // the loop.
    const std::vector<Command> again = remembered_;
    send(ui_request_command());
    for (const auto& c : again) send(c);
  } catch (...) {
    recovering_ = false;
    throw;
  }
  // Cleared before the handler runs, so the handler may send commands and a loss meanwhile starts
  // a recovery of its own.
  recovering_ = false;
  if (reconnected_) reconnected_();
}

}  // namespace g0lab::host

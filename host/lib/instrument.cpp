#include "host/lib/instrument.hpp"

#include <algorithm>
#include <thread>

namespace g0lab::host {
namespace {

// Added to every computed wait: the operating system's and an adapter's
// buffering, and the simulated instrument's polling of its pseudo-terminal.
constexpr double kMarginS = 0.005;
constexpr double kMarginFraction = 0.1;
constexpr double kReopenIntervalS = 0.1;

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

bool answers(Awaited awaited, const Message& m) {
  if (awaited == Awaited::UiDescription) return m.kind == Message::Kind::UiDescription;
  // The three clear-channel messages come in the order 1, 2, 3.
  if (awaited == Awaited::ClearChannels)
    return m.kind == Message::Kind::ClearChannel && m.channel == 3;
  return false;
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
  skipped_at_open_ = decoder_.skipped();
}

void Instrument::disconnect() { port_.close(); }

void Instrument::remember(const Command& c) {
  if (c.setting == Setting::None) return;
  remembered_.erase(std::remove_if(remembered_.begin(), remembered_.end(),
                                   [&](const Command& r) { return r.setting == c.setting; }),
                    remembered_.end());
  remembered_.push_back(c);
}

void Instrument::write(const std::string& text) {
  while (!port_.write(text)) recover();
}

bool Instrument::pump(double timeout_s) {
  std::vector<std::uint8_t> in;
  const auto status = port_.read(in, to_ms(timeout_s));
  if (!in.empty()) {
    if (bytes_) bytes_(in.data(), in.size());
    decoder_.feed(in.data(), in.size());
    for (auto& m : decoder_.take()) {
      if (!joined_ && m.kind != Message::Kind::Error) {
        joined_ = true;
        joined_skipped_ += decoder_.skipped() - skipped_at_open_;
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
  if (awaiting_ != Awaited::Nothing && m.offset >= awaiting_since_ && answers(awaiting_, m))
    answered_ = true;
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
  const std::uint64_t since = bytes_received();
  write(c.text);
  remember(c);
  if (c.awaited != Awaited::Nothing) {
    wait_for(c.awaited, since);
    return;
  }
  const double gap = (line_seconds(c.text.size()) + c.busy_s) * (1 + kMarginFraction) + kMarginS;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(gap));
  for (auto now = Clock::now(); now < until; now = Clock::now())
    pump(std::chrono::duration<double>(until - now).count());
}

void Instrument::send_text(const std::string& text) {
  send(Command{text, Setting::None, 0.002, Awaited::Nothing});
}

void Instrument::wait_for(Awaited awaited, std::uint64_t since) {
  // A reconnect inside this wait waits for answers of its own: the outer
  // wait's state comes back when it is done.
  struct Awaiting {
    Instrument& i;
    Awaited awaited;
    std::uint64_t since;
    bool answered;
    ~Awaiting() {
      i.awaiting_ = awaited;
      i.awaiting_since_ = since;
      i.answered_ = answered;
    }
  } restore{*this, awaiting_, awaiting_since_, answered_};
  awaiting_ = awaited;
  awaiting_since_ = since;
  answered_ = false;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.answer_timeout_s));
  const int reconnects = reconnects_;
  while (!answered_) {
    // A device that restarted meanwhile answered to nothing: the reconnect
    // has already sent the request again.
    if (reconnects_ != reconnects) return;
    check_cancelled();
    const auto now = Clock::now();
    if (now >= deadline)
      throw LinkError(std::string("the device at ") + path_ + " did not answer with " +
                      (awaited == Awaited::UiDescription ? "its UI description"
                                                         : "the clear-channel messages") +
                      " within " + std::to_string(options_.answer_timeout_s).substr(0, 4) + " s");
    pump(std::min(0.05, std::chrono::duration<double>(deadline - now).count()));
  }
}

std::vector<Message> Instrument::receive(double timeout_s) {
  if (inbox_.empty()) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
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
  ++reconnects_;
  report("reconnected to " + path_ +
         "; fetching the UI description and applying the settings again");
  try {
    const std::vector<Command> again = remembered_;
    send(ui_request_command());
    for (const auto& c : again) send(c);
  } catch (...) {
    recovering_ = false;
    throw;
  }
  recovering_ = false;
  if (reconnected_) reconnected_();
}

}  // namespace g0lab::host

/*
 * Opens the link to the instrument once per run and hands the same object to every later caller.
 * instrument() starts the simulator when asked for and connects; device() builds on it and also
 * makes sure, once, that the device answers and is quiet. leave_quiet() is the counterpart for the
 * end of a command, and stream_report() turns the link's counters into one line of text. The
 * interrupt flag defined here is polled by the cancel callback, so a wait can end early.
 */
#include "host/cli/context.hpp"

#include <algorithm>
#include <cstdio>

namespace g0lab::cli {
namespace {

// How long the clean-up after Ctrl-C waits for the device.
constexpr double kInterruptedAnswerS = 0.5;

}  // namespace

volatile std::sig_atomic_t g_interrupted = 0;

Context::Context(const GlobalOptions& options) : options_(options), progress_(options.quiet) {}

Context::~Context() {
  // Close the port before the simulated instrument goes.
  instrument_.reset();
  sim_.reset();
}

host::Instrument& Context::instrument() {
  if (instrument_) return *instrument_;
  std::string path = options_.port;
  if (options_.sim) {
    progress_.update("starting the simulated instrument ...");
    try {
      sim_ = std::make_unique<host::SimProcess>(options_.sim_args);
    } catch (const std::runtime_error& e) {
      throw RunError(e.what());
    }
    path = sim_->port();
  }
  if (path.empty())
    throw UsageError("give --port PATH (a serial port) or --sim (the simulated instrument)");
  host::Instrument::Options o;
  // Reconnecting gets at least one second even when the timeout is shorter: 0.2 gives 1.0, while
  // 10 stays 10.
  o.reconnect_timeout_s = std::max(options_.timeout_s, 1.0);
  o.answer_timeout_s = options_.timeout_s;
  auto instrument = std::make_unique<host::Instrument>(path, o);
  instrument->on_status([this](const std::string& text) { progress_.note(text); });
  // g_interrupted stays set after Ctrl-C, so without finishing_ the quiet() sent by leave_quiet()
  // would be cancelled as well.
  instrument->cancel_when([this] { return g_interrupted != 0 && !finishing_; });
  try {
    instrument->connect();
  } catch (const host::PortError& e) {
    throw RunError(e.what());
  }
  // Stored only once connect() has succeeded, so after a failed attempt leave_quiet() and
  // stream_report() find no instrument and return at once.
  instrument_ = std::move(instrument);
  return *instrument_;
}

host::Instrument& Context::device() {
  host::Instrument& d = instrument();
  if (confirmed_) return d;
  progress_.update("waiting for the device to answer ...");
  try {
    d.quiet();
  } catch (const host::LinkError& e) {
    progress_.clear();
    throw RunError(e.what());
  }
  progress_.clear();
  confirmed_ = true;
  return d;
}

void Context::leave_quiet() {
  if (!instrument_) return;
  if (interrupted()) {
    finishing_ = true;
    // The shorter of the two applies: a timeout of 10 is cut to 0.5 s, one of 0.2 stays as it is.
    instrument_->set_answer_timeout(std::min(kInterruptedAnswerS, options_.timeout_s));
  }
  try {
    instrument_->quiet();
  } catch (const std::exception& e) {
    if (!interrupted()) progress_.note(std::string("the device may still be sending: ") + e.what());
  }
}

void Context::say(const std::string& line) {
  progress_.clear();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Context::stream_report() const {
  if (!instrument_) return "";
  const auto& d = instrument_->decoder();
  std::string s;
  const std::uint64_t joined = instrument_->joined_mid_message();
  if (joined > 0)
    s += "the device was already sending when the port opened: the first " +
         std::to_string(joined) + " bytes, the end of a message sent before, were left out";
  // The bytes reported above are taken off the skipped count: 40 skipped with 30 joined leaves 10.
  // The comparison also keeps the unsigned difference from wrapping.
  if (d.skipped() > joined) {
    if (!s.empty()) s += "; ";
    s += std::to_string(d.skipped() - joined) + " bytes on the line were no message and skipped";
  }
  if (const std::string refused = d.refusal_summary(); !refused.empty()) {
    if (!s.empty()) s += "; ";
    s += refused;
  }
  if (instrument_->dropped_messages() > 0) {
    if (!s.empty()) s += "; ";
    s += std::to_string(instrument_->dropped_messages()) +
         " messages came faster than they were taken and were dropped";
  }
  if (instrument_->reconnects() > 0) {
    if (!s.empty()) s += "; ";
    const int n = instrument_->reconnects();
    s += n == 1 ? std::string("reconnected once") : "reconnected " + std::to_string(n) + " times";
  }
  return s;
}

void Context::note_stream_report() {
  if (const auto report = stream_report(); !report.empty()) progress_.note(report);
}

}  // namespace g0lab::cli

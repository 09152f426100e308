#include "host/cli/context.hpp"

namespace g0lab::cli {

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
  o.reconnect_timeout_s = std::max(options_.timeout_s, 1.0);
  auto instrument = std::make_unique<host::Instrument>(path, o);
  instrument->on_status([this](const std::string& text) { progress_.note(text); });
  try {
    instrument->connect();
  } catch (const host::PortError& e) {
    throw RunError(e.what());
  }
  instrument_ = std::move(instrument);
  return *instrument_;
}

std::string Context::stream_report() const {
  if (!instrument_) return "";
  const auto& d = instrument_->decoder();
  std::string s;
  const std::uint64_t joined = instrument_->joined_mid_message();
  if (d.skipped() > joined)
    s += std::to_string(d.skipped() - joined) +
         " bytes on the line were no message and were skipped";
  if (joined > 0) {
    if (!s.empty()) s += "; ";
    s += "the first " + std::to_string(joined) +
         " bytes finished a message already under way when the port opened";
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

}  // namespace g0lab::cli

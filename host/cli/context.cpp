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
      sim_ = std::make_unique<SimProcess>(options_.sim_args);
    } catch (const std::runtime_error& e) {
      throw RunError(e.what());
    }
    path = sim_->port();
  }
  if (path.empty()) throw UsageError("give --port PATH (a serial port) or --sim (the simulated instrument)");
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
  if (d.skipped() > 0)
    s += std::to_string(d.skipped()) + " bytes on the line were no message and were skipped (in " +
         std::to_string(d.resyncs()) + " places)";
  if (d.errors() > 0) {
    if (!s.empty()) s += "; ";
    s += std::to_string(d.errors()) + " messages were broken";
  }
  if (instrument_->reconnects() > 0) {
    if (!s.empty()) s += "; ";
    s += "reconnected " + std::to_string(instrument_->reconnects()) + " times";
  }
  return s;
}

}  // namespace g0lab::cli

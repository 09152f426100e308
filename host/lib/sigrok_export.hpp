// A capture as a sigrok session file (.sr), written by libsigrok's own
// "srzip" output: one analog channel per scope channel, in volts, with the
// sample rate of the capture's period (sigrok keeps it in whole hertz).
#pragma once

#include <string>

#include "host/lib/capture.hpp"

namespace g0lab::host {

// Throws std::runtime_error with libsigrok's reason when it fails, and
// before it writes anything for a capture the device cannot send
// (capture_fault()).
void save_sigrok_session(const std::string& path, const Capture& capture);

}  // namespace g0lab::host

// A capture as CSV: a header row, then one row per sample instant with the
// time in seconds from the trigger (negative before it) and the volts of
// every channel of the frame, every number in full. Only a capture the
// device could have sent is written (capture_fault()); another one throws
// std::runtime_error before anything is written.
#pragma once

#include <ostream>
#include <string>

#include "host/lib/capture.hpp"

namespace g0lab::host {

void write_csv(std::ostream& out, const Capture& capture);
// Throws std::runtime_error naming the file when it cannot be written.
void save_csv(const std::string& path, const Capture& capture);

}  // namespace g0lab::host

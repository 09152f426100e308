// A fault of the firmware under test (or of a test's set-up) found by the
// simulated chip: an access no model owns, a DMA write outside declared RAM, an
// impossible clock configuration. The board reports it through its fault
// handler; the native device turns it into this exception, the emulator into a
// stopped run.
#pragma once

#include <stdexcept>
#include <string>

namespace g0lab::sim {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what) : std::runtime_error(what) {}
};

std::string hex32(unsigned long value);  // "0x40012400"

}  // namespace g0lab::sim

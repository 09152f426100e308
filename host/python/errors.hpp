// The exceptions g0lab raises, and the host library's errors turned into
// them:
//   ValueError         a value the instrument cannot take: what the
//                      command-line tool refuses with exit code 2, in the
//                      same words, the argument named as Python spells it
//   g0lab.DeviceError  (an OSError) the port cannot be opened, the device
//                      does not answer, went away and did not come back, or
//                      the simulated instrument does not start; errno is set
//                      when the system gave a reason
//   g0lab.Timeout      (a DeviceError and a TimeoutError) what a call waited
//                      for did not come within its timeout
//   OSError            a file that cannot be written
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "host/lib/commands.hpp"

namespace g0lab::python {

// Raised as g0lab.DeviceError.
class DeviceProblem : public std::runtime_error {
 public:
  explicit DeviceProblem(const std::string& what, int error_number = 0)
      : std::runtime_error(what), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Raised as g0lab.Timeout.
class WaitTimeout : public DeviceProblem {
 public:
  using DeviceProblem::DeviceProblem;
};

// Raised as OSError.
class FileProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refused value as ValueError: "rate: the rate must be ...", with the
// Python name of the argument for the host library's field ("on" for the
// command line's "trigger-channel").
[[noreturn]] void refuse(const host::Refusal& refusal);
inline void refuse_if(const std::optional<host::Refusal>& refusal) {
  if (refusal) refuse(*refusal);
}

// Makes g0lab.DeviceError and g0lab.Timeout and translates the exceptions
// above (and the host library's PortError and LinkError) into them.
void register_errors(pybind11::module_& m);

}  // namespace g0lab::python

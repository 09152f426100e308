#include "host/python/python_waits.hpp"

namespace g0lab::python {
namespace {

void note(const char* level, const std::string& text) {
  pybind11::gil_scoped_acquire held;
  // A note that cannot be logged (a handler that raises) is no reason to
  // break off the measurement.
  try {
    pybind11::module_::import("logging").attr("getLogger")("g0lab").attr(level)(text);
  } catch (const pybind11::error_already_set&) {
  }
}

}  // namespace

bool python_signal_raised() {
  pybind11::gil_scoped_acquire held;
  return PyErr_CheckSignals() != 0;
}

void note_warning(const std::string& text) { note("warning", text); }
void note_progress(const std::string& text) { note("info", text); }

}  // namespace g0lab::python

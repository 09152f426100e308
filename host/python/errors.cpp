#include "host/python/errors.hpp"

#include <cerrno>
#include <exception>

#include "host/lib/instrument.hpp"
#include "host/lib/serial_port.hpp"

namespace g0lab::python {
namespace {

namespace py = pybind11;

// Made once at import, kept for the life of the process (as Python keeps a
// module's exception types).
PyObject* g_device_error = nullptr;
PyObject* g_timeout = nullptr;

int error_number(host::PortError::Reason reason) {
  switch (reason) {
    case host::PortError::Reason::NoSuchPort: return ENOENT;
    case host::PortError::Reason::PermissionDenied: return EACCES;
    case host::PortError::Reason::NotSerial: return ENOTTY;
    case host::PortError::Reason::Busy: return EBUSY;
    case host::PortError::Reason::Other: return 0;
  }
  return 0;
}

// The message alone as str(e), the reason's number as e.errno.
void raise(PyObject* type, const char* what, int error_number) {
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", what));
  if (!error) return;  // Python's own error (memory) is set instead
  if (error_number != 0) error.attr("errno") = error_number;
  PyErr_SetObject(type, error.ptr());
}

// The signature pybind11 asks for takes the pointer by value.
void translate(std::exception_ptr p) {  // NOLINT(performance-unnecessary-value-param)
  try {
    if (p) std::rethrow_exception(p);
  } catch (const WaitTimeout& e) {
    raise(g_timeout, e.what(), e.error_number());
  } catch (const DeviceProblem& e) {
    raise(g_device_error, e.what(), e.error_number());
  } catch (const host::PortError& e) {
    raise(g_device_error, e.what(), error_number(e.reason()));
  } catch (const host::LinkError& e) {
    raise(g_device_error, e.what(), 0);
  } catch (const FileProblem& e) {
    PyErr_SetString(PyExc_OSError, e.what());
  }
}

// The command line's names of the fields whose Python argument is called
// otherwise.
std::string python_name(const std::string& field) {
  if (field == "trigger-channel") return "on";
  if (field == "meter-in") return "meter_in";
  return field;
}

}  // namespace

void refuse(const host::Refusal& refusal) {
  throw py::value_error(python_name(refusal.field) + ": " + refusal.message);
}

void register_errors(py::module_& m) {
  g_device_error = PyErr_NewExceptionWithDoc(
      "g0lab.DeviceError",
      "The instrument cannot be used: its port cannot be opened (no such port, permission\n"
      "denied, not a serial port, busy), it does not answer, it went away and did not come\n"
      "back within the timeout, or the simulated instrument does not start. An OSError:\n"
      "errno is set when the system gave the reason (errno.ENOENT for a missing port).",
      PyExc_OSError, nullptr);
  if (!g_device_error) throw py::error_already_set();
  py::tuple bases = py::make_tuple(py::handle(g_device_error), py::handle(PyExc_TimeoutError));
  g_timeout = PyErr_NewExceptionWithDoc(
      "g0lab.Timeout",
      "What a call waited for (a capture, a trigger, a reading) did not come within its\n"
      "timeout. The message says what was awaited. A DeviceError and a TimeoutError.",
      bases.ptr(), nullptr);
  if (!g_timeout) throw py::error_already_set();
  m.attr("DeviceError") = py::handle(g_device_error);
  m.attr("Timeout") = py::handle(g_timeout);
  py::register_exception_translator(translate);
}

}  // namespace g0lab::python

// The parts of the module g0lab, each adding its classes and functions.
#pragma once

#include <pybind11/pybind11.h>

namespace g0lab::python {

void bind_capture(pybind11::module_& m);  // Capture, Measurements
void bind_device(pybind11::module_& m);   // open(), simulated(), Device, the frame stream

}  // namespace g0lab::python

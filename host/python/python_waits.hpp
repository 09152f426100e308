// Waiting on the device without holding Python up. The calls that wait run
// with the GIL released, so other Python threads go on meanwhile; every
// kSignalCheckS at the latest they let Python run its signal handlers, so
// that Ctrl-C (KeyboardInterrupt, or whatever a handler raises) ends the
// wait. Notes for people go to the logger "g0lab".
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace g0lab::python {

// The longest a wait goes without looking at Python's signals.
inline constexpr double kSignalCheckS = 0.05;

// Thrown, without the GIL, once a Python signal handler has raised. Python's
// error indicator then holds the handler's exception, which without_gil()
// raises once the call has cleaned up (the device left quiet).
struct Interrupted {};

// Runs Python's signal handlers, taking the GIL for it; true when one raised
// (its exception is then pending). Called without the GIL.
bool python_signal_raised();

// Notes from a call that runs without the GIL: a warning (the device went
// away) and progress (waiting for a trigger), as logging.getLogger("g0lab")
// records them.
void note_warning(const std::string& text);
void note_progress(const std::string& text);

// Runs `work` with the GIL released. An Interrupted from it becomes the
// exception the signal handler raised; every other exception goes on as it
// is, the GIL held again.
template <class Work>
auto without_gil(Work&& work) -> decltype(work()) {
  {
    pybind11::gil_scoped_release released;
    try {
      return work();
    } catch (const Interrupted&) {
    }
  }
  throw pybind11::error_already_set();
}

}  // namespace g0lab::python

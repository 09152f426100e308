// The Python module g0lab: the instrument from a notebook or a script, with
// NumPy arrays, over the host library.
#include <pybind11/pybind11.h>

#include "host/python/bindings.hpp"
#include "host/python/errors.hpp"

// Runs at import with the GIL held; an exception thrown in here makes the import fail.
PYBIND11_MODULE(g0lab, m) {
  // Python shows this text for help(g0lab). Its "twentieth of a second" is kSignalCheckS (0.05 s)
  // in python_waits.hpp, so a change to one needs a change to the other.
  m.doc() = R"(The g0lab bench instrument from Python: a three-channel scope, a three-channel DC
voltmeter, a frequency and pulse-width meter and two PWM generators, on a serial port
or simulated.

    import g0lab
    with g0lab.simulated(ch1="sine:1000:1.65:1") as dev:   # or g0lab.open("/dev/ttyUSB0")
        cap = dev.capture(channels=[1], rate=100_000, trigger="rising", level=1.65)
        cap.t, cap.volts[1]          # NumPy arrays: seconds from the trigger, volts
        cap.measure()[1].frequency   # about 1000 (Hz)
        cap.save("c.png")            # also .csv, .sr (sigrok), .svg
        dev.voltmeter(readings=3)    # rows of (t, CH1, CH2, CH3 volts)
        dev.generator(2, freq=5000, duty=30, on=True)
        dev.meter(readings=1)        # rows of (frequency Hz, pulse width s)

Names, units and limits are those of the command-line tool g0lab: a value it refuses
(exit code 2) raises ValueError here, in the same words. A port that is missing or
cannot be opened, a device that does not answer or goes away for longer than the
timeout raise g0lab.DeviceError (an OSError); a capture or a reading that does not
come in time raises g0lab.Timeout (a DeviceError and a TimeoutError), saying what it
waited for.

Every call that waits has a timeout (the device's, 10 s unless open() was given
another, or the call's own timeout=) and lets other Python threads run meanwhile.
Ctrl-C (KeyboardInterrupt) ends it within a twentieth of a second: the device is
left quiet and the port closed. Every call leaves the device quiet: once it has
returned, nothing more comes on the line. Notes (the device went away, a long wait
for a trigger) go to the logger "g0lab" (logging.basicConfig(level=logging.INFO)
shows the progress ones too).
)";
  // Comes first because the translator raises the exception types this call creates, and they must
  // exist before a bound function can throw.
  g0lab::python::register_errors(m);
  // Bound ahead of the device, whose capture() hands captures to Python: pybind11 composes
  // signatures as functions are defined, and a class not registered by then can appear under its
  // C++ name.
  g0lab::python::bind_capture(m);
  g0lab::python::bind_device(m);
}

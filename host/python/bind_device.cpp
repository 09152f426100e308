// g0lab.open(), g0lab.simulated(), g0lab.Device and the frame stream: the
// instrument's calls as Python sees them, with their manual. Arguments are
// checked here (arguments.hpp), the device is driven by Device, and the
// results become Python objects here, with the GIL.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "host/lib/commands.hpp"
#include "host/python/arguments.hpp"
#include "host/python/bindings.hpp"
#include "host/python/capture_object.hpp"
#include "host/python/device.hpp"
#include "host/python/errors.hpp"
#include "host/python/python_waits.hpp"

namespace g0lab::python {
namespace {

namespace py = pybind11;

// Seconds, used where open() and simulated() are given no timeout. The calls on a Device fall back
// to that device's own timeout_s() instead.
constexpr double kDefaultTimeoutS = 10;

// The g0lab-sim of the build this module belongs to: the module lies in
// build/PRESET/python, the simulator in build/PRESET. $G0LAB_SIM names
// another.
std::string module_simulator() {
  // An empty variable counts as unset. The value is used as it stands, without a test that the
  // program exists.
  if (const char* env = std::getenv("G0LAB_SIM"); env && *env) return env;
  // dladdr tells which loaded file contains a given address; asking for this very function yields
  // the path of the module itself. When it finds nothing, the host library's own way of naming the
  // simulator is used.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&module_simulator), &info) == 0 || !info.dli_fname)
    return host::simulator_program();
  // The loader may report a path relative to the working directory, so it is made absolute before
  // its parents are taken. For example /b/build/x/python/g0lab.so loses its file name, then
  // "python", and gives /b/build/x/g0lab-sim.
  const std::filesystem::path module = std::filesystem::absolute(info.dli_fname);
  return (module.parent_path().parent_path() / "g0lab-sim").string();
}

// The frames of Device.stream(), one per next().
class FrameStream {
 public:
  // Members are initialised in the order they are declared, so owner_ already holds the Python
  // object when device_ is cast from it. The stream with this id must have been started before;
  // the constructor does not touch the device.
  FrameStream(py::object device, std::uint64_t id, std::optional<int> frames, double timeout_s)
      : owner_(std::move(device)),
        device_(owner_.cast<Device*>()),
        id_(id),
        left_(frames),
        timeout_s_(timeout_s) {}
  // One object stands for one running stream. A copy would have its own done_ and left_, and would
  // end the stream a second time.
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;
  ~FrameStream() {
    if (done_) return;
    // Left by a loop's break: the device goes quiet now, not at its next
    // call. Nothing may reach Python while it shuts down.
    try {
      // While the interpreter shuts down, a thread that gives up the GIL may not get it back, so
      // in that case the stream is ended with the GIL held. Otherwise it is released for the wait,
      // and taken again at the end of the block, before owner_ drops its reference. An exception
      // must not leave a destructor, as that would terminate the process, hence the catch of
      // everything.
      if (_Py_IsFinalizing()) {
        device_->end_stream(id_);
      } else {
        py::gil_scoped_release released;
        device_->end_stream(id_);
      }
    } catch (...) {
    }
  }

  // Hands out one frame for each call. With frames=2 the first call lowers left_ from 2 to 1, the
  // second lowers it to 0 and ends the stream before returning its frame, and the third finds
  // done_ set and raises StopIteration. The device is therefore already quiet while the loop's
  // body handles the last frame.
  CaptureObject next() {
    if (done_ || (left_ && *left_ <= 0)) {
      close();
      throw py::stop_iteration();
    }
    auto c = without_gil([&] {
      // If this throws, for instance on a timeout, done_ stays false, so close() or the destructor
      // still ends the stream. An empty result means that the stream with this id is over.
      auto frame = device_->stream_next(id_, timeout_s_);
      // Only a frame that really came is counted, and an empty left_ means no limit. done_ is set
      // before end_stream so that a failure there is not followed by a second attempt.
      if (frame && left_ && --*left_ == 0) {
        done_ = true;
        device_->end_stream(id_);
      }
      return frame;
    });
    // Reported as an error, not as a normal end of iteration, so that a loop cut short is noticed.
    // With done_ set, any further next() raises StopIteration.
    if (!c) {
      done_ = true;
      throw py::value_error(
          "the stream has ended: another call on the device (or its close()) ended it");
    }
    // Built only now, with the GIL held again, because the constructor creates NumPy arrays.
    return CaptureObject(std::move(*c));
  }

  // May be called repeatedly: by Python, by the end of a with-block and by next(). Only the first
  // call reaches the device, and none does once the stream has ended by itself.
  void close() {
    if (done_) return;
    done_ = true;
    without_gil([&] { device_->end_stream(id_); });
  }

 private:
  py::object owner_;  // keeps the device alive
  // Borrowed from owner_ and valid only as long as that reference is held.
  Device* device_;
  std::uint64_t id_;
  // Frames still to be handed out; empty for a stream without a limit.
  std::optional<int> left_;
  double timeout_s_;
  // Set once the stream has ended or its end has been requested; it is never cleared.
  bool done_ = false;
};

// A new two-dimensional array of doubles. NumPy's shape is signed, hence the casts. The elements
// are not initialised, so a caller has to fill all of them.
py::array_t<double> rows_array(std::size_t rows, std::size_t columns) {
  return py::array_t<double>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

// One row per reading: the time in column 0, then the three inputs in columns 1 to 3. Needs the
// GIL, so callers fetch the readings first and convert them afterwards. No readings give an array
// of shape (0, 4).
py::array_t<double> voltmeter_array(const std::vector<VoltmeterReading>& readings) {
  auto a = rows_array(readings.size(), 4);
  // The accessor checks the number of dimensions and that the array is writable once, here; the
  // element accesses below are not range-checked and rely on the four columns requested above.
  auto v = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto r = static_cast<py::ssize_t>(i);
    v(r, 0) = readings[i].time_s;
    for (py::ssize_t c = 0; c < 3; ++c)
      v(r, c + 1) = readings[i].volts[static_cast<std::size_t>(c)];
  }
  return a;
}

// Works like voltmeter_array with two columns. A NaN in a reading is copied unchanged.
py::array_t<double> meter_array(const std::vector<MeterReading>& readings) {
  auto a = rows_array(readings.size(), 2);
  auto v = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < readings.size(); ++i) {
    v(static_cast<py::ssize_t>(i), 0) = readings[i].frequency_hz;
    v(static_cast<py::ssize_t>(i), 1) = readings[i].pulse_width_s;
  }
  return a;
}

// Builds the dict generator() returns, holding only what the call did. The timer values appear
// when a frequency was set, "on" when the output was switched: generator(2, on=True) gives just
// generator, pin and on.
py::dict generator_result(const host::GeneratorSetting& g,
                          const std::optional<host::GeneratorOutput>& out, std::optional<bool> on) {
  py::dict d;
  d["generator"] = g.generator;
  d["pin"] = std::string(host::generator_pin(g.generator));
  if (out) {
    d["frequency"] = out->frequency_hz;
    d["duty"] = out->duty_percent;
    d["psc"] = out->division.psc;
    d["arr"] = out->division.arr;
    d["ccr"] = out->compare;
  }
  if (on) d["on"] = *on;
  return d;
}

const char* const kScopeArguments = R"(
  channels    the channels to capture, e.g. [1, 2, 3] (default [1])
  rate        sample instants per second; at most 3,555,555 with one channel,
              2,000,000 with two, 1,391,304 with three (default 100000)
  trigger     "auto" (free-running), "rising" or "falling" (default "auto")
  level       the trigger level in volts, 0 to 3.3 (default 1.65)
  on          the channel the trigger watches, 1..3 (default 1)
  pretrigger  samples before the trigger: 468, 1500 or 2703 (default 468)
  timeout     seconds to wait (default: the device's))";

// Each call as Python makes it: its arguments checked here, the device
// driven without the GIL, the result made a Python object with it.
CaptureObject capture(Device& d, const std::vector<std::int64_t>& channels, std::int64_t rate,
                      const std::string& trigger, double level, std::int64_t on,
                      std::int64_t pretrigger, std::optional<double> timeout) {
  // The arguments are checked before the device is used, so a ValueError leaves it undisturbed.
  const auto s = scope_settings(channels, rate, trigger, level, on, pretrigger);
  // The parameter named timeout hides the function of that name, which is why it is called with
  // its namespace.
  const double wait = python::timeout(timeout, d.timeout_s());
  return CaptureObject(without_gil([&] { return d.capture(s, wait); }));
}

// Takes the Python object and not a Device&, because the FrameStream must keep a reference to it:
// in "for cap in g0lab.open(p).stream()" nothing else would hold the device during the loop. All
// checks come before start_stream, so a bad argument starts nothing.
std::unique_ptr<FrameStream> stream(const py::object& self, std::optional<std::int64_t> frames,
                                    const std::vector<std::int64_t>& channels, std::int64_t rate,
                                    const std::string& trigger, double level, std::int64_t on,
                                    std::int64_t pretrigger, std::optional<double> timeout) {
  Device& d = self.cast<Device&>();
  std::optional<int> n;
  if (frames) n = frame_count(*frames);
  const auto s = scope_settings(channels, rate, trigger, level, on, pretrigger);
  const double wait = python::timeout(timeout, d.timeout_s());
  const std::uint64_t id = without_gil([&] { return d.start_stream(s); });
  // Python becomes the owner of the stream object. No frame is fetched here; that begins with the
  // first next().
  return std::make_unique<FrameStream>(self, id, n, wait);
}

py::array_t<double> voltmeter(Device& d, std::int64_t readings, std::optional<std::int64_t> average,
                              std::optional<double> timeout) {
  const int n = count("readings", readings);
  // Stays empty when no average is given, which tells Device::voltmeter to leave the choice to the
  // device.
  std::optional<std::uint32_t> scans;
  if (average) scans = voltmeter_average(*average);
  const double wait = python::timeout(timeout, d.timeout_s());
  return voltmeter_array(without_gil([&] { return d.voltmeter(n, scans, wait); }));
}

py::array_t<double> meter(Device& d, std::int64_t readings, std::optional<double> timeout) {
  const int n = count("readings", readings);
  const double wait = python::timeout(timeout, d.timeout_s());
  return meter_array(without_gil([&] { return d.meter(n, wait); }));
}

py::dict generator(Device& d, std::int64_t generator, std::optional<std::int64_t> freq,
                   std::int64_t duty, std::optional<bool> on) {
  // The words for the message are passed in so that it names the options in Python's spelling.
  if (!freq && !on)
    throw py::value_error(host::generator_nothing_to_do("freq=HZ", "on=True", "on=False"));
  std::optional<host::GeneratorSetting> setting;
  // g always carries the generator's number, for switching and for the result, while setting is
  // filled only when a frequency was given. The duty is read only along with a frequency.
  host::GeneratorSetting g;
  g.generator = generator_number(generator);
  if (freq) setting = g = generator_setting(generator, *freq, duty);
  std::optional<host::GeneratorOutput> out;
  // The setting goes first, so an output switched on by the same call starts with its new
  // frequency and duty. If setting it throws, the switch is not touched.
  without_gil([&] {
    if (setting) out = d.set_generator(*setting);
    if (on) d.switch_generator(g.generator, *on);
  });
  return generator_result(g, out, on);
}

std::string ui_description(Device& d, std::optional<double> timeout) {
  const double wait = python::timeout(timeout, d.timeout_s());
  return without_gil([&] { return d.ui_description(wait); });
}

std::unique_ptr<Device> open(const std::string& port, double timeout) {
  const double t = python::timeout(timeout, kDefaultTimeoutS);
  // The null pointer says that there is no simulator process for this Device to own.
  return without_gil([&] { return std::make_unique<Device>(port, t, nullptr); });
}

// Starts the simulator, learns its port and opens that port just as open() does for a board. The
// arguments are checked first, so a wrong one starts no process.
std::unique_ptr<Device> simulated(std::optional<std::string> ch1, std::optional<std::string> ch2,
                                  std::optional<std::string> ch3,
                                  std::optional<std::string> meter_in, double noise,
                                  std::optional<std::string> emulate, double timeout) {
  // The values follow the field order of SimulatedInputs, where emulate comes before noise, unlike
  // in the parameter list. The first five share one type, so a swap among them would compile
  // without complaint.
  const auto args = sim_arguments({std::move(ch1), std::move(ch2), std::move(ch3),
                                   std::move(meter_in), std::move(emulate), noise});
  const double t = python::timeout(timeout, kDefaultTimeoutS);
  const std::string program = module_simulator();
  return without_gil([&] {
    std::unique_ptr<host::SimProcess> sim;
    try {
      // Only a failure to start the simulator is turned into DeviceProblem here; what opening the
      // Device throws passes unchanged.
      sim = std::make_unique<host::SimProcess>(args, program);
    } catch (const std::runtime_error& e) {
      throw DeviceProblem(e.what());
    }
    const std::string port = sim->port();
    // The Device takes over the process, and sim is empty afterwards, so the port's name was
    // fetched beforehand. If opening throws, the SimProcess is destroyed on the way out.
    return std::make_unique<Device>(port, t, std::move(sim));
  });
}

// The manual of each.
const char* const kFrameStreamDoc = R"(
The frames of Device.stream() as they come; iterate over it. Leaving the loop early
(break), close(), or the end of a with-block leaves the device quiet.
)";
const char* const kDeviceDoc = R"(
An open instrument, from g0lab.open() or g0lab.simulated(). Use it in a with-block,
or call close(). One call runs at a time; a call from another thread waits for it.
Every call leaves the device quiet; Ctrl-C during one leaves it quiet and closes it.
)";
// Joined from two texts when the module is loaded, before any binding runs. It is a std::string at
// namespace scope, so the pointer handed to def() stays valid.
const std::string kCaptureDoc =
    std::string(R"(One capture (a g0lab.Capture), taken single-shot: an edge capture waits for
its edge, a free-running one is taken at once. Raises g0lab.Timeout when none comes
within the timeout (the message says what it waited for).
)") +
    kScopeArguments;
const std::string kStreamDoc =
    std::string(R"(Continuous captures, as they come: free-running frames back to back, or
one per edge. Iterate over the returned g0lab.FrameStream:

    for cap in dev.stream(frames=10, trigger="rising"): ...

  frames      how many (1 to 100,000), then the device is left quiet (default:
              until the loop ends or the stream is closed)
Each frame waits at most the timeout (g0lab.Timeout). Frames that come while the
loop's body runs wait in the port; a body slower than a frame's 0.54 s on the line
falls behind.)") +
    kScopeArguments;
const char* const kVoltmeterDoc =
    R"(Voltmeter readings of the three inputs: a NumPy array with one row per reading,
columns t (seconds from the call), CH1, CH2, CH3 (volts):

    t, ch1, ch2, ch3 = dev.voltmeter(readings=5, average=15).T

  readings  how many (default 1)
  average   scans averaged per reading, 1..1024 (default: the device's, 15 after
            start-up; a scan takes 10 ms)
  timeout   seconds to wait for each reading (a reading above 5 V is never sent)
The voltmeter is stopped afterwards.)";
const char* const kMeterDoc =
    R"(The frequency and pulse-width meter on PA15: a NumPy array with one row per
reading, columns frequency (Hz) and pulse width (seconds high):

    (frequency, width), = dev.meter()

NaN where there is no value: a frequency below 1 Hz or above 1 MHz (or no signal), a
pulse width above 125 kHz. TIM2 serves the meter during the call and is generator 1
again afterwards (PA15 is also generator 1's output).)";
// The numbers in the example belong together: a psc of 0 and an arr of 12799 make a period of
// 12800 ticks, which at 5000 Hz means a timer clock of 64 MHz.
const char* const kGeneratorDoc = R"(Sets a PWM generator and says what it really produces:

    dev.generator(2, freq=5000, duty=30, on=True)
    -> {'generator': 2, 'pin': 'PB9', 'frequency': 5000.0, 'duty': 30.0,
        'psc': 0, 'arr': 12799, 'ccr': 3839, 'on': True}

  generator  1 (TIM2, PA15, shared with the meter) or 2 (TIM17, PB9)
  freq       frequency in hertz, 1..32,000,000
  duty       duty cycle in percent, 0..100 (default 50)
  on         True or False switches the output; None leaves it
'frequency' and 'duty' are what the timer values (prescaler PSC, reload ARR,
compare CCR1) give, which may differ from what was asked.)";
const char* const kOpenDoc =
    R"(Opens the instrument on a serial port (a board, e.g. "/dev/ttyUSB0", or any
pseudo-terminal) and leaves it quiet, which also proves that it answers. Returns a
g0lab.Device; use it in a with-block.

  timeout  seconds every call waits at most, unless given its own; also how long a
           device that went away (the adapter unplugged) is waited for

Raises g0lab.DeviceError when the port cannot be opened (errno says why) or the
device does not answer.)";
const char* const kSimulatedDoc =
    R"(Starts the simulated instrument (g0lab-sim --pty, as `g0lab --sim` does) and
opens it: a g0lab.Device whose close() (or the end of its with-block) also ends the
simulator. No hardware needed.

  ch1, ch2, ch3  the signal on a scope channel: "dc:V", "sine:HZ:OFFSET:AMPLITUDE",
                 "square:HZ:LOW:HIGH[:DUTY]", "triangle:HZ:LOW:HIGH" (default 0 V)
  meter_in       the meter input: "square:HZ:DUTY", or "pin:PB9" (wired to
                 generator 2's output)
  noise          Gaussian noise on every analog input, volts RMS
  emulate        run this target image (g0lab.elf) in the CPU emulator
  timeout        as for open()

The simulator is the g0lab-sim of the build this module comes from ($G0LAB_SIM
names another).)";

// __iter__ returns the object itself, so a second loop over the same stream continues where the
// first stopped. __exit__ returns None, so an exception raised in the with-block still reaches the
// caller.
void bind_frame_stream(py::module_& m) {
  py::class_<FrameStream>(m, "FrameStream", kFrameStreamDoc)
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &FrameStream::next, "The next frame (a g0lab.Capture).")
      .def("close", &FrameStream::close, "Ends the stream: the device stops sending frames.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](FrameStream& s, const py::args&) { s.close(); });
}

// The device itself: its port, its end, and the scope's captures.
py::class_<Device> bind_device_class(py::module_& m) {
  py::class_<Device> device(m, "Device", kDeviceDoc);
  // close() and __exit__ wait without the GIL: a call running in another thread needs the GIL to
  // finish, and holding it here could block both. The default channel list is converted to a C++
  // vector on every call, so calls share no state through it.
  device.def_property_readonly("port", &Device::port, "The serial port's path.")
      .def_property_readonly("timeout", &Device::timeout_s,
                             "Seconds a call waits when it is given no timeout of its own.")
      .def_property_readonly("closed", &Device::closed, "Whether the port is closed.")
      .def(
          "close", [](Device& d) { without_gil([&] { d.close(); }); },
          "Leaves the device quiet, closes the port and ends the simulated instrument. Closing "
          "a closed device does nothing.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Device& d, const py::args&) { without_gil([&] { d.close(); }); })
      .def(
          "__repr__",
          [](Device& d) { return "<g0lab.Device " + d.port() + (d.closed() ? " (closed)>" : ">"); })
      .def("capture", capture, py::kw_only(), py::arg("channels") = std::vector<std::int64_t>{1},
           py::arg("rate") = 100'000, py::arg("trigger") = "auto", py::arg("level") = 1.65,
           py::arg("on") = 1, py::arg("pretrigger") = kPretriggerLengths[0],
           py::arg("timeout") = py::none(), kCaptureDoc.c_str())
      .def("stream", stream, py::kw_only(), py::arg("frames") = py::none(),
           py::arg("channels") = std::vector<std::int64_t>{1}, py::arg("rate") = 100'000,
           py::arg("trigger") = "auto", py::arg("level") = 1.65, py::arg("on") = 1,
           py::arg("pretrigger") = kPretriggerLengths[0], py::arg("timeout") = py::none(),
           kStreamDoc.c_str());
  return device;
}

// The voltmeter, the meter, the generators and the stored description.
void bind_instruments(py::class_<Device>& device) {
  device
      .def("voltmeter", voltmeter, py::kw_only(), py::arg("readings") = 1,
           py::arg("average") = py::none(), py::arg("timeout") = py::none(), kVoltmeterDoc)
      .def("meter", meter, py::kw_only(), py::arg("readings") = 1, py::arg("timeout") = py::none(),
           kMeterDoc)
      .def("generator", generator, py::arg("generator"), py::kw_only(),
           py::arg("freq") = py::none(), py::arg("duty") = 50, py::arg("on") = py::none(),
           kGeneratorDoc)
      .def("ui_description", ui_description, py::kw_only(), py::arg("timeout") = py::none(),
           "The UI description the device stores, its document as text (the QML the graphical "
           "host g0lab-gui builds its window from).");
}

}  // namespace

// FrameStream is registered before Device so that the signature pybind11 writes for stream() can
// name the Python class. For the same reason open() and simulated(), which return a Device, come
// last.
void bind_device(py::module_& m) {
  bind_frame_stream(m);
  auto device = bind_device_class(m);
  bind_instruments(device);
  m.def("open", open, py::arg("port"), py::kw_only(), py::arg("timeout") = kDefaultTimeoutS,
        kOpenDoc);
  m.def("simulated", simulated, py::kw_only(), py::arg("ch1") = py::none(),
        py::arg("ch2") = py::none(), py::arg("ch3") = py::none(), py::arg("meter_in") = py::none(),
        py::arg("noise") = 0.0, py::arg("emulate") = py::none(),
        py::arg("timeout") = kDefaultTimeoutS, kSimulatedDoc);
}

}  // namespace g0lab::python

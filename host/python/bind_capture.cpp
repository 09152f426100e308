// g0lab.Capture and g0lab.Measurements: what a capture holds and what the
// host library measures in it, as Python classes with their manual.
#include <pybind11/stl.h>

#include <cstdio>

#include "host/python/bindings.hpp"
#include "host/python/capture_object.hpp"
#include "host/python/python_waits.hpp"

namespace g0lab::python {
namespace {

namespace py = pybind11;

// Gives an optional measurement as text for the repr: fixed words when it is empty, otherwise six
// significant digits and the unit. %.6g drops trailing zeros and turns to an exponent for large
// values, so 1000 in "Hz" becomes "1000 Hz" and 1234567 becomes "1.23457e+06 Hz".
std::string optional_text(const std::optional<double>& v, const char* unit) {
  if (!v) return "not measurable";
  // The longest number %.6g makes has 13 characters, such as -1.23457e-308, so 48 bytes hold it
  // with the short units passed in this file.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.6g %s", *v, unit);
  return buf;
}

// What Python shows for a Measurements object. The levels are plain numbers and always print with
// four decimals; frequency and duty can be absent, so they go through optional_text and may read
// "not measurable".
std::string measurements_repr(const host::ChannelMeasurements& m) {
  char buf[256];
  // The strings made by optional_text are temporaries that live until this whole statement ends,
  // so the pointers from c_str() hold while snprintf reads them. The size argument makes snprintf
  // cut a text that is too long instead of writing past buf.
  std::snprintf(buf, sizeof buf,
                "<g0lab.Measurements CH%d: min %.4f V, max %.4f V, Vpp %.4f V, mean %.4f V, "
                "RMS %.4f V, frequency %s, duty %s>",
                m.channel, m.min_v, m.max_v, m.vpp_v, m.mean_v, m.rms_v,
                optional_text(m.frequency_hz, "Hz").c_str(),
                optional_text(m.duty_percent, "%").c_str());
  return buf;
}

// Registers the struct with read-only attributes and no constructor, so Python code can receive
// such objects but neither build nor change them. The two optional fields rely on pybind11/stl.h,
// which turns an empty std::optional into None.
void bind_measurements(py::module_& m) {
  py::class_<host::ChannelMeasurements>(m, "Measurements", R"(
The measurements of one channel of a capture, the same as `g0lab capture --measure`
prints: levels in volts over the whole capture, frequency and duty cycle from the
signal's crossings of its middle level (with hysteresis, so noise does not count).
)")
      .def_readonly("channel", &host::ChannelMeasurements::channel, "The channel, 1..3.")
      .def_readonly("min", &host::ChannelMeasurements::min_v, "Lowest sample, V.")
      .def_readonly("max", &host::ChannelMeasurements::max_v, "Highest sample, V.")
      .def_readonly("vpp", &host::ChannelMeasurements::vpp_v, "Peak to peak, V.")
      .def_readonly("mean", &host::ChannelMeasurements::mean_v,
                    "Mean, V (over the whole periods when the frequency is measured).")
      .def_readonly("rms", &host::ChannelMeasurements::rms_v,
                    "RMS with the mean included, V (over the whole periods when the frequency "
                    "is measured).")
      .def_readonly("frequency", &host::ChannelMeasurements::frequency_hz,
                    "Frequency, Hz; None with less than one whole period or no clear swing.")
      .def_readonly("duty", &host::ChannelMeasurements::duty_percent,
                    "Duty cycle, % (high time of every period); None as for frequency.")
      .def("__repr__", measurements_repr);
}

// The class's docstring, as help() shows it. Because the 3072 samples are shared out, the number
// of rows depends on the channels: 3072 with one, 1536 with two, 1024 with three.
const char* const kCaptureDoc = R"(
One whole frame of the scope: 3072 samples in all, spread over its channels.
A broken-off frame never becomes a Capture.

  cap.t            seconds from the trigger (negative before it), one per sample instant
  cap.volts[ch]    volts of channel ch (1..3), parallel to cap.t
  cap.codes[ch]    the converter's 12-bit codes (0..4095) they come from
  cap.channels     the channels, e.g. [1, 2]
  cap.rate         samples per second per channel (1 / cap.period)
  cap.period       seconds between two sample instants, as the frame's header says
  cap.trigger_index  the row of the trigger sample (t = 0), None when free-running
  cap.header       the frame's header: channels, period, samples, bits, range, bytes
  cap.settings     what was asked for: channels, rate, trigger, level, on, pretrigger

The arrays are NumPy arrays and read-only: copy one to change it
(v = cap.volts[1].copy()).
)";

// What a capture holds.
py::class_<CaptureObject> bind_capture_data(py::module_& m) {
  // No constructor is bound, so Capture() raises TypeError in Python; objects come only from C++
  // functions that return a CaptureObject.
  py::class_<CaptureObject> capture(m, "Capture", kCaptureDoc);
  // The lambdas for channels, period and rate return by value: a list taken from cap.channels is a
  // fresh one, and changing it leaves the capture as it was. The rate is derived, so a period of
  // 10 us reads as about 100000. Since __len__ is defined, Python also uses it for truth tests: a
  // Capture is true when it has rows.
  capture
      .def_property_readonly("t", &CaptureObject::t,
                             "Seconds from the trigger sample (t = 0; negative before it), one "
                             "per sample instant; from the first sample for a free-running "
                             "capture.")
      .def_property_readonly("volts", &CaptureObject::volts,
                             "A dict: channel (1..3) -> NumPy array of volts, parallel to t.")
      .def_property_readonly("codes", &CaptureObject::codes,
                             "A dict: channel (1..3) -> NumPy array of the converter's codes "
                             "(uint16, 0..4095), parallel to t.")
      .def_property_readonly(
          "channels", [](const CaptureObject& c) { return c.capture().channels; },
          "The channels of the frame, in ascending order.")
      .def_property_readonly(
          "period", [](const CaptureObject& c) { return c.capture().period_s; },
          "Seconds between two sample instants, as the frame's header announces.")
      .def_property_readonly(
          "rate", [](const CaptureObject& c) { return 1.0 / c.capture().period_s; },
          "Sample instants per second: 1 / period (the rate the device really runs at).")
      .def_property_readonly("trigger_index", &CaptureObject::trigger_index,
                             "The row of the trigger sample, the first past the level (t = 0); "
                             "None for a free-running capture.")
      .def_property_readonly("header", &CaptureObject::header,
                             "The frame's header: channels, period (s), samples (in all), bits, "
                             "range (volts of code 0 and of full scale), and bytes (the "
                             "frame's size on the line: header, samples, end marker).")
      .def_property_readonly("settings", &CaptureObject::settings,
                             "The settings the capture was taken with: channels, rate, trigger, "
                             "level (V), on (the trigger's channel), pretrigger, single.")
      .def(
          "__len__", [](const CaptureObject& c) { return c.capture().rows(); },
          "Sample instants (rows) per channel.")
      .def("__repr__", &CaptureObject::description);
  // A class_ object is a handle to the Python type, so what bind_capture_use adds through it lands
  // on this same class.
  return capture;
}

// What is done with it: measured, saved.
void bind_capture_use(py::class_<CaptureObject>& capture) {
  capture
      .def(
          "measure",
          [](const CaptureObject& c) {
            // The calculation works on C++ data alone, so other Python threads may run meanwhile.
            // The dict is built after this statement because creating Python objects needs the
            // GIL.
            const auto rows = without_gil([&] { return c.measure(); });
            py::dict out;
            // The key is the channel's number, not its position: a capture of channels 1 and 3
            // gives keys 1 and 3. Each row is copied into its Python object, which therefore
            // outlives the local vector.
            for (const auto& r : rows) out[py::int_(r.channel)] = r;
            return out;
          },
          R"(The measurements of every channel: a dict channel -> g0lab.Measurements
(min, max, vpp, mean, rms in volts, frequency in Hz, duty in %), as
`g0lab capture --measure` prints them.)")
      .def(
          "measurements_table",
          [](const CaptureObject& c) { return host::measurements_table(c.measure()); },
          "The measurements as the table `g0lab capture --measure` prints, one line per "
          "channel.")
      .def(
          "save",
          [](const CaptureObject& c, const std::string& path) {
            // Tested before save() because save() itself treats every format other than .csv and
            // .sr as a picture. A wrong name is thus a ValueError and nothing has been written.
            // "a.CSV" passes, since case is ignored; "a.txt" and a bare ".csv" do not.
            if (capture_file_format(path).empty())
              throw py::value_error("the file's name must end in .csv, .sr, .png or .svg, not '" +
                                    path + "'");
            // This may run without the GIL because CaptureObject::save reads the C++ capture and
            // not the NumPy arrays; keep it so when adding a format.
            without_gil([&] { c.save(path); });
          },
          py::arg("path"), R"(Writes the capture to a file, chosen by its extension:
  .csv  a header row, then time (s from the trigger) and the volts of every channel
  .sr   a sigrok session (PulseView, sigrok-cli), one analog channel per scope channel
  .png, .svg  the plot g0lab draws: channels, grid, trigger level and position,
        measurements
Raises ValueError for another extension, OSError when the file cannot be written.)");
}

}  // namespace

// Meant to run once, while the module is being set up, as pybind11 refuses to register a type
// twice. The handle from the second step feeds the third, so those two keep their order.
// Measurements must be registered before measure() is first called, because its rows are converted
// to that class at run time.
void bind_capture(py::module_& m) {
  bind_measurements(m);
  auto capture = bind_capture_data(m);
  bind_capture_use(capture);
}

}  // namespace g0lab::python

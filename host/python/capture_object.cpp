/*
 * Turns a host capture into the object Python sees: the constructor copies times, volts and codes
 * once into read-only NumPy arrays, and the original capture stays beside them for the header, the
 * settings, the repr and saving. Whether the capture was triggered decides what trigger_index, the
 * repr and a saved picture contain. Saving picks its exporter by the file name's extension and
 * reports failures as FileProblem.
 */
#include "host/python/capture_object.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "host/lib/csv_export.hpp"
#include "host/lib/output_path.hpp"
#include "host/lib/picture_export.hpp"
#include "host/lib/sigrok_export.hpp"
#include "host/lib/units.hpp"
#include "host/python/errors.hpp"

namespace g0lab::python {
namespace {

namespace py = pybind11;

template <class T>
py::array_t<T> read_only(py::array_t<T> array) {
  // Clears NumPy's write flag. Passing the array by value copies a reference, not the samples, so
  // the caller's array is locked as well.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

}  // namespace

// Needs the GIL. t_ gets its length from capture_, so capture_ has to be declared before it in the
// class.
CaptureObject::CaptureObject(host::Capture capture)
    : capture_(std::move(capture)), t_(static_cast<py::ssize_t>(capture_.rows())) {
  const std::size_t rows = capture_.rows();
  auto t = t_.mutable_unchecked<1>();
  for (std::size_t r = 0; r < rows; ++r) t(static_cast<py::ssize_t>(r)) = capture_.time_s(r);
  // Locked only after it is filled, because mutable_unchecked refuses a read-only array.
  t_ = read_only(t_);
  for (std::size_t i = 0; i < capture_.channels.size(); ++i) {
    py::array_t<double> v(static_cast<py::ssize_t>(rows));
    py::array_t<std::uint16_t> c(static_cast<py::ssize_t>(rows));
    auto vv = v.mutable_unchecked<1>();
    auto cc = c.mutable_unchecked<1>();
    for (std::size_t r = 0; r < rows; ++r) {
      // i is the position in the channel list, not the channel number: for channels 1 and 3, i = 1
      // reads the second column, which is stored under key 3.
      vv(static_cast<py::ssize_t>(r)) = capture_.volts(i, r);
      cc(static_cast<py::ssize_t>(r)) = capture_.codes[i][r];
    }
    volts_[py::int_(capture_.channels[i])] = read_only(v);
    codes_[py::int_(capture_.channels[i])] = read_only(c);
  }
}

std::optional<std::size_t> CaptureObject::trigger_index() const {
  if (!capture_.triggered()) return std::nullopt;
  return capture_.trigger_row();
}

py::dict CaptureObject::header() const {
  py::dict h;
  h["channels"] = capture_.channels;
  h["period"] = capture_.period_s;
  h["samples"] = capture_.rows() * capture_.channels.size();
  h["bits"] = capture_.bits;
  h["range"] = py::make_tuple(capture_.range_low, capture_.range_high);
  h["bytes"] = capture_.frame_bytes;
  return h;
}

py::dict CaptureObject::settings() const {
  py::dict d;
  // Without known settings the dict is empty, not None.
  if (!capture_.settings) return d;
  const host::ScopeSettings& s = *capture_.settings;
  d["channels"] = s.enabled();
  d["rate"] = s.rate;
  d["trigger"] = std::string(host::trigger_mode_name(s.trigger));
  d["level"] = host::level_volts(s.level);
  d["on"] = s.trigger_channel;
  d["pretrigger"] = s.pretrigger;
  d["single"] = s.single;
  return d;
}

std::string CaptureObject::description() const {
  std::string list;
  for (int ch : capture_.channels) list += (list.empty() ? "CH" : "+CH") + std::to_string(ch);
  std::string s = "<g0lab.Capture " + list + ", " + std::to_string(capture_.rows()) +
                  " samples per channel, " +
                  host::engineering(capture_.period_s > 0 ? 1 / capture_.period_s : 0, "S/s");
  // A trigger row is taken to imply settings, so they are read here without a further test.
  if (const auto row = trigger_index()) {
    const host::ScopeSettings& st = *capture_.settings;
    s += std::string(", ") + host::trigger_mode_name(st.trigger) + " edge through " +
         host::engineering(host::level_volts(st.level), "V", 4) + " on CH" +
         std::to_string(st.trigger_channel) + " at sample " + std::to_string(*row);
  } else {
    s += ", free-running";
  }
  return s + ">";
}

// The extension in lower case, or an empty string for any other name. "Plot.PNG" gives ".png"; a
// bare ".csv" gives nothing, since the name must be longer than the extension.
std::string capture_file_format(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* format : {".csv", ".sr", ".png", ".svg"}) {
    std::string ext = format;
    if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
      return ext;
  }
  return "";
}

// Expects a path whose extension was already accepted, as the last branch takes everything that is
// not .csv or .sr. Path problems are reported before an exporter runs.
void CaptureObject::save(const std::string& path) const {
  const std::string format = capture_file_format(path);
  if (const auto problem = host::output_path_problem(path)) throw FileProblem(*problem);
  try {
    if (format == ".csv") {
      host::save_csv(path, capture_);
    } else if (format == ".sr") {
      host::save_sigrok_session(path, capture_);
    } else {
      host::PlotView view;
      view.capture = capture_;
      // A free-running capture gets no level line.
      if (capture_.triggered()) view.trigger_level_v = host::level_volts(capture_.settings->level);
      view.measurements = host::measure(capture_);
      host::save_picture(path, view);
    }
  } catch (const std::runtime_error& e) {
    throw FileProblem(e.what());
  }
}

}  // namespace g0lab::python

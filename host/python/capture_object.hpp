// A capture as Python sees it: NumPy arrays of its time axis and of every
// channel's volts and converter codes, made once when it arrives and
// read-only (they are what the device sent), beside the host library's
// record, which measures it and writes its files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/measurements.hpp"

namespace g0lab::python {

class CaptureObject {
 public:
  // With the GIL.
  explicit CaptureObject(host::Capture capture);

  const host::Capture& capture() const { return capture_; }
  const pybind11::array_t<double>& t() const { return t_; }
  const pybind11::dict& volts() const { return volts_; }
  const pybind11::dict& codes() const { return codes_; }
  // The row of the trigger sample (t = 0); nothing for a free-running capture.
  std::optional<std::size_t> trigger_index() const;
  pybind11::dict header() const;
  pybind11::dict settings() const;
  std::string description() const;  // for repr()

  // Without the GIL: they only read the host library's record.
  std::vector<host::ChannelMeasurements> measure() const { return host::measure(capture_); }
  // By the file's extension: .csv, .sr, .png or .svg. Throws FileProblem
  // when the file cannot be written.
  void save(const std::string& path) const;

 private:
  host::Capture capture_;
  pybind11::array_t<double> t_;
  pybind11::dict volts_;
  pybind11::dict codes_;
};

// The file formats save() knows, by extension; "" when the name has none of
// them. Checked before anything is measured.
std::string capture_file_format(const std::string& path);

}  // namespace g0lab::python

/*
 * Writes a capture as text lines to a stream or a file, testing it with capture_fault() before the
 * first byte goes out; save_csv() adds the opening and closing of the file around write_csv().
 */
#include "host/lib/csv_export.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/lib/number_text.hpp"

namespace g0lab::host {

void write_csv(std::ostream& out, const Capture& c) {
  if (const auto why = capture_fault(c))
    throw std::runtime_error("not a capture the device can send (" + *why + "): not written");
  out << "time_s";
  for (int ch : c.channels) out << ",ch" << ch << "_V";
  out << "\n";
  for (std::size_t r = 0; r < c.rows(); ++r) {
    // Enough digits that the time of every sample instant is distinct and
    // exact to the period's own precision.
    out << format_text("%.12g", c.time_s(r));
    for (std::size_t i = 0; i < c.channels.size(); ++i) out << format_text(",%.6f", c.volts(i, r));
    out << "\n";
  }
}

void save_csv(const std::string& path, const Capture& c) {
  // Tested before the open, because trunc empties an existing file: a refused capture leaves the
  // old file as it was.
  if (const auto why = capture_fault(c))
    throw std::runtime_error("'" + path + "' not written: not a capture the device can send (" +
                             *why + ")");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno));
  write_csv(out, c);
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // only now.
  out.close();
  if (!out) throw std::runtime_error("writing '" + path + "' failed");
}

}  // namespace g0lab::host

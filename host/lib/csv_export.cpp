#include "host/lib/csv_export.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace g0lab::host {

void write_csv(std::ostream& out, const Capture& c) {
  out << "time_s";
  for (int ch : c.channels) out << ",ch" << ch << "_V";
  out << "\n";
  char buf[48];
  for (std::size_t r = 0; r < c.rows(); ++r) {
    // Enough digits that the time of every sample instant is distinct and
    // exact to the period's own precision.
    std::snprintf(buf, sizeof buf, "%.12g", c.time_s(r));
    out << buf;
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      std::snprintf(buf, sizeof buf, ",%.6f", c.volts(i, r));
      out << buf;
    }
    out << "\n";
  }
}

void save_csv(const std::string& path, const Capture& c) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno));
  write_csv(out, c);
  out.close();
  if (!out) throw std::runtime_error("writing '" + path + "' failed");
}

}  // namespace g0lab::host

/*
 * Builds the whole JSON text in memory from the device's clock, fault lists, pins and timers, then
 * writes it to disk in one go. Text that may hold special characters goes through one escaping
 * helper, while numbers are formatted through a small fixed buffer. The file is opened only after
 * the text is complete.
 */
#include "host/simulator/run_summary.hpp"

#include <algorithm>
#include <cstdio>

#include "sim/board.hpp"
#include "sim/timer.hpp"

namespace g0lab::simulator {
namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

bool write_summary(const std::string& path, sim::Device& device) {
  sim::Board& board = device.board();
  const std::uint64_t now = device.now_cycles();
  // Capped at now, because the unsigned subtraction below would wrap if the idle time lay ahead.
  // With now = 1000 and settled = 400, the window runs from 700 to 1000.
  const std::uint64_t settled = std::min(now, board.host().idle_at());
  const std::uint64_t from = settled + (now - settled) / 2;

  std::string j = "{\n";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "  \"device\": %s,\n  \"time_s\": %.6f,\n  \"window_s\": [%.6f, %.6f],\n",
                json_string(std::string(device.kind())).c_str(), sim::cycles_to_seconds(now),
                sim::cycles_to_seconds(from), sim::cycles_to_seconds(now));
  j += buf;
  std::snprintf(buf, sizeof buf, "  \"bytes_received\": %llu,\n",
                static_cast<unsigned long long>(board.host().received_count()));
  j += buf;
  j += "  \"faults\": [";
  // Fault texts have no length limit, so they are appended directly rather than through buf, which
  // would cut them at 255 characters.
  for (std::size_t i = 0; i < device.faults().size(); ++i)
    j += (i ? ", " : "") + json_string(device.faults()[i]);
  j += "],\n  \"chip_faults\": [";
  for (std::size_t i = 0; i < board.chip_faults().size(); ++i)
    j += (i ? ", " : "") + json_string(board.chip_faults()[i]);
  j += "],\n  \"pins\": {\n";
  const char* pins[] = {"PA15", "PB9"};
  // The bound and the comma test both assume exactly two entries; a third pin needs both changed.
  for (int i = 0; i < 2; ++i) {
    const sim::WaveMeasure w = board.pins().measure(pins[i], from, now);
    std::snprintf(buf, sizeof buf,
                  "    \"%s\": {\"toggles\": %s, \"frequency_hz\": %.6f, \"duty\": %.6f}%s\n",
                  pins[i], w.toggles ? "true" : "false", w.frequency_hz, w.duty, i == 0 ? "," : "");
    j += buf;
  }
  j += "  },\n  \"timers\": {\n";
  struct Named {
    const char* name;
    sim::Timer& timer;
  };
  const Named timers[] = {{"TIM2", board.tim2()}, {"TIM17", board.tim17()}};
  for (int i = 0; i < 2; ++i) {
    using sim::Timer;
    Timer& t = timers[i].timer;
    std::snprintf(
        buf, sizeof buf,
        "    \"%s\": {\"PSC\": %u, \"ARR\": %u, \"CCR1\": %u, \"CEN\": %u, \"CC1E\": %u}%s\n",
        timers[i].name, t.peek(Timer::kPsc), t.peek(Timer::kArr), t.peek(Timer::kCcr1),
        (t.peek(Timer::kCr1) & Timer::kCen) ? 1u : 0u,
        (t.peek(Timer::kCcer) & Timer::kCc1e) ? 1u : 0u, i == 0 ? "," : "");
    j += buf;
  }
  j += "  }\n}\n";

  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(j.data(), 1, j.size(), f) == j.size();
  // fclose comes first so that the file is closed even after a short write; it also flushes, so a
  // full disk may show only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace g0lab::simulator

/*
 * Keeps the latest value, statistics and a bounded history for each source of measured values, and
 * writes histories out as CSV. Reports enter through voltmeter and named, which build the source's
 * name and pass it to add; quantity_of decides there whether the source is known and how its wire
 * value is scaled. The accessors look a source up by that same name.
 */
#include "host/gui/readings.hpp"

#include <algorithm>
#include <cstdio>

#include "firmware/instrument_limits.hpp"

namespace g0lab::gui {

// The index in the source counts from 0 and the column from 1: "$$P[0]" becomes "ch1_V". The last
// field marks quantities whose zero means that nothing was measured.
std::optional<Quantity> quantity_of(const std::string& source) {
  for (int i = 0; i < 3; ++i)
    if (source == "$$P[" + std::to_string(i) + "]")
      return Quantity{"V", 1, "ch" + std::to_string(i + 1) + "_V", false};
  if (source == "$$V measured_frequency") return Quantity{"Hz", 1, "frequency_Hz", true};
  // The meter counts the timer clock: a pulse width of N counts.
  if (source == "$$V pulse_width") return Quantity{"s", 1.0 / kTimerClockHz, "pulse_width_s", true};
  // The value report's copies of the voltmeter's channels.
  for (int i = 0; i < 3; ++i)
    if (source == std::string("$$V v") + static_cast<char>('a' + i))
      return Quantity{"V", 1, std::string("v") + static_cast<char>('a' + i) + "_V", false};
  return std::nullopt;
}

void Statistics::add(double v) {
  // The first value sets both ends, so the initial min and max never take part.
  min = count ? std::min(min, v) : v;
  max = count ? std::max(max, v) : v;
  sum += v;
  ++count;
}

// Unknown sources are ignored. A zero that means nothing measured clears the latest value but
// still counts as reported, and leaves statistics and history alone.
void Readings::add(const std::string& source, double wire_value, double t_s) {
  const auto q = quantity_of(source);
  if (!q) return;
  Series& s = series_[source];
  s.reported = true;
  if (q->zero_is_nothing && wire_value == 0) {
    s.latest.reset();
    return;
  }
  const double v = wire_value * q->scale;
  s.latest = v;
  s.statistics.add(v);
  s.history.push_back({t_s, v});
  // Trims by number and by age from the front, which relies on times arriving in order.
  while (!s.history.empty() &&
         (s.history.size() > kHistoryPoints || s.history.front().t_s < t_s - kHistoryS))
    s.history.pop_front();
}

void Readings::voltmeter(const std::array<double, 3>& volts, double t_s) {
  for (std::size_t i = 0; i < 3; ++i) add("$$P[" + std::to_string(i) + "]", volts[i], t_s);
}

void Readings::named(const std::string& name, double wire_value, double t_s) {
  add("$$V " + name, wire_value, t_s);
}

// Empty both for a source never seen and for one whose last report measured nothing; reported
// tells the two apart.
std::optional<double> Readings::value(const std::string& source) const {
  const auto it = series_.find(source);
  return it == series_.end() ? std::nullopt : it->second.latest;
}

bool Readings::reported(const std::string& source) const {
  const auto it = series_.find(source);
  return it != series_.end() && it->second.reported;
}

const Statistics* Readings::statistics(const std::string& source) const {
  const auto it = series_.find(source);
  return it == series_.end() || !it->second.statistics.count ? nullptr : &it->second.statistics;
}

const std::deque<Readings::Point>* Readings::history(const std::string& source) const {
  const auto it = series_.find(source);
  return it == series_.end() ? nullptr : &it->second.history;
}

void Readings::reset_statistics() {
  for (auto& [source, s] : series_) s.statistics = {};
}

// The first source's points set the rows, with times counted from its first point; if it has none,
// only the header is returned.
std::string trend_csv(const Readings& readings, const std::vector<std::string>& sources) {
  std::string out = "time_s";
  for (const auto& source : sources) {
    const auto q = quantity_of(source);
    out += "," + (q ? q->column : source);
  }
  out += "\n";
  const auto* first = sources.empty() ? nullptr : readings.history(sources.front());
  if (!first || first->empty()) return out;
  const double t0 = first->front().t_s;
  std::vector<std::size_t> at(sources.size(), 0);  // the next point of each source
  std::vector<std::optional<double>> latest(sources.size());
  char buf[48];
  for (const auto& point : *first) {
    std::snprintf(buf, sizeof buf, "%.3f", point.t_s - t0);
    out += buf;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const auto* h = readings.history(sources[k]);
      // Advances to the newest point not later than the row. With rows at 0, 1 and 2 s and points
      // at 0.5 and 1.5 s, the cells are blank, the first value, the second.
      while (h && at[k] < h->size() && (*h)[at[k]].t_s <= point.t_s)
        latest[k] = (*h)[at[k]++].value;
      if (latest[k]) {
        std::snprintf(buf, sizeof buf, ",%.9g", *latest[k]);
        out += buf;
      } else {
        // The comma keeps later columns in place while this source has no value yet.
        out += ",";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace g0lab::gui

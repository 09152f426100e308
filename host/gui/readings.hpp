// The values the device reports, as the readouts show them: each source of
// the UI description ("$$P[0]".."$$P[2]", the voltmeter's channels; "$$V
// name", a named value) in its quantity's own unit (volts, hertz, seconds:
// the meter's pulse width comes in timer ticks), with its statistics since
// they were last reset and its history of the last minutes (the trend).
// Values that stand for "nothing measured" (a frequency or a pulse width of
// 0) are no reading: they are not counted.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace g0lab::gui {

// A source's quantity: its unit, the factor from the wire's number to it,
// and the name of its column in an export ("ch1_V").
struct Quantity {
  std::string unit;
  double scale = 1;
  std::string column;
  bool zero_is_nothing = false;  // 0 means nothing was measured
};
std::optional<Quantity> quantity_of(const std::string& source);

struct Statistics {
  std::size_t count = 0;
  double min = 0, max = 0, sum = 0;
  double mean() const { return count ? sum / static_cast<double>(count) : 0; }
  void add(double v);
};

class Readings {
 public:
  // How far back the history goes, and how many points it keeps at most.
  static constexpr double kHistoryS = 10 * 60;
  static constexpr std::size_t kHistoryPoints = 20'000;

  struct Point {
    double t_s;
    double value;
  };

  void voltmeter(const std::array<double, 3>& volts, double t_s);
  // A named value as the wire gives it (known names only).
  void named(const std::string& name, double wire_value, double t_s);

  // The latest value in its quantity's unit; nothing before the first, or
  // while it stands for nothing measured (see measured()).
  std::optional<double> value(const std::string& source) const;
  // Whether a value came at all (0 for "nothing measured" included).
  bool reported(const std::string& source) const;
  const Statistics* statistics(const std::string& source) const;
  const std::deque<Point>* history(const std::string& source) const;
  void reset_statistics();

 private:
  void add(const std::string& source, double value, double t_s);

  struct Series {
    std::optional<double> latest;  // nothing: the last report measured nothing
    bool reported = false;
    Statistics statistics;
    std::deque<Point> history;
  };
  std::map<std::string, Series> series_;
};

// The trend of `sources` as CSV: a row for each point of the first source,
// its time in seconds since the first and each source's latest value at or
// before it.
std::string trend_csv(const Readings& readings, const std::vector<std::string>& sources);

}  // namespace g0lab::gui

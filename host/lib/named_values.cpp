/*
 * Checks the text of a number against a range and hands back the value, or nullopt with the reason
 * in `why`. A name is looked up with find_named_value(), and the rule it gives goes to
 * read_named_value() along with the text. read_reading_volts() needs no rule, its range being
 * fixed. `why` is written on refusal alone, so after a success it still holds whatever was there
 * before.
 */
#include "host/lib/named_values.hpp"

#include <array>
#include <cmath>

#include "firmware/instrument_limits.hpp"
#include "host/lib/number_text.hpp"

namespace g0lab::host {
namespace {

constexpr double kCountRange = 4294967296.0;  // 2^32

// The meter counts the timer clock: no frequency it reports exceeds that
// clock, and no pulse width the range of its 32-bit counter.
constexpr std::array<NamedValueRule, 5> kNamedValues{{
    {"measured_frequency", "Hz", true, 0, kTimerClockHz},
    {"va", "V", false, 0, kFullScaleVolts},
    {"vb", "V", false, 0, kFullScaleVolts},
    {"vc", "V", false, 0, kFullScaleVolts},
    {"pulse_width", "ticks", true, 0, kCountRange - 1},
}};

std::string shown(std::string_view text) {
  // Text messages hold printable characters only; long ones are shortened.
  constexpr std::size_t kShown = 24;
  return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
}

}  // namespace

std::span<const NamedValueRule> named_value_rules() { return kNamedValues; }

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const NamedValueRule* find_named_value(std::string_view name) {
  for (const auto& rule : kNamedValues)
    if (rule.name == name) return &rule;
  return nullptr;
}

std::optional<double> read_named_value(const NamedValueRule& rule, std::string_view text,
                                       std::string& why) {
  auto number = parse_decimal(text);
  if (!number) {
    why = "'" + shown(text) + "' is no decimal number";
    return std::nullopt;
  }
  double v = *number;
  if (rule.count) {
    // A signed print reaches down to -2^31 and an unsigned one up to 2^32 - 1; fractions such as
    // 1.5 are refused.
    if (v != std::floor(v) || v < -kCountRange / 2 || v >= kCountRange) {
      why = "'" + shown(text) + "' is no 32-bit count";
      return std::nullopt;
    }
    // -1 becomes 4294967295. This comes before the range check, whose lower limit of 0 would
    // refuse the negative form.
    if (v < 0) v += kCountRange;
  }
  if (v < rule.low || v > rule.high) {
    why =
        format_text("%s is outside %g..%g %s", shown(text).c_str(), rule.low, rule.high, rule.unit);
    return std::nullopt;
  }
  return v;
}

std::optional<double> read_reading_volts(std::string_view text, std::string& why) {
  const auto number = parse_decimal(text);
  if (!number) {
    why = "'" + shown(text) + "' is no decimal number";
    return std::nullopt;
  }
  if (*number < 0 || *number > kFullScaleVolts) {
    why = format_text("%s V is outside 0..%g V", shown(text).c_str(), kFullScaleVolts);
    return std::nullopt;
  }
  return *number;
}

}  // namespace g0lab::host

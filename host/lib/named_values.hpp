// The values the device reports by name ("$$V" name ":" number ";") and the
// voltmeter's reading ("$$P"): the five names it sends, and what each can
// hold. The decoder takes a value only when its name is one of these and its
// number is a plain decimal within that value's range.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace g0lab::host {

struct NamedValueRule {
  std::string_view name;  // as on the line, e.g. "measured_frequency"
  const char* unit;       // "Hz", "V", "ticks"
  // A 32-bit count ("%d" or unsigned) rather than volts with decimals.
  bool count;
  double low;
  double high;
};

// The five, in the order the device reports them.
std::span<const NamedValueRule> named_value_rules();
// The value of that name, or nullptr for a name the device never sends.
const NamedValueRule* find_named_value(std::string_view name);

// The number `text` stands for as a value of `rule`, or nullopt with `why`.
// A count printed by "%d" shows 2^31 and more as negative: it reads back as
// the 32-bit count it stands for.
std::optional<double> read_named_value(const NamedValueRule& rule, std::string_view text,
                                       std::string& why);

// One of the voltmeter reading's three voltages ("%.2f", 0..3.3 V).
std::optional<double> read_reading_volts(std::string_view text, std::string& why);

}  // namespace g0lab::host

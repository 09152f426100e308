#include "host/cli/option_checks.hpp"

#include <cerrno>
#include <cstdlib>

#include "host/lib/commands.hpp"
#include "host/lib/number_text.hpp"

namespace g0lab::cli {
namespace {

// `text` as a whole number, if it is one that fits.
bool whole_number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

}  // namespace

CLI::Validator seconds_above_zero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto refusal = host::check_seconds("", host::parse_real(text), text);
        return refusal ? refusal->message : "";
      },
      "SECONDS");
}

CLI::Validator volts_at_least_zero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto v = host::parse_real(text);
        if (v && *v >= 0) return "";
        return "expected volts, 0 or more (such as 0.01), not '" + text + "'";
      },
      "VOLTS");
}

CLI::Validator whole_number_from(long long low) {
  return CLI::Validator(
      [low](std::string& text) -> std::string {
        long long v = 0;
        const auto refusal = host::check_count(
            "", whole_number(text, v) ? std::optional<std::int64_t>(v) : std::nullopt, low, text);
        return refusal ? refusal->message : "";
      },
      "N");
}

CLI::Validator scope_channel() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        long long v = 0;
        if (!whole_number(text, v)) return "";
        const auto refusal = host::check_channel(v);
        return refusal ? refusal->message : "";
      },
      "CHANNEL");
}

CLI::Validator trigger_name() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto refusal = host::check_trigger_name(text);
        return refusal ? refusal->message : "";
      },
      "TRIGGER");
}

}  // namespace g0lab::cli

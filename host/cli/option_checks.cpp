/*
 * Turns the host library's checks into CLI11 validators, so that an option is refused in the
 * library's own words. A typed text passes through an adapter that parses it where needed, calls
 * the library and hands back an optional refusal; refusing() then converts that into the string
 * CLI11 expects. The adapters differ in how they treat text that is no whole number: some let it
 * pass to CLI11's conversion, others hand the empty result to the library's check. Nothing here
 * keeps state between calls.
 */
#include "host/cli/option_checks.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "host/lib/commands.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/sim_options.hpp"

namespace g0lab::cli {
namespace {

using Check = std::function<std::optional<host::Refusal>(const std::string& text)>;

// A check of the library's as CLI11 takes it: the refusal's words, or ""
// for a value it takes.
CLI::Validator refusing(Check check, const std::string& shown) {
  // CLI11 passes the text by mutable reference because a validator may rewrite it. The checks take
  // it as const, so the value reaches the conversion as typed.
  return CLI::Validator(
      [check = std::move(check)](std::string& text) -> std::string {
        const auto refusal = check(text);
        return refusal ? refusal->message : "";
      },
      shown);
}

// `text` as a whole number, if it is one that fits.
std::optional<std::int64_t> whole_number(const std::string& text) {
  // Without this test an empty text would pass as 0: strtoll consumes nothing, and `end` would
  // already equal the end of the string.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow only through errno and never resets it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be consumed: "12" gives 12, while "12x" stops after two characters and
  // gives nothing.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// A whole number the library checks; any other text is the conversion's to
// refuse.
CLI::Validator whole_number_checked(std::optional<host::Refusal> (*check)(std::int64_t),
                                    const std::string& shown) {
  return refusing(
      [check](const std::string& text) -> std::optional<host::Refusal> {
        const auto v = whole_number(text);
        // An empty result means "not refused" here, so a text like "abc" passes this check and
        // fails later in CLI11's conversion.
        return v ? check(*v) : std::nullopt;
      },
      shown);
}

// A reader of g0lab-sim's that says what is wrong in `error`.
template <typename Parsed>
CLI::Validator simulator_reader(Parsed (*read)(std::string_view, std::string&),
                                const std::string& shown) {
  return refusing(
      [read](const std::string& text) -> std::optional<host::Refusal> {
        std::string error;
        // Only success matters; the parsed value is dropped, and the option keeps its text.
        if (read(text, error)) return std::nullopt;
        return host::Refusal{"", error};
      },
      shown);
}

}  // namespace

CLI::Validator seconds_above_zero() {
  return refusing(
      [](const std::string& text) { return host::check_seconds("", host::parse_real(text), text); },
      "SECONDS");
}

CLI::Validator whole_number_from(long long low) {
  return refusing(
      [low](const std::string& text) {
        // Unlike whole_number_checked(), this passes a failed parse on to the library, together
        // with the text, so the library's check decides on it.
        return host::check_count("", whole_number(text), low, text);
      },
      "N");
}

CLI::Validator frame_count() {
  return refusing(
      [](const std::string& text) { return host::check_frames(whole_number(text), text); },
      "INT in [1 - " + std::to_string(host::kMaxFrames) + "]");
}

CLI::Validator scope_channel() { return whole_number_checked(host::check_channel, "CHANNEL"); }

CLI::Validator generator_number() {
  return whole_number_checked(host::check_generator, "INT in [1 - 2]");
}

CLI::Validator trigger_name() {
  return refusing([](const std::string& text) { return host::check_trigger_name(text); },
                  "TRIGGER");
}

CLI::Validator simulator_signal() { return simulator_reader(host::parse_signal, "SIGNAL"); }

CLI::Validator simulator_meter_input() {
  return simulator_reader(host::parse_meter_input, "SOURCE");
}

CLI::Validator simulator_impedance() { return simulator_reader(host::parse_impedance, "CH:OHMS"); }

CLI::Validator simulator_noise() {
  return refusing([](const std::string& text) { return host::check_noise(text); }, "VOLTS");
}

CLI::Validator emulated_image() {
  return refusing([](const std::string& text) { return host::check_emulated_image(text); }, "FILE");
}

}  // namespace g0lab::cli

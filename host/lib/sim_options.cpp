/*
 * Turns the text of option values into records and refuses bad ones with a message. Signals,
 * impedances and meter inputs are cut at their colons by split(), while parse_send() cuts at the
 * first colon alone, since its text may hold more. The parse functions return nullopt with `error`
 * set on failure and leave `error` as it was on success, so a caller can start with an empty one
 * and test it afterwards. The check functions work the other way round: nothing returned means the
 * value is good.
 */
#include "host/lib/sim_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>

#include "host/lib/number_text.hpp"

namespace g0lab::host {
namespace {

// Gives at least one part, so parts[0] may be read even for an empty text. Empty fields are kept:
// "sine:1::" gives "sine", "1", "" and "". The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Numbers of a signal form: `names` tells what each field is, for messages.
bool numbers(const std::vector<std::string_view>& parts, std::size_t first,
             std::span<const char* const> names, std::vector<double>& out, std::string& error) {
  std::size_t i = first;
  for (const char* name : names) {
    // Fields at the end may be left out: `out` then holds fewer values than there are names, and
    // the caller tells by its size.
    if (i >= parts.size()) break;
    const auto v = parse_real(parts[i]);
    if (!v) {
      error = "bad number for " + std::string(name) + ": '" + std::string(parts[i]) + "'";
      return false;
    }
    out.push_back(*v);
    ++i;
  }
  return true;
}

bool frequency_ok(double hz, std::string& error) {
  if (hz < 0) {
    error = "a frequency cannot be negative";
    return false;
  }
  return true;
}

bool duty_ok(double percent, std::string& error) {
  if (percent < 0 || percent > 100) {
    error = "a duty cycle is a percentage from 0 to 100";
    return false;
  }
  return true;
}

// The forms of a signal: the fields after its name (the first is the
// frequency but for dc), of which the first `required` must be given.
struct SignalForm {
  std::string_view name;
  SignalOption::Kind kind;
  const char* usage;
  std::span<const char* const> fields;
  std::size_t required;
};
constexpr const char* kDcFields[] = {"VOLTS"};
constexpr const char* kSineFields[] = {"HZ", "OFFSET", "AMPLITUDE"};
constexpr const char* kSquareFields[] = {"HZ", "LOW", "HIGH", "DUTY_PERCENT"};
constexpr const char* kTriangleFields[] = {"HZ", "LOW", "HIGH"};
// The order of `fields` is the order in which parse_signal() reads the values, so a change here
// needs the same change in its switch. Square alone has a field beyond its required ones.
constexpr SignalForm kSignalForms[] = {
    {"dc", SignalOption::Kind::Dc, "dc:VOLTS", kDcFields, 1},
    {"sine", SignalOption::Kind::Sine, "sine:HZ:OFFSET:AMPLITUDE", kSineFields, 3},
    {"square", SignalOption::Kind::Square, "square:HZ:LOW:HIGH[:DUTY_PERCENT]", kSquareFields, 3},
    {"triangle", SignalOption::Kind::Triangle, "triangle:HZ:LOW:HIGH", kTriangleFields, 3},
};

}  // namespace

// A negative amplitude, or a low above high, is accepted by parse_signal(), hence fabs and
// min/max: offset 1.65 with amplitude -1 gives 0.65 to 2.65.
VoltageSpan voltage_span(const SignalOption& s) {
  switch (s.kind) {
    case SignalOption::Kind::Dc: return {s.volts, s.volts};
    case SignalOption::Kind::Sine: {
      const double a = std::fabs(s.amplitude);
      return {s.offset - a, s.offset + a};
    }
    case SignalOption::Kind::Square:
    case SignalOption::Kind::Triangle: return {std::min(s.low, s.high), std::max(s.low, s.high)};
  }
  return {};
}

// Finds the form by name, checks the number of fields, then converts and stores them.
// "square:1000:0:3.3:25" has 4 fields, within square's 3 to 4, and gives 1000 Hz, 0 V, 3.3 V and
// 25 %; without the last field duty_percent keeps its default of 50.
std::optional<SignalOption> parse_signal(std::string_view text, std::string& error) {
  const auto parts = split(text, ':');
  const auto form = std::find_if(std::begin(kSignalForms), std::end(kSignalForms),
                                 [&](const SignalForm& f) { return f.name == parts[0]; });
  if (form == std::end(kSignalForms)) {
    std::string known;
    for (const SignalForm& f : kSignalForms)
      known += (known.empty() ? "" : ", ") + std::string(f.usage);
    error = "unknown signal form '" + std::string(parts[0]) + "' (" + known + ")";
    return std::nullopt;
  }
  // The name is not counted as a field. Once the count is checked, v gets at least `required`
  // values, which keeps the indexes below in range.
  const std::size_t given = parts.size() - 1;
  if (given < form->required || given > form->fields.size()) {
    error = "signal '" + std::string(text) + "': expected " + form->usage;
    return std::nullopt;
  }
  std::vector<double> v;
  if (!numbers(parts, 1, form->fields, v, error)) return std::nullopt;
  if (form->kind != SignalOption::Kind::Dc && !frequency_ok(v[0], error)) return std::nullopt;
  SignalOption s;
  s.kind = form->kind;
  switch (form->kind) {
    case SignalOption::Kind::Dc: s.volts = v[0]; break;
    case SignalOption::Kind::Sine:
      s.hz = v[0];
      s.offset = v[1];
      s.amplitude = v[2];
      break;
    case SignalOption::Kind::Square:
    case SignalOption::Kind::Triangle:
      s.hz = v[0];
      s.low = v[1];
      s.high = v[2];
      // Four values mean square, as a triangle with a fourth field was refused above.
      if (v.size() == 4) {
        if (!duty_ok(v[3], error)) return std::nullopt;
        s.duty_percent = v[3];
      }
      break;
  }
  return s;
}

std::optional<ImpedanceOption> parse_impedance(std::string_view text, std::string& error) {
  const auto parts = split(text, ':');
  const auto ohms = parts.size() == 2 ? parse_real(parts[1]) : std::nullopt;
  // The tests run left to right, so *ohms is read after !ohms has ruled out a missing or
  // unreadable number.
  if (parts.size() != 2 || (parts[0] != "1" && parts[0] != "2" && parts[0] != "3") || !ohms ||
      *ohms < 0) {
    error = "'" + std::string(text) +
            "': expected CH:OHMS, a channel 1, 2 or 3 and a resistance of 0 ohms or more";
    return std::nullopt;
  }
  return ImpedanceOption{parts[0][0] - '0', *ohms};
}

std::optional<MeterInputOption> parse_meter_input(std::string_view text, std::string& error) {
  const auto parts = split(text, ':');
  MeterInputOption m;
  if (parts[0] == "square") {
    std::vector<double> v;
    if (parts.size() != 3) {
      error = "meter input '" + std::string(text) + "': expected square:HZ:DUTY_PERCENT";
      return std::nullopt;
    }
    constexpr const char* kFields[] = {"HZ", "DUTY_PERCENT"};
    // Three parts mean that both numbers are there, and the chain stops at the first failure, so
    // v[0] and v[1] are read once numbers() has filled them.
    if (!numbers(parts, 1, kFields, v, error) || !frequency_ok(v[0], error) ||
        !duty_ok(v[1], error))
      return std::nullopt;
    m.kind = MeterInputOption::Kind::Square;
    m.hz = v[0];
    m.duty_percent = v[1];
    return m;
  }
  if (parts[0] == "pin") {
    if (parts.size() != 2 || parts[1] != "PB9") {
      error = "meter input '" + std::string(text) +
              "': only pin:PB9 (generator 2's output) can be wired to it";
      return std::nullopt;
    }
    m.kind = MeterInputOption::Kind::Pin;
    m.pin = "PB9";
    return m;
  }
  error = "unknown meter input '" + std::string(text) + "' (square:HZ:DUTY_PERCENT or pin:PB9)";
  return std::nullopt;
}

// Copies plain characters and resolves escapes: \x41\n becomes "A" and a newline. \x00 is accepted
// and puts a zero byte in the result, so go by its size and not by a terminator.
std::optional<std::string> unescape(std::string_view text, std::string& error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps from the backslash to the character that names the escape.
    if (++i >= text.size()) {
      error = "'\\' at the end of '" + std::string(text) + "'";
      return std::nullopt;
    }
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // A digit missing at the end of the text counts as a bad one, which keeps the reads in
        // range.
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "'\\x' needs two hex digits in '" + std::string(text) + "'";
          return std::nullopt;
        }
        // \x41 gives 4 * 16 + 1 = 65. Adding 2 then puts i on the second digit, and the loop's own
        // ++i moves past it.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape '\\") + text[i] + "' in '" + std::string(text) + "'";
        return std::nullopt;
    }
  }
  return out;
}

// Later colons belong to the text: "0.5:a:b" is "a:b" at 0.5 s. "1:" is accepted and gives an
// empty text.
std::optional<TimedSend> parse_send(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "--send '" + std::string(text) + "': expected TIME:TEXT";
    return std::nullopt;
  }
  const auto time = parse_real(text.substr(0, colon));
  if (!time || *time < 0) {
    error = "--send '" + std::string(text) + "': TIME must be a number of seconds, 0 or more";
    return std::nullopt;
  }
  auto body = unescape(text.substr(colon + 1), error);
  if (!body) return std::nullopt;
  return TimedSend{*time, std::move(*body)};
}

std::optional<Refusal> check_noise(std::string_view text) {
  const auto volts = parse_real(text);
  if (volts && *volts >= 0) return std::nullopt;
  return Refusal{"noise",
                 "expected volts, 0 or more (such as 0.01), not '" + std::string(text) + "'"};
}

std::optional<Refusal> check_emulated_image(const std::string& path) {
  std::error_code ec;
  // Tested first because a folder can be readable too and would pass access(). With the error code
  // a missing path does not throw; it counts as no folder and access() then refuses it.
  if (std::filesystem::is_directory(path, ec))
    return Refusal{"emulate", "'" + path + "' is a folder, not a target image"};
  if (::access(path.c_str(), R_OK) != 0) return Refusal{"emulate", "cannot read '" + path + "'"};
  return std::nullopt;
}

}  // namespace g0lab::host

#include "host/lib/sim_options.hpp"

#include <algorithm>
#include <cmath>

#include "host/lib/number_text.hpp"

namespace g0lab::host {
namespace {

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
             std::initializer_list<const char*> names, std::vector<double>& out,
             std::string& error) {
  std::size_t i = first;
  for (const char* name : names) {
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

}  // namespace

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

std::optional<SignalOption> parse_signal(std::string_view text, std::string& error) {
  const auto parts = split(text, ':');
  const std::string_view form = parts[0];
  SignalOption s;
  std::vector<double> v;
  auto arity = [&](std::size_t lo, std::size_t hi, const char* usage) {
    if (parts.size() - 1 < lo || parts.size() - 1 > hi) {
      error = "signal '" + std::string(text) + "': expected " + usage;
      return false;
    }
    return true;
  };
  if (form == "dc") {
    if (!arity(1, 1, "dc:VOLTS") || !numbers(parts, 1, {"VOLTS"}, v, error)) return std::nullopt;
    s.kind = SignalOption::Kind::Dc;
    s.volts = v[0];
  } else if (form == "sine") {
    if (!arity(3, 3, "sine:HZ:OFFSET:AMPLITUDE") ||
        !numbers(parts, 1, {"HZ", "OFFSET", "AMPLITUDE"}, v, error) || !frequency_ok(v[0], error))
      return std::nullopt;
    s.kind = SignalOption::Kind::Sine;
    s.hz = v[0];
    s.offset = v[1];
    s.amplitude = v[2];
  } else if (form == "square") {
    if (!arity(3, 4, "square:HZ:LOW:HIGH[:DUTY_PERCENT]") ||
        !numbers(parts, 1, {"HZ", "LOW", "HIGH", "DUTY_PERCENT"}, v, error) ||
        !frequency_ok(v[0], error))
      return std::nullopt;
    s.kind = SignalOption::Kind::Square;
    s.hz = v[0];
    s.low = v[1];
    s.high = v[2];
    if (v.size() == 4) {
      if (!duty_ok(v[3], error)) return std::nullopt;
      s.duty_percent = v[3];
    }
  } else if (form == "triangle") {
    if (!arity(3, 3, "triangle:HZ:LOW:HIGH") ||
        !numbers(parts, 1, {"HZ", "LOW", "HIGH"}, v, error) || !frequency_ok(v[0], error))
      return std::nullopt;
    s.kind = SignalOption::Kind::Triangle;
    s.hz = v[0];
    s.low = v[1];
    s.high = v[2];
  } else {
    error = "unknown signal form '" + std::string(form) +
            "' (dc:VOLTS, sine:HZ:OFFSET:AMPLITUDE, square:HZ:LOW:HIGH[:DUTY_PERCENT], "
            "triangle:HZ:LOW:HIGH)";
    return std::nullopt;
  }
  return s;
}

std::optional<ImpedanceOption> parse_impedance(std::string_view text, std::string& error) {
  const auto parts = split(text, ':');
  const auto ohms = parts.size() == 2 ? parse_real(parts[1]) : std::nullopt;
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
    if (!numbers(parts, 1, {"HZ", "DUTY_PERCENT"}, v, error) || !frequency_ok(v[0], error) ||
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

std::optional<std::string> unescape(std::string_view text, std::string& error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) {
      error = "'\\' at the end of '" + std::string(text) + "'";
      return std::nullopt;
    }
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "'\\x' needs two hex digits in '" + std::string(text) + "'";
          return std::nullopt;
        }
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

ParsedOptions parse_sim_options(const std::vector<std::string>& args) {
  ParsedOptions r;
  SimOptions& o = r.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (name.rfind("--", 0) == 0) {
      if (const auto eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    auto flag = [&]() {
      if (inline_value) r.error = name + " takes no value";
      return r.ok();
    };
    // The option's value: after "=" or the next argument.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 >= args.size()) {
        r.error = name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    auto fail = [&](const std::string& message) {
      r.error = message;
      return r;
    };

    if (name == "--help" || name == "-h") {
      if (!flag()) return r;
      o.help = true;
    } else if (name == "--pty") {
      if (!flag()) return r;
      o.pty = true;
    } else if (name == "--realtime") {
      if (!flag()) return r;
      o.realtime = true;
    } else if (name == "--decode") {
      if (!flag()) return r;
      o.decode = true;
    } else if (name == "--loopbacks") {
      if (!flag()) return r;
      o.loopbacks = true;
    } else if (name == "--for") {
      const auto v = value();
      if (!v) return r;
      const auto s = parse_real(*v);
      if (!s || *s < 0) return fail("--for '" + *v + "': expected a number of seconds, 0 or more");
      o.for_seconds = *s;
    } else if (name == "--send") {
      const auto v = value();
      if (!v) return r;
      std::string error;
      auto send = parse_send(*v, error);
      if (!send) return fail(error);
      o.sends.push_back(std::move(*send));
    } else if (name == "--pty-link") {
      const auto v = value();
      if (!v) return r;
      if (v->empty()) return fail("--pty-link needs a path");
      o.pty_link = *v;
      o.pty = true;
    } else if (name == "--out" || name == "--summary" || name == "--emulate") {
      const auto v = value();
      if (!v) return r;
      if (v->empty()) return fail(name + " needs a file name");
      (name == "--out" ? o.out_file : name == "--summary" ? o.summary_file : o.emulate_elf) = *v;
    } else if (name == "--ch1" || name == "--ch2" || name == "--ch3") {
      const auto v = value();
      if (!v) return r;
      std::string error;
      const auto s = parse_signal(*v, error);
      if (!s) return fail(name + ": " + error);
      o.channels[static_cast<std::size_t>(name[4] - '1')] = *s;
    } else if (name == "--noise") {
      const auto v = value();
      if (!v) return r;
      const auto s = parse_real(*v);
      if (!s || *s < 0) return fail("--noise '" + *v + "': expected volts RMS, 0 or more");
      o.noise_rms = *s;
    } else if (name == "--impedance") {
      const auto v = value();
      if (!v) return r;
      std::string error;
      const auto z = parse_impedance(*v, error);
      if (!z) return fail("--impedance " + error);
      o.impedance_ohms[static_cast<std::size_t>(z->channel - 1)] = z->ohms;
    } else if (name == "--meter-in") {
      const auto v = value();
      if (!v) return r;
      std::string error;
      const auto m = parse_meter_input(*v, error);
      if (!m) return fail("--meter-in: " + error);
      o.meter_in = *m;
    } else if (name == "--tim2") {
      const auto v = value();
      if (!v) return r;
      if (*v == "present") {
        o.tim2 = Tim2Option::Present;
      } else if (*v == "absent") {
        o.tim2 = Tim2Option::Absent;
      } else if (*v == "faulting") {
        o.tim2 = Tim2Option::Faulting;
      } else {
        return fail("--tim2 '" + *v + "': expected present, absent or faulting");
      }
    } else if (name == "--strict") {
      if (!flag()) return r;
      o.strict = true;
    } else {
      return fail("unknown option '" + args[i] + "' (see --help)");
    }
  }
  if (o.loopbacks) {
    const char* taken = o.channels[0] != SignalOption{}                   ? "--ch1"
                        : o.channels[1] != SignalOption{}                 ? "--ch2"
                        : o.meter_in.kind != MeterInputOption::Kind::None ? "--meter-in"
                                                                          : nullptr;
    if (taken)
      r.error = std::string("--loopbacks wires channels 1 and 2 and the meter input itself: ") +
                "drop " + taken;
  }
  return r;
}

ParsedOptions parse_sim_options(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_sim_options(args);
}

std::string sim_usage() {
  return R"(usage: g0lab-sim [options]
Runs the instrument's firmware on the simulated chip and connects its serial line.

  --for SECONDS          run this much simulated time, then exit (default: until interrupted)
  --send TIME:TEXT       send TEXT on the line at simulated TIME seconds (repeatable);
                         TEXT is taken literally after the first ':', with \r \n \\ \xHH
  --out FILE             write every byte the device sends, raw, to FILE ('-' for stdout)
  --decode               write decoded messages as text lines instead of raw bytes
  --pty                  open a pseudo-terminal, print its path and serve it until interrupted
                         (paced to the wall clock; the device first runs 10 ms of its start-up,
                         as a board is powered before a program connects to it)
  --pty-link PATH        also make PATH a symbolic link to the pseudo-terminal (implies --pty);
                         a program that reopens PATH finds the next run's terminal there
  --realtime             pace simulated time to the wall clock (default: as fast as possible)
  --ch1/--ch2/--ch3 SIG  the voltage on scope channel 1, 2, 3 (default dc:0):
                         dc:VOLTS  sine:HZ:OFFSET:AMPLITUDE
                         square:HZ:LOW:HIGH[:DUTY_PERCENT]  triangle:HZ:LOW:HIGH
                         (the converter clips what lies outside 0..3.3 V)
  --impedance CH:OHMS    the source resistance of scope channel CH (1, 2, 3; default 0,
                         repeatable): the converter's sampling capacitor charges through it,
                         so a short sampling time reads a high-impedance source wrong and
                         carries the previous channel's level over into it
  --noise VOLTS_RMS      Gaussian noise on every analog input (fixed seed)
  --meter-in SRC         the meter's input: square:HZ:DUTY_PERCENT, or pin:PB9 (generator 2)
  --loopbacks            the bring-up check's three jumpers (g0lab check): generator 2's pin
                         PB9 to the meter input PA15 and to channel 2, PA15 (generator 1)
                         to channel 1; instead of --ch1, --ch2 and --meter-in
  --summary FILE         at exit write a JSON summary: the output pins PA15 and PB9 (toggling,
                         frequency, duty) and both generators' timer registers
  --emulate ELF          run the target image in the CPU emulator instead of the native build
  --tim2 FITTING         what the chip has at TIM2's address (the G030's manual marks it
                         reserved): present (default; TIM2 as on the G031), absent (the range
                         and TIM2's RCC bits read 0 and ignore writes), faulting (every access
                         to the range is a bus error, a HardFault)
  --strict               end the run at the first chip fault (a broken rule of the datasheet
                         or the reference manual), with exit code 3
  --help                 this text

Each --decode line starts with "@N", the offset of the message's first byte in
the stream the device sent, and "t=", the simulated time in seconds (from
power-on) at which that first byte's stop bit ended. A message the run's end
cut off is reported as "cut off at the end of the run", which is no fault.

In the --summary, "window_s" is the stretch of simulated time [from, to] over
which the pins were measured: the second half of the time after the last
character the host sent, when the settings it sent have taken effect.

Warnings on standard error: characters sent to the device that it lost
(before its receiver is enabled, about 65 us after power-on on the native
device and 2.5 ms on the emulated one, or while it was still executing a
command), a --send time beyond --for, input signals the converter clips,
and source resistances above the datasheet's 50 kOhm.
Without --out and --pty the device's bytes go to stdout.

Chip faults: without --strict each one is printed on standard error when it
happens, with its simulated time, and the run goes on with the chip doing what
the model does (mostly ignoring the access); the exit code is then 1. A crash
of the firmware (a fault handler entered, a HardFault outside the start-up's
probe) ends the run, with exit code 1.
Exit codes: 0 no fault, 1 a fault, 2 bad arguments, 3 a chip fault under --strict.
)";
}

}  // namespace g0lab::host

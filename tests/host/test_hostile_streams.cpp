// The command-line tool against a hostile or broken device: a fake device on
// a pseudo-terminal answers the tool's first command with a crafted stream,
// one attack per case. Whatever arrives, the tool does not crash, ends
// within its time, stays under 200 MiB of resident memory, exports no number
// that is not finite, shows none of the device's control bytes raw, and says
// what it refused.
//
// G0LAB_HOSTILE_CLI, when set, names another build of the tool to run the
// same cases against (to measure an older one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device_messages.hpp"
#include "host/lib/commands.hpp"
#include "programs.hpp"

namespace g0lab::test {
namespace {

constexpr double kMemoryLimitMib = 200;
// Longer than the run may take: a run still going then is killed and fails.
constexpr double kKillAfterS = 40;

std::string cli() {
  const char* other = std::getenv("G0LAB_HOSTILE_CLI");
  return other && *other ? other : G0LAB_CLI;
}

// ------------------------------------------------------------ the streams

// The frame the capture below waits for: channel 1 at 100,000 S/s, a ramp.
const std::string kPeriod = period_field(host::sample_period(100'000));
std::string good_frame() {
  return channel_frame(kPeriod, "12", "3.3", [](int i) { return static_cast<unsigned>(i) % 4096; });
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::string new_names(std::size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "$$Vvalue" + std::to_string(i) + ":1;";
  return s;
}

const std::string kClearChannels = "$$Sclearch:1;$$Sclearch:2;$$Sclearch:3;";

// A value report after a voltmeter reading: one whose numbers are no plain
// decimals in range (they used to read as 16 V and "nan"), one good one.
const std::string kBadReport =
    "$$P-auto,1.00,2.00,0.50;$$Vmeasured_frequency:1e400;$$Vva:0x1p4;$$Vvb:nan;$$Vvc:-inf;"
    "$$Vpulse_width:1e400;";
const std::string kGoodReport =
    "$$P-auto,1.00,2.00,0.50;$$Vmeasured_frequency:1000;$$Vva:1.0001;$$Vvb:2.0001;"
    "$$Vvc:0.4996;$$Vpulse_width:32000;";

// A UI description of the stored size whose document sets the terminal's
// window title and clears the screen.
std::string escaping_ui() {
  return framed_description(
      "import G0lab\nNote { text: \"\x1b]0;owned\x07\x1b[2J\x1b[H\x9b"
      "31m\" }\n");
}

// ------------------------------------------------------------ the runs

enum class Tool { Watch, Capture, Ui, Log, Meter };

struct Case {
  std::string name;
  Tool tool;
  std::function<std::string()> stream;
  bool repeat = false;                // the stream over and over, for the whole run
  std::vector<int> exit_codes;        // any of these
  std::vector<std::string> said;      // each in standard output or error
  std::vector<std::string> not_said;  // none of these
  bool exports = false;               // a capture or log that writes files
  std::string ui_answer;              // the answer to ".;" (none: the request goes unanswered)
  // The stream starts after this command (empty: after the first): a
  // capture takes only frames that come after its settings.
  std::string start_after;
};

// The settings command `capture` sends with its defaults.
std::string capture_settings() {
  host::ScopeSettings s;
  s.level = host::level_code(1.65);
  return host::settings_command(s).text;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// How long a run may take: the one wait the device leaves unanswered (the
// tool's --timeout), and some for a machine busy with other tests.
constexpr double kRunTimeoutS = 2;
constexpr double kSlackS = 4;

// The tool's arguments; the run's --timeout is 2 s, watch runs for 2 s.
std::vector<std::string> arguments(const Case& c, const std::string& port,
                                   const ScratchFolder& dir) {
  std::vector<std::string> a{cli(), "--port", port, "--timeout", "2"};
  switch (c.tool) {
    case Tool::Watch: a.insert(a.end(), {"watch", "--seconds", "2", "--send", "a;"}); break;
    case Tool::Capture:
      // Two frames, into files of their own: a frame taken from the stream
      // first is not written over by the next.
      a.insert(a.end(), {"capture", "--frames", "2", "--csv", dir.file("c.csv"), "--sr",
                         dir.file("c.sr"), "--plot", dir.file("c.png")});
      break;
    case Tool::Ui: a.insert(a.end(), {"ui"}); break;
    case Tool::Log:
      a.insert(a.end(), {"log", "--readings", "3", "--csv", dir.file("l.csv")});
      break;
    case Tool::Meter: a.insert(a.end(), {"meter", "--readings", "3"}); break;
  }
  return a;
}

// The first field of a CSV file that is no finite number, or "".
std::string non_finite_field(const std::string& csv) {
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    bool first = true;
    while (std::getline(fields, field, ',')) {
      // The log's first column is the host's time stamp.
      if (first && field.find('T') != std::string::npos) {
        first = false;
        continue;
      }
      first = false;
      char* end = nullptr;
      const double v = std::strtod(field.c_str(), &end);
      if (field.empty() || *end != '\0' || !std::isfinite(v)) return field + " in: " + line;
    }
  }
  return "";
}

// The first volts of a capture's CSV outside 0..3.3 V, or "".
std::string implausible_volts(const std::string& csv) {
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');  // the time
    while (std::getline(fields, field, ',')) {
      const double v = std::strtod(field.c_str(), nullptr);
      if (!(v >= 0 && v <= 3.3)) return field + " in: " + line;
    }
  }
  return "";
}

class HostileStream : public ::testing::TestWithParam<Case> {};

TEST_P(HostileStream, TheToolStaysBoundedEndsAndSaysWhatItRefused) {
  const Case& c = GetParam();
  ScratchFolder dir;
  TestTerminal device;
  const std::string stream = c.stream();
  ServeOptions options;
  options.limit_s = kKillAfterS;
  options.repeat = c.repeat;
  // The device's part of the handshakes: the voltmeter's stop (with which
  // every tool first quietens the device) and start answer with the three
  // clear-channel messages.
  options.answers = {{"o;", kClearChannels}, {"v,r;", kClearChannels}};
  if (!c.ui_answer.empty()) options.answers.emplace_back(".;", c.ui_answer);
  options.start_after = c.start_after;
  // The sanitizers' quarantine of freed memory would count as resident
  // memory the tool holds: keep it small, so that what is measured is the
  // tool's own.
  options.environment = {"ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=0"};
  const Served s = device.serve(arguments(c, device.path(), dir), stream, options);
  const std::string all = s.finished.out + s.finished.err;
  const std::string shown =
      all.size() > 4000 ? all.substr(0, 2000) + "\n...\n" + all.substr(all.size() - 2000) : all;
  std::printf("[ %s ] exit %d, %.1f MiB at the peak, %.2f s, %zu bytes of the stream taken\n",
              c.name.c_str(), s.finished.exit_code, s.peak_resident_mib, s.seconds, s.written);

  EXPECT_FALSE(s.killed_for_memory) << "past " << options.memory_cap_mib << " MiB";
  EXPECT_LT(s.peak_resident_mib, kMemoryLimitMib);
  EXPECT_LE(s.seconds, kRunTimeoutS + kSlackS) << shown;
  EXPECT_NE(std::find(c.exit_codes.begin(), c.exit_codes.end(), s.finished.exit_code),
            c.exit_codes.end())
      << "exit code " << s.finished.exit_code << "\n"
      << shown;
  for (const auto& text : c.said)
    EXPECT_NE(all.find(text), std::string::npos) << "'" << text << "' not in:\n" << shown;
  for (const auto& text : c.not_said)
    EXPECT_EQ(all.find(text), std::string::npos) << "'" << text << "' in:\n" << shown;
  // The device's control bytes never reach the terminal raw.
  for (const char ch : s.finished.out) {
    const auto b = static_cast<unsigned char>(ch);
    ASSERT_TRUE(b >= 0x20 || b == '\n' || b == '\t')
        << "control byte " << int(b) << " on standard output";
    ASSERT_NE(b, 0x9B) << "a C1 control on standard output";
  }
  if (!c.exports) return;
  // Every file the run wrote: CSV holds finite numbers only (a capture's
  // volts within 0..3.3 V), a sigrok session reads back at the frame's rate.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".csv") {
      EXPECT_EQ(non_finite_field(read_file(path)), "") << name;
      if (name[0] == 'c') {
        EXPECT_EQ(implausible_volts(read_file(path)), "") << name;
      }
    } else if (entry.path().extension() == ".sr") {
      const auto back = run({"/usr/bin/sigrok-cli", "-i", path, "--show"});
      EXPECT_EQ(back.exit_code, 0) << name << ": " << back.err;
      EXPECT_NE(back.out.find("Samplerate: 100000"), std::string::npos) << name << ": " << back.out;
    }
  }
}

const std::vector<int> kSuccess{0};
const std::vector<int> kFailure{1};

// Attacks on memory: each against every tool.
std::vector<Case> memory_attacks() {
  struct Attack {
    const char* name;
    std::function<std::string()> stream;
    bool repeat;
    std::string said;  // what a failed run's report names
  };
  const std::vector<Attack> attacks = {
      // Bytes that cannot start a message, for the whole run (they used to
      // be kept for ever).
      {"garbage", [] { return std::string(1'000'000, 'A'); }, true,
       "bytes on the line were no message and skipped"},
      // "$$Q" and never its zero (each became an error holding 64 KB).
      // (The line goes on after them: a "$$Q" holds back the block's length.)
      {"ui_blocks_without_zero", [] { return repeated("$$Q", 150'000) + std::string(4096, 'A'); },
       false, "UI description blocks without their zero byte"},
      // Well-formed messages faster than the tool takes them.
      {"flood", [] { return repeated("$$Sclearch:1;", 1'300'000); }, true,
       "messages came faster than they were taken and were dropped"},
  };
  struct ToolRun {
    const char* name;
    Tool tool;
    std::vector<int> exit_codes;
  };
  const std::vector<ToolRun> tools = {{"watch", Tool::Watch, kSuccess},
                                      {"capture", Tool::Capture, kFailure},
                                      {"ui", Tool::Ui, kFailure},
                                      {"log", Tool::Log, kFailure},
                                      {"meter", Tool::Meter, kFailure}};
  std::vector<Case> cases;
  for (const auto& a : attacks) {
    for (const auto& t : tools) {
      // Only ui waits for an answer without taking what comes meanwhile:
      // that wait is when a flood overflows. watch prints every message: a
      // flood once is enough.
      const bool flood = std::string(a.name) == "flood";
      Case c;
      c.name = std::string(a.name) + "_" + t.name;
      c.tool = t.tool;
      c.stream = a.stream;
      c.repeat = a.repeat && !(flood && t.tool == Tool::Watch);
      c.exit_codes = t.exit_codes;
      c.exports = t.tool == Tool::Capture;
      if (!flood || t.tool == Tool::Ui) c.said = {a.said};
      // watch prints its own account.
      if (t.tool == Tool::Watch && std::string(a.name) == "garbage")
        c.said = {"bytes skipped in 1 places"};
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Frames the device cannot send, or codes it cannot convert.
// A frame the device cannot send (a header, or codes it cannot convert),
// then two good frames: the capture takes the good ones, and only those are
// written.
Case bad_then_good(std::string name, std::string bad, std::vector<std::string> said,
                   std::vector<std::string> not_said = {}) {
  Case c;
  c.name = std::move(name);
  c.tool = Tool::Capture;
  c.stream = [bad] { return bad + good_frame() + good_frame(); };
  c.exit_codes = kSuccess;
  c.said = std::move(said);
  c.not_said = std::move(not_said);
  c.exports = true;
  return c;
}

// A constant code for every sample.
unsigned seven(int) { return 7u; }

std::vector<Case> frame_attacks() {
  std::vector<Case> frames = {
      bad_then_good(
          "header_with_0_bits_capture", channel_frame(kPeriod, "0", "3.3", seven),
          {"refused 1 channel headers the device cannot send", "0 bits per sample", "capture 2:"},
          {"nan", "inf"}),
      // Its volts had more digits than the CSV writer's buffer held.
      bad_then_good("header_with_range_1e300_capture", channel_frame(kPeriod, "12", "1e300", seven),
                    {"refused 1 broken messages", "bad range high", "capture 2:"}),
      bad_then_good(
          "header_with_range_1000000_capture", channel_frame(kPeriod, "12", "1000000", seven),
          {"refused 1 channel headers the device cannot send", "range 0..1e+06 V", "capture 2:"}),
      bad_then_good("codes_above_4095_capture",
                    channel_frame(kPeriod, "12", "3.3", [](int) { return 0xFFFFu; }),
                    {"refused 1 sample blocks with codes above 4095", "code 65535", "capture 2:"}),
      bad_then_good(
          "period_0_capture", channel_frame(period_field(0), "12", "3.3", seven),
          {"refused 1 channel headers the device cannot send", "period 0 s", "capture 2:"}),
      // Only headers the device cannot send: nothing is written at all.
      {"implausible_headers_only_capture",
       Tool::Capture,
       [] {
         return channel_frame(period_field(std::nan("")), "12", "3.3", [](int) { return 7u; }) +
                channel_frame(kPeriod, "0", "3.3", [](int) { return 7u; }) +
                channel_frame(period_field(INFINITY), "12", "3.3", [](int) { return 7u; });
       },
       false,
       kFailure,
       {"no capture within 2 s", "refused 3 channel headers the device cannot send"},
       {},
       true,
       "",
       ""},
      {"implausible_headers_watch",
       Tool::Watch,
       [] {
         return channel_frame(period_field(std::nan("")), "12", "3.3", [](int) { return 7u; }) +
                channel_frame(period_field(0), "12", "3.3", [](int) { return 7u; }) +
                channel_frame(kPeriod, "0", "3.3", [](int) { return 7u; }) +
                channel_frame(kPeriod, "12", "3.3", [](int) { return 0xFFFFu; });
       },
       false,
       kSuccess,
       {"channel header refused: period nan s is not a positive number",
        "refused 3 channel headers the device cannot send", "1 sample blocks with codes above 4095",
        "0 whole frames"},
       {},
       false,
       "",
       ""},
  };
  // A capture takes only frames that come after its settings.
  for (Case& c : frames)
    if (c.tool == Tool::Capture) c.start_after = capture_settings();
  return frames;
}

// Values and texts the device cannot send.
std::vector<Case> value_attacks() {
  return {
      // Values that are no plain decimal in range: only the good report shows.
      {"bad_values_log",
       Tool::Log,
       [] { return kBadReport + kGoodReport; },
       true,
       kSuccess,
       {"CH1 1.0001 V", "values that are no decimal number within their range",
        "measured_frequency '1e400' is no decimal number"},
       {"16.0000", "nan", "inf"},
       true,
       "",
       ""},
      {"bad_values_meter",
       Tool::Meter,
       [] { return kBadReport + kGoodReport; },
       true,
       kSuccess,
       {"frequency 1 kHz", "values that are no decimal number within their range"},
       {"nan", "inf"},
       false,
       "",
       ""},
      {"new_value_names_watch",
       Tool::Watch,
       [] { return new_names(2'000'000); },
       false,
       kSuccess,
       {"named values of names the device never sends", "no value named 'value0'"},
       {"value value0=1"},
       false,
       "",
       ""},
      // The device's escape sequences are shown, never obeyed.
      {"escape_sequences_ui",
       Tool::Ui,
       [] { return std::string(); },
       false,
       kSuccess,
       {"\\x1B]0;owned\\x07", "control bytes of the document are shown as \\xNN"},
       {},
       false,
       escaping_ui(),
       ""},
      {"escape_sequences_watch",
       Tool::Watch,
       [] { return escaping_ui() + "$$V\x1b[2J:1;$$Vva:\x1b]0;x\x07;"; },
       false,
       kSuccess,
       {"ui 3278 bytes"},
       {},
       false,
       "",
       ""},
  };
}

std::vector<Case> all_cases() {
  std::vector<Case> cases = memory_attacks();
  for (auto more : {frame_attacks(), value_attacks()})
    cases.insert(cases.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileStream, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace g0lab::test

// The host programs end to end: g0lab against the simulated instrument over a
// real pseudo-terminal, against a terminal the test serves itself (a silent
// device, garbage on the line), and the simulator program's warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/instrument_limits.hpp"
#include "host/lib/capture.hpp"
#include "host/lib/frame_decoder.hpp"
#include "host/lib/units.hpp"
#include "programs.hpp"

namespace g0lab::test {
namespace {

// Runs the built command-line tool and simulator as separate processes and judges them by exit
// code, printed text and the files they write. The helpers at the top split text into lines and
// numbers and compare an export with a decoded capture. The capture test decodes the raw bytes
// itself and holds the CSV, the sigrok session and the plot against that, while the measurements
// are held against the generated signals. Later tests cover a device that vanishes and returns,
// refused options, a silent device, noise on the line and the simulator's warnings and exit codes.
// Steps that depend on another process wait for its output or its bytes first.
const std::string kCli = G0LAB_CLI;
const std::string kSim = G0LAB_SIM_PROGRAM;

// A newline at the end of the text adds no empty last line, so a CSV of n rows gives n + 1 lines
// with its header.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty fields are dropped, so later values move down one index. A field that does not start with
// a number makes std::stod throw, so headers and notes must be filtered out before the call.
std::vector<double> numbers_in(const std::string& line, char separator) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);)
    if (!field.empty()) v.push_back(std::stod(field));
  return v;
}

// The caller must make sure that four bytes exist from `at` on.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
  // gathered. Bytes 00 00 04 B0 give 0x4B0 = 1200.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Time from the trigger and every channel's volts, row by row.
void expect_csv_holds(const std::string& text, const host::Capture& frame, std::size_t trigger) {
  const auto csv = lines_of(text);
  // A failed ASSERT leaves just this helper, and the calling test goes on. Here it keeps the loop
  // below from indexing past the last line.
  ASSERT_EQ(csv.size(), frame.rows() + 1);
  EXPECT_EQ(csv[0], "time_s,ch1_V,ch2_V,ch3_V");
  for (std::size_t row = 0; row < frame.rows(); ++row) {
    const auto v = numbers_in(csv[row + 1], ',');
    ASSERT_EQ(v.size(), 4u) << csv[row + 1];
    // Both indices become double before the subtraction, because an unsigned difference would wrap
    // for rows ahead of the trigger. The row just before it must read -1e-5 s. The factor is the
    // 10 us sample period that the calling test checks first.
    EXPECT_NEAR(v[0], (static_cast<double>(row) - static_cast<double>(trigger)) * 1e-5, 1e-12)
        << row;
    // Codes map to volts with 4095 as 3.3 V, so code 2048 is about 1.650403 V. The tolerance is
    // half a unit in the sixth decimal.
    for (std::size_t ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(v[ch + 1], frame.codes[ch][row] * 3.3 / 4095, 5e-7) << row << " ch" << ch + 1;
  }
}

// sigrok-cli reads the session back: rate, channels, the same volts.
void expect_sigrok_session_holds(const std::string& path, const host::Capture& frame) {
  const auto show = run({"/usr/bin/sigrok-cli", "-i", path, "--show"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_NE(show.out.find("Samplerate: 100000"), std::string::npos) << show.out;
  // The count is per channel, and both it and the rate are fixed here, so this helper fits just
  // captures of 1024 rows at 100 kS/s.
  EXPECT_NE(show.out.find("Analog sample count: 1024"), std::string::npos) << show.out;
  const auto back = run({"/usr/bin/sigrok-cli", "-i", path, "-O", "csv"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  std::vector<std::vector<double>> rows;
  for (const auto& line : lines_of(back.out)) {
    // Comments, the unit row and the stray "CHn: ... V DC" lines it prints.
    if (line.empty() || line[0] == ';' || line.rfind("CH", 0) == 0 ||
        line.find("V DC") != std::string::npos)
      continue;
    // Whatever passes the filter must be numeric, or numbers_in throws.
    rows.push_back(numbers_in(line, ','));
  }
  ASSERT_EQ(rows.size(), frame.rows());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto& v = rows[row];
    // Checked before the subtraction below, which is unsigned and would wrap on a shorter row.
    // Three fields give a first channel index of 0, four give 1.
    ASSERT_GE(v.size(), 3u);
    // Its time column, when present, comes first.
    const std::size_t first = v.size() - 3;
    // The tolerance is a hundred times wider than for the CSV export: half a unit in the fourth
    // decimal.
    for (std::size_t ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(v[first + ch], frame.codes[ch][row] * 3.3 / 4095, 5e-5);
  }
}

void expect_png_of_size(const std::string& png, std::uint32_t width, std::uint32_t height) {
  // The width and height fields end at byte 23, so this bound keeps both reads inside the string.
  ASSERT_GT(png.size(), 24u);
  // The signature's first byte is not a letter, so the comparison starts at the second.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // A PNG starts with an 8-byte signature, then the length and type of its IHDR chunk, 4 bytes
  // each. That puts the width at offset 16 and the height at 20.
  EXPECT_EQ(big_endian(png, 16), width);
  EXPECT_EQ(big_endian(png, 20), height);
}

// A 1.65 V +- 1 V sine at 1 kHz and a 0.5..2.5 V square at 500 Hz: levels
// within 1 % of the swing, frequency within 0.5 %, duty within 2 points.
void expect_measurements_fit_the_signals(const std::string& out) {
  // The expected values fix the columns used here: 2 is the swing, 3 the mean, 4 the RMS, 5 the
  // frequency in Hz and 6 the duty in percent.
  const auto sine = measurement_row(out, 1);
  ASSERT_EQ(sine.size(), 7u) << out;
  EXPECT_NEAR(sine[2], 2.0, 0.02);
  EXPECT_NEAR(sine[3], 1.65, 0.02);
  // The RMS of an offset sine is the root of mean squared plus half the amplitude squared: 1.65² +
  // 1²/2 = 3.2225, so about 1.795 V.
  EXPECT_NEAR(sine[4], std::sqrt(1.65 * 1.65 + 0.5), 0.02);
  EXPECT_NEAR(sine[5], 1000, 5);
  EXPECT_NEAR(sine[6], 50, 2);
  const auto square = measurement_row(out, 2);
  ASSERT_EQ(square.size(), 7u) << out;
  EXPECT_NEAR(square[2], 2.0, 0.02);
  // Half the time at 0.5 V and half at 2.5 V averages the squares 0.25 and 6.25 to 3.25, so about
  // 1.803 V.
  EXPECT_NEAR(square[4], std::sqrt((0.25 + 6.25) / 2), 0.02);
  EXPECT_NEAR(square[5], 500, 2.5);
  EXPECT_NEAR(square[6], 50, 2);
}

// One run writes all the exports, so they can be compared sample by sample with the same capture.
// Separate runs could not promise equal codes.
TEST(CaptureEndToEnd, ExportsHoldTheDecodedFrameAndMeasurementsFitTheSignals) {
  ScratchFolder dir;
  const auto r = run({kCli,
                      "--sim",
                      "--quiet",
                      "--ch1",
                      "sine:1000:1.65:1",
                      "--ch2",
                      "square:500:0.5:2.5",
                      "--ch3",
                      "triangle:200:0.3:3",
                      "capture",
                      "--channels",
                      "1,2,3",
                      "--trigger",
                      "rising",
                      "--level",
                      "1.65",
                      "--raw",
                      dir.file("c.raw"),
                      "--csv",
                      dir.file("c.csv"),
                      "--sr",
                      dir.file("c.sr"),
                      "--plot",
                      dir.file("c.png"),
                      "--measure"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The frame as it came, decoded here: the reference for every export.
  const auto messages = host::decode(read_file(dir.file("c.raw")));
  host::CaptureAssembler assembler;
  std::optional<host::Capture> frame;
  // The assembler yields a capture once a message completes one. The loop does not stop there, so
  // the last complete capture would be kept if there were several.
  for (const auto& m : messages)
    if (auto c = assembler.add(m)) frame = std::move(c);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->channels, (std::vector<int>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(frame->period_s, 1e-5);
  // These settings repeat the channels and trigger mode of the command line and are filled in
  // before trigger_row() is asked. They have to change together with the arguments above.
  host::ScopeSettings s;
  s.channels = {true, true, true};
  s.trigger = host::TriggerMode::Rising;
  frame->settings = s;
  const std::size_t trigger = frame->trigger_row();
  // The device puts the trigger where the host expects it: the first sample
  // of the watched channel past the level (2048) is at t = 0.
  ASSERT_GT(trigger, 0u);
  // The check above that the trigger is not row 0 keeps `trigger - 1` from wrapping. The level
  // 1.65 V is 1.65 / 3.3 * 4095 = 2047.5, which rounds to 2048.
  EXPECT_LT(frame->codes[0][trigger - 1], 2048);
  EXPECT_GE(frame->codes[0][trigger], 2048);

  expect_csv_holds(read_file(dir.file("c.csv")), *frame, trigger);
  expect_sigrok_session_holds(dir.file("c.sr"), *frame);
  expect_png_of_size(read_file(dir.file("c.png")), 1200, 640);
  expect_measurements_fit_the_signals(r.out);
}

TEST(Reconnect, NextCaptureArrivesAfterTheSimulatorRestartsBehindTheSameLink) {
  ScratchFolder dir;
  const std::string link = dir.file("port");
  // Held by pointer so that the test can end this simulator at a chosen moment and start another
  // on the same link path.
  auto sim = std::make_unique<Background>(
      std::vector<std::string>{kSim, "--pty-link", link, "--ch1", "sine:1000:1.65:1"});
  // The simulator prints a device path, and the tool is started after that so that it has a port
  // to open.
  ASSERT_TRUE(sim->wait_for_output("/dev/", 10));
  Background cli(
      {kCli, "--port", link, "--timeout", "20", "capture", "--frames", "3", "--rate", "50000"});
  // Waiting for the first capture makes sure the device is lost after a working connection and not
  // during the first one.
  ASSERT_TRUE(cli.wait_for_output("capture 1:", 20)) << cli.out();
  sim.reset();  // the device goes away mid-stream
  // The old simulator is reset before this line because make_unique runs ahead of the assignment.
  // Without the reset, the new process would start while the old one still held the link.
  sim = std::make_unique<Background>(
      std::vector<std::string>{kSim, "--pty-link", link, "--ch1", "sine:1000:1.65:1"});
  ASSERT_TRUE(sim->wait_for_output("/dev/", 10));
  EXPECT_EQ(cli.wait(60), 0) << cli.out() << cli.err();
  EXPECT_NE(cli.out().find("capture 3:"), std::string::npos) << cli.out();
  EXPECT_NE(cli.err().find("reconnected once"), std::string::npos) << cli.err();
}

// Each refused value in the table is tried with a port that does not exist. Exit code 2 therefore
// also shows that the value was refused before the port was opened, since a missing port ends with
// 1.
TEST(BadInput, RefusedValuesExitWithTwoAndNameTheOptionAndItsRange) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;  // each must be in the message
  };
  // Rate limits and their wording come from MaxSampleRate and the units helpers, so the
  // expectations follow the firmware's limits. Limit + 1 is the smallest whole rate above the
  // range.
  const std::vector<Case> cases = {
      {{"capture", "--channels", "1,2,3", "--rate", std::to_string(MaxSampleRate(3) + 1)},
       {"--rate", host::engineering_range(1, MaxSampleRate(3), "S/s"), "3 channels",
        "not " + host::engineering_exact(MaxSampleRate(3) + 1, "S/s")}},
      {{"capture", "--channels", "2", "--rate", std::to_string(MaxSampleRate(1) + 1)},
       {"--rate", host::engineering_range(1, MaxSampleRate(1), "S/s")}},
      {{"capture", "--rate", "0"}, {"--rate", "not 0 S/s"}},
      {{"capture", "--rate", "-5"}, {"--rate", "not -5 S/s"}},
      {{"capture", "--level", "3.4"}, {"--level", "0 V to 3.3 V", "not 3.4 V"}},
      {{"capture", "--pretrigger", "500"}, {"--pretrigger", "468"}},
      {{"capture", "--trigger", "sideways"}, {"--trigger", "auto"}},
      {{"capture", "--channels", "4"}, {"--channels", "a scope channel is 1, 2 or 3, not 4"}},
      {{"capture", "--trigger-channel", "0"}, {"--trigger-channel"}},
      {{"capture", "--plot", "x.jpg"}, {"--plot", ".png or .svg"}},
      {{"log", "--average", "0"}, {"--average", "1..1024"}},
      {{"log", "--average", "1025"}, {"--average", "1..1024"}},
      {{"gen", "1", "--freq", "0"}, {"--freq", "1 Hz to 32 MHz"}},
      {{"gen", "2", "--freq", "32000001"}, {"--freq", "1 Hz to 32 MHz", "not 32.000001 MHz"}},
      // -1 once meant "not given" inside: every negative value is refused.
      {{"gen", "1", "--freq", "-1"}, {"--freq", "not -1 Hz"}},
      {{"gen", "1", "--freq", "-1000", "--on"}, {"--freq", "not -1 kHz"}},
      {{"gen", "2", "--freq", "1000", "--duty", "101"}, {"--duty", "0 % to 100 %"}},
      {{"gen", "2", "--freq", "1000", "--duty", "-1"}, {"--duty", "not -1 %"}},
      // Words, not the largest double in full.
      {{"log", "--readings", "0"}, {"--readings", "a whole number of 1 or more, not '0'"}},
      {{"--timeout", "abc", "log"}, {"--timeout", "seconds above 0", "not 'abc'"}},
      {{"log", "--timeout", "0"}, {"--timeout", "seconds above 0", "not '0'"}},
      {{"watch", "--seconds", "-2"}, {"--seconds", "seconds above 0"}},
      {{"gen", "3", "--on"}, {"generator", "the generator is 1 or 2, not 3"}},
      {{"capture", "--frames", "0"}, {"--frames", "a whole number from 1 to 100000, not '0'"}},
      {{"gen", "1"}, {"--freq", "--on"}},
      {{"capture", "--bogus"}, {"--bogus"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kCli, "--port", "/dev/g0lab-no-such-port"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    // Both streams are joined, so the test does not depend on which one carries the message.
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, 2) << all;
    for (const auto& text : c.said)
      EXPECT_NE(all.find(text), std::string::npos) << "'" << text << "' not in: " << all;
    // These are the leading digits of the largest double written out in full, which must not
    // appear as the upper end of an open range.
    EXPECT_EQ(all.find("179769313486"), std::string::npos) << all;
  }
  // Noise belongs to the simulated instrument, so this case runs with --sim and cannot share the
  // loop's port arguments.
  const auto noise = run({kCli, "--sim", "--noise", "-1", "log"});
  EXPECT_EQ(noise.exit_code, 2);
  EXPECT_NE(noise.err.find("--noise: expected volts, 0 or more"), std::string::npos) << noise.err;
  const auto none = run({kCli, "capture"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("--port PATH"), std::string::npos) << none.err;
}

TEST(BadInput, NoSuchPortAndASilentDeviceSayWhatWasAwaited) {
  const auto missing = run({kCli, "--port", "/dev/g0lab-no-such-port", "capture"});
  // A port that cannot be opened is a failure at run time and ends with 1, unlike the 2 for a
  // refused option.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no such port: /dev/g0lab-no-such-port"), std::string::npos)
      << missing.err;

  // A device that answers but never captures: the capture says what it
  // waited for.
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // The second case watches channel 2 while 1 and 3 are enabled, and the message has to point out
  // that mismatch.
  const std::vector<Case> cases = {
      {{"--trigger", "rising", "--level", "1.65"},
       "a rising edge through 1.650 V (code 2048) on channel 1, which is enabled"},
      {{"--channels", "1,3", "--trigger", "falling", "--level", "0.5", "--trigger-channel", "2"},
       "on channel 2, which is not enabled"},
  };
  for (const auto& c : cases) {
    // A new device for each case, declared before the run so that its terminal stays open until
    // the tool has finished.
    ScriptedDevice never_captures;
    std::vector<std::string> args{kCli,        "--port", never_captures.path(),
                                  "--timeout", "1",      "capture"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("no capture within 1 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sent nothing at all"), std::string::npos) << r.err;
  }
}

TEST(BadInput, GarbageBetweenFramesIsDecodedAroundAndCounted) {
  // 3072 samples of two bytes, low byte first: i = 564 (0x234) becomes 34 02. The low bytes run
  // through all 256 values, so ';', '$' and zero occur inside the data, and a decoder that looked
  // for a terminator there would cut the frame short.
  std::string samples;
  for (int i = 0; i < 3072; ++i)
    samples += std::string{static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0x0F)};
  // The closing zero is added as a char, because inside the literal it would end the C string and
  // be lost.
  const std::string frame = "$$C1,0.000101,3072,12,0,3.3;u2" + samples + ";$$D" + '\0';
  const std::string junk1 = "\x01\x02line noise $ not a message";  // 27 bytes
  // Looks like the start of a message but must still be counted as skipped. The lone '$' in the
  // other junk must likewise not split it into two places.
  const std::string junk2 = "\xFF\xFE$$X";                         // 5 bytes
  TestTerminal device;
  Background cli({kCli, "--port", device.path(), "watch", "--seconds", "2", "--send", "a;"});
  ASSERT_TRUE(device.read_until("a;", 10));  // the tool has the port open now
  // The value message comes last to show that the decoder is back in step after the second frame.
  device.write(junk1 + frame + junk2 + frame + "$$Vva:1.2500;");
  EXPECT_EQ(cli.wait(20), 0);
  EXPECT_NE(cli.out().find("2 whole frames, 0 incomplete frames"), std::string::npos) << cli.out();
  EXPECT_NE(
      cli.out().find(std::to_string(junk1.size() + junk2.size()) + " bytes skipped in 2 places"),
      std::string::npos)
      << cli.out();
  EXPECT_NE(cli.out().find("header 1 period=0.000101"), std::string::npos) << cli.out();
  EXPECT_NE(cli.out().find("value va=1.2500"), std::string::npos) << cli.out();
}

TEST(Simulator, WarnsAboutLostCharactersLateSendsClippedSignalsAndHighImpedances) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // "" none expected
  };
  // The signal case spans 3 - 1 = 2 V to 3 + 1 = 4 V, past the 3.3 V top of the input range. The
  // last case spaces its commands 40 ms apart and guards against warnings given without cause.
  const std::vector<Case> cases = {
      {{"--for", "0.05", "--send", "0:v,r;"}, "before the device's receiver was enabled"},
      {{"--for", "0.1", "--send", "0.03:v,r;", "--send", "0.0302:o;"}, "still executing a command"},
      {{"--for", "0.1", "--send", "0.2:v,r;"}, "--send at 0.2 s lies beyond --for 0.1 s"},
      {{"--for", "0.01", "--ch2", "sine:50:3:1"}, "--ch2 spans 2.000..4.000 V"},
      {{"--for", "0.01", "--impedance", "3:68000"}, "--impedance 3:68000 is above the datasheet's"},
      {{"--for", "0.1", "--send", "0.01:v,r;", "--send", "0.05:o;", "--impedance", "1:50000"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kSim};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", "/dev/null"});
    const auto r = run(args);
    // A warning alone must not change the exit code.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (c.warning.empty())
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find(c.warning), std::string::npos)
          << "expected '" << c.warning << "' in: " << r.err;
  }
  // The UI description takes 0.28 s on the line: a run of 0.1 s cuts it off.
  const auto cut = run({kSim, "--for", "0.1", "--send", "0.01:.;", "--decode"});
  EXPECT_NE(cut.out.find("cut off at the end of the run"), std::string::npos) << cut.out;
  // A message cut by the end of the run must be reported as such and not as a decoding error or
  // skipped bytes.
  EXPECT_EQ(cut.out.find("error"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.out.find("skipped"), std::string::npos) << cut.out;
}

#if defined(G0LAB_EMU_TEST_IMAGE)
// A chip fault ends a --strict run with exit code 3 after it is printed;
// without --strict each one is a warning with its time and the run goes on
// (exit code 1). A crash of the firmware ends either run with exit code 1.
// The emulator's test image reaches for its test block at TIM2's address
// with TIM2's clock off: a chip fault at every access.
TEST(Simulator, AChipFaultEndsAStrictRunWithExitCodeThreeAndIsAWarningOtherwise) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> said;  // on standard error
    std::size_t chip_fault_warnings;
  };
  const std::string clock_off = "TIM2 at 0x40000000 while its clock is off";
  // The same access is tried with and without --strict: one fatal fault, or two warnings. The
  // firmware crash must give exit code 1 both ways, so --strict does not turn it into a 3.
  const std::vector<Case> cases = {
      {{"--strict"}, 3, {"device fault: read of " + clock_off}, 0},
      {{}, 1, {"chip fault (the run goes on): read of " + clock_off}, 2},
      {{"--tim2", "faulting"}, 1, {"device fault", "lockup"}, 0},
      {{"--tim2", "faulting", "--strict"}, 1, {"device fault", "lockup"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kSim, "--emulate", G0LAB_EMU_TEST_IMAGE, "--for", "0.01"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", "/dev/null"});
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const auto& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // Counts how often the warning appears by searching again from one past the last hit. An exact
    // count also catches a fault that is reported twice or dropped.
    std::size_t warnings = 0;
    for (std::size_t at = r.err.find("chip fault (the run goes on)"); at != std::string::npos;
         at = r.err.find("chip fault (the run goes on)", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, c.chip_fault_warnings) << r.err;
  }
  // The instrument's own image keeps every rule, TIM2 or not.
  for (const char* fitting : {"present", "absent", "faulting"}) {
    // Under --strict a chip fault would end the run with 3, so exit code 0 shows that none
    // occurred for this setting of --tim2.
    const auto r = run({kSim, "--emulate", G0LAB_TARGET_ELF, "--strict", "--tim2", fitting, "--for",
                        "0.05", "--send", "0.01:.;", "--out", "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << fitting << ": " << r.err;
  }
}
#endif

}  // namespace
}  // namespace g0lab::test

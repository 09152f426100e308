// g0lab as a person at the bench uses it, against the simulated instrument
// (and against devices the test plays): what the generators produce, Ctrl-C,
// single captures, the time limit, a device that does not answer, the line
// left quiet, output paths, slow meter signals, whole-period measurements,
// and what the tool prints.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "programs.hpp"

namespace g0lab::test {
namespace {

const std::string kCli = G0LAB_CLI;
const std::string kSim = G0LAB_SIM_PROGRAM;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The simulated instrument on a link the test names, as a board on a port.
struct SimulatedBoard {
  explicit SimulatedBoard(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{kSim, "--pty-link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<Background>(args);
    if (!sim->wait_for_output("/dev/", 10)) throw std::runtime_error("g0lab-sim did not start");
  }
  Finished cli(std::vector<std::string> args) const {
    args.insert(args.begin(), {kCli, "--port", link});
    return run(args);
  }
  ScratchFolder dir;
  std::string link = dir.file("port");
  std::unique_ptr<Background> sim;
};

// What a generator setting produces, as the tool says it and as the pin
// shows it (the simulator's summary of PA15 at its exit). 32 MHz at 50 % is
// one tick high of two: it toggles.
TEST(Generators, TheToolSaysWhatThePinDoes) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in the "produces" and timer lines
    const char* pin;
    std::string pin_summary;
  };
  const std::vector<Case> cases = {
      {{"1", "--freq", "32000000", "--on"},
       "produces 32 MHz at 50.000 % duty",
       "PA15",
       "\"toggles\": true, \"frequency_hz\": 32000000.000000, \"duty\": 0.500000"},
      {{"2", "--freq", "1000", "--duty", "25", "--on"},
       "CCR1 16000 (high for 16000 of every 64000 ticks",
       "PB9",
       "\"toggles\": true, \"frequency_hz\": 1000.000000, \"duty\": 0.250000"},
      {{"1", "--freq", "16000000", "--on"},
       "produces 16 MHz at 50.000 % duty",
       "PA15",
       "\"duty\": 0.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    ScratchFolder dir;
    SimulatedBoard board({"--summary", dir.file("summary.json")});
    std::vector<std::string> args{"gen"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = board.cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.said)) << r.out;
    board.sim.reset();  // the summary is written at the simulator's exit
    const std::string summary = read_file(dir.file("summary.json"));
    const auto at = summary.find(std::string("\"") + c.pin + "\"");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_TRUE(has(summary.substr(at, summary.find('\n', at) - at), c.pin_summary)) << summary;
  }
}

// Ctrl-C reaches the whole process group of the terminal: the command ends
// at once, what was gathered is written, and the simulated instrument it
// started is gone with it (no wait for a device that "went away").
TEST(Interrupt, CtrlCEndsTheCommandAtOnceWithItsResults) {
  ScratchFolder dir;
  struct Case {
    std::vector<std::string> args;
    std::string first_output;  // on standard output once it is under way
  };
  const std::vector<Case> cases = {
      {{"log", "--csv", dir.file("volts.csv")}, "CH1"},
      {{"watch", "--send", "a;"}, "header"},
      {{"meter", "--readings", "1000"}, "frequency"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{kCli, "--sim", "--timeout", "60", "--meter-in", "square:1000:50"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Background cli(args, /*own_process_group=*/true);
    ASSERT_TRUE(cli.wait_for_output(c.first_output, 20)) << cli.out() << cli.err();
    const auto children = cli.children();
    ASSERT_EQ(children.size(), 1u);
    cli.signal_group(SIGINT);
    EXPECT_EQ(cli.wait(15), 0) << cli.out() << cli.err();
    EXPECT_FALSE(has(cli.err(), "went away")) << cli.err();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(children[0])))
        << "the simulated instrument is still running";
  }
  const std::string csv = read_file(dir.file("volts.csv"));
  EXPECT_TRUE(has(csv, "host_time,elapsed_s,ch1_V,ch2_V,ch3_V\n")) << csv;
  EXPECT_GE(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
}

// A single automatic capture is taken at once, one per frame.
TEST(Capture, SingleShotWithTheAutomaticTrigger) {
  const auto r = run({kCli, "--sim", "--quiet", "--timeout", "5", "capture", "--single", "--frames",
                      "2", "--rate", "1000000"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "capture 2: CH1, 3072 samples per channel, 1 MS/s (period 1 µs)"))
      << r.out;
}

// --timeout is how long every wait for the device may take: a device that
// answers after 4 s is waited for with --timeout 8 (the tools once gave up
// after a fixed 3 s).
TEST(Timeout, EveryCommandWaitsAsLongAsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string late;    // the command answered late
    std::string answer;  // and its answer
    std::string said;
  };
  const std::string report = ScriptedDevice::report(1.0, 2.0, 3.0, 1000, 16000);
  const std::vector<Case> cases = {
      {{"ui", "--save", "/dev/null"},
       ".;",
       ScriptedDevice::ui_description(),
       "UI description: 3278 bytes"},
      {{"log", "--readings", "1"},
       "v,r;",
       ScriptedDevice::clear_all() + report,
       "CH1 1.0000 V  CH2 2.0000 V  CH3 3.0000 V"},
      {{"meter", "--readings", "1"},
       "v,r;",
       ScriptedDevice::clear_all() + report + report,
       "frequency 1 kHz  pulse width 16000 ticks = 250 µs"},
  };
  std::vector<std::unique_ptr<ScriptedDevice>> devices;
  std::vector<std::unique_ptr<Background>> clis;
  for (const auto& c : cases) {
    devices.push_back(std::make_unique<ScriptedDevice>(
        [c](const std::string& command) -> std::optional<ScriptedDevice::Answer> {
          if (command == c.late) return ScriptedDevice::Answer{4.0, c.answer};
          return std::nullopt;
        }));
    std::vector<std::string> args{kCli, "--port", devices.back()->path(), "--timeout", "8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    clis.push_back(std::make_unique<Background>(args));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args[0]);
    EXPECT_EQ(clis[i]->wait(30), 0) << clis[i]->out() << clis[i]->err();
    EXPECT_TRUE(has(clis[i]->out(), cases[i].said)) << clis[i]->out();
  }
}

// A command that changes the device first makes sure a device answers: on
// a port with nothing behind it, or with something that talks at another
// speed, it fails with the reason instead of reporting success.
TEST(NoDevice, CommandsThatChangeTheDeviceFailWithTheReason) {
  const std::vector<std::vector<std::string>> commands = {
      {"gen", "1", "--freq", "1000", "--on"}, {"gen", "2", "--off"}, {"ui"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1 % command.size()]);
    TestTerminal silent;
    std::vector<std::string> args{kCli, "--port", silent.path(), "--timeout", "1"};
    args.insert(args.end(), command.begin(), command.end());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "produces") || has(r.out, "output")) << r.out;
    EXPECT_TRUE(has(r.err, "no answer from the device at " + silent.path() + " within 1 s"))
        << r.err;
    EXPECT_TRUE(has(r.err, "nothing came back at all")) << r.err;
  }
  ScriptedDevice wrong_speed([](const std::string&) {
    return ScriptedDevice::Answer{0, "\xF0\x0F\xFE\x1C\x80\xF8\xE0"};
  });
  const auto r = run({kCli, "--port", wrong_speed.path(), "--timeout", "1", "gen", "2", "--on"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "bytes came back, but not the answer")) << r.err;
  EXPECT_TRUE(has(r.err, "115200 baud")) << r.err;
}

// After a capture the scope is stopped: nothing streams, and the next
// command starts on a quiet line (no message cut in half at its start).
TEST(QuietLine, TheScopeStopsWhenACommandEnds) {
  SimulatedBoard board({"--ch1", "sine:1000:1.65:1"});
  const auto capture = board.cli({"capture", "--rate", "100000"});
  ASSERT_EQ(capture.exit_code, 0) << capture.out << capture.err;
  const auto watch = board.cli({"watch", "--seconds", "1.5"});
  EXPECT_EQ(watch.exit_code, 0) << watch.err;
  EXPECT_TRUE(has(watch.out, "0 messages, 0 whole frames")) << watch.out;
  for (const auto& next :
       std::vector<std::vector<std::string>>{{"capture"}, {"ui", "--save", "/dev/null"}}) {
    const auto r = board.cli(next);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.err, "already sending") || has(r.err, "under way")) << r.err;
  }
}

// Every output path is checked before anything is sent: a bad one ends the
// command at once, and nothing is captured for nothing.
TEST(OutputPaths, ABadPathIsFoundBeforeTheCapture) {
  ScratchFolder dir;
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--measure", "--csv", dir.file("nodir/x.csv"), "--plot", dir.file("good.png")},
       "cannot write '" + dir.file("nodir/x.csv") + "': the folder '" + dir.file("nodir") +
           "' does not exist"},
      {{"--plot", dir.file("nodir/x.svg")}, "the folder '" + dir.file("nodir") + "'"},
      {{"--sr", dir.file("")}, "it is a folder"},
      {{"--frames", "2", "--raw", dir.file("nodir/f.raw")}, "nodir/f-1.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args{kCli, "--sim", "--quiet", "capture"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    EXPECT_FALSE(has(r.out, "sent") || has(r.out, "capture 1")) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("good.png")));
}

// A slow signal takes up to two of its periods for a first value: until the
// slowest the meter measures (1 Hz) can have shown one, no value is "no
// signal". After that, no value is.
TEST(Meter, ASlowSignalIsWaitedForNotCalledNoSignal) {
  for (const char* hz : {"1", "2"}) {
    SCOPED_TRACE(hz);
    const auto r = run({kCli, "--sim", "--meter-in", std::string("square:") + hz + ":50", "meter",
                        "--readings", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "no signal")) << r.out;
    EXPECT_TRUE(has(r.out, std::string("frequency ") + hz + " Hz")) << r.out;
    EXPECT_TRUE(has(r.err, "waiting for a whole period")) << r.err;
  }
  const auto none = run({kCli, "--sim", "meter", "--readings", "1"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_TRUE(has(none.out,
                  "no signal on the meter input (PA15), or one slower than 1 Hz or "
                  "faster than 1 MHz"))
      << none.out;
}

// Mean and RMS over the whole periods the frequency was found from: a
// capture of 30.72 periods counts none twice.
TEST(Measurements, MeanAndRmsOverWholePeriods) {
  const auto r = run({kCli, "--sim", "--quiet", "--ch1", "sine:1000:1.65:1", "--ch2",
                      "square:300:0.5:2.5", "--ch3", "triangle:700:0.3:3", "capture", "--channels",
                      "1,2,3", "--rate", "100000", "--measure"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Case {
    int channel;
    double mean, rms;
  };
  const Case cases[] = {
      {1, 1.65, std::sqrt(1.65 * 1.65 + 0.5)},
      {2, 1.5, std::sqrt((0.25 + 6.25) / 2)},
      {3, 1.65, std::sqrt(1.65 * 1.65 + 1.35 * 1.35 / 3)},
  };
  for (const auto& c : cases) {
    const auto row = measurement_row(r.out, c.channel);
    ASSERT_EQ(row.size(), 7u) << r.out;
    // One sample more or less than the whole periods, and the 12-bit steps.
    EXPECT_NEAR(row[3], c.mean, 0.004) << "CH" << c.channel << "\n" << r.out;
    EXPECT_NEAR(row[4], c.rms, 0.004) << "CH" << c.channel << "\n" << r.out;
  }
}

// On a terminal the progress line is cleared before output: "sent ..." is a
// line of its own, never "configuring the scope ...sent".
TEST(Terminal, ProgressNeverRunsIntoOutput) {
  const auto r = run_on_terminal({kCli, "--sim", "--timeout", "5", "capture"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const auto sent = r.out.find("sent a,s,");
  ASSERT_NE(sent, std::string::npos) << r.out;
  EXPECT_TRUE(sent == 0 || r.out[sent - 1] == '\n' || r.out.compare(sent - 3, 3, "\033[K") == 0)
      << r.out;
  EXPECT_FALSE(has(r.out, "...sent")) << r.out;
}

// The voltmeter's channels are CH1..CH3 in the tool, as the scope's are; the
// raw tools show the device's own names (va, vb, vc) as they come.
TEST(Voltmeter, ChannelsAreNamedAsTheScopesAre) {
  ScratchFolder dir;
  const auto r = run({kCli, "--sim", "--ch1", "dc:1", "--ch2", "dc:2", "--ch3", "dc:3", "log",
                      "--readings", "1", "--csv", dir.file("v.csv")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "CH1 1.0")) << r.out;
  EXPECT_TRUE(has(r.out, "CH2 2.0")) << r.out;
  EXPECT_TRUE(has(r.out, "CH3 3.0")) << r.out;
  EXPECT_FALSE(has(r.out, "va ")) << r.out;
  EXPECT_TRUE(has(read_file(dir.file("v.csv")), "host_time,elapsed_s,ch1_V,ch2_V,ch3_V\n"));
  const auto raw = run({kCli, "--sim", "--ch1", "dc:1", "send", "v,r;", "--for", "0.5"});
  EXPECT_TRUE(has(raw.out, "value va=")) << raw.out;
}

// g0lab's own options go before or after the subcommand, and every
// subcommand's --help lists them.
TEST(Options, GlobalOptionsOnEitherSideOfTheSubcommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {kCli, "--sim", "capture", "--quiet", "--timeout", "5"},
           {kCli, "capture", "--sim", "--timeout", "5", "-q"},
           {kCli, "--timeout", "5", "capture", "--sim"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 0) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_TRUE(has(r.out, "capture 1:")) << r.out;
  }
  for (const char* sub : {"capture", "log", "gen", "check"}) {
    const auto help = run({kCli, sub, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--port", "--sim", "--timeout", "--quiet"})
      EXPECT_TRUE(has(help.out, option)) << sub << " --help lacks " << option << ":\n" << help.out;
  }
}

}  // namespace
}  // namespace g0lab::test

namespace g0lab::test {
namespace {

// The check's table: the line of `item`, or "" when there is none.
std::string table_line(const std::string& out, const std::string& item) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(item, 0) == 0) return line;
  return "";
}

// On the native device and on the target image in the emulator.
TEST(Check, EveryLinePassesOnTheSimulatedInstrument) {
  for (const auto& device : std::vector<std::vector<std::string>>{
           {kCli, "--sim", "check"}, {kCli, "--sim", "--emulate", G0LAB_TARGET_ELF, "check"}}) {
    SCOPED_TRACE(device.size() == 3 ? "native" : "emulated");
    const auto r = run(device);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "all 16 items pass")) << r.out;
    for (const char* item :
         {"link: UI description", "scope CH1: generator 1", "scope CH2: generator 2",
          "meter: generator 2 at 1 MHz", "voltmeter CH2: generator 2 held high",
          "TIM2 (generator 1 and the meter)"})
      EXPECT_TRUE(has(table_line(r.out, item), "pass")) << item << "\n" << r.out;
  }
  // Its jumpers are its own.
  const auto taken = run({kCli, "--sim", "--ch1", "dc:1", "check"});
  EXPECT_EQ(taken.exit_code, 2) << taken.err;
}

TEST(Check, ASilentPortFailsTheLinkWithItsCause) {
  TestTerminal silent;
  const auto r = run({kCli, "--port", silent.path(), "--timeout", "1", "check"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string link = table_line(r.out, "link: the device answers");
  EXPECT_TRUE(has(link, "nothing came back")) << r.out;
  EXPECT_TRUE(has(link, "FAIL")) << r.out;
  EXPECT_TRUE(has(link, "TX and RX crossing")) << r.out;
  EXPECT_TRUE(has(r.out, "16 of 16 items fail")) << r.out;
}

// A chip without TIM2 (the STM32G030): generator 1 and the meter give
// nothing, generator 2 is seen on both channels, and the table says why;
// the same through a board on a port and through g0lab's own --sim.
void ExpectTheTableOfAChipWithoutTim2(const Finished& r) {
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  for (const char* item :
       {"scope CH1: generator 1", "scope CH2: generator 1", "meter: generator 2 at 10 Hz",
        "meter: generator 2 at 1 kHz", "TIM2 (generator 1 and the meter)"}) {
    const std::string line = table_line(r.out, item);
    EXPECT_TRUE(has(line, "FAIL")) << item << "\n" << r.out;
    EXPECT_TRUE(has(line, "STM32G030, which has no TIM2")) << item << "\n" << r.out;
  }
  for (const char* item : {"link: UI description", "scope CH1: generator 2",
                           "scope CH2: generator 2", "voltmeter CH1: generator 2 held high"})
    EXPECT_TRUE(has(table_line(r.out, item), "pass")) << item << "\n" << r.out;
}

TEST(Check, AChipWithoutTim2FailsTheMeterAndGenerator1) {
  SimulatedBoard board({"--loopbacks", "--tim2", "absent"});
  ExpectTheTableOfAChipWithoutTim2(board.cli({"check"}));
  ExpectTheTableOfAChipWithoutTim2(run({kCli, "--sim", "--tim2", "absent", "check"}));
}

// g0lab's --sim passes the simulated chip's fittings on, and refuses bad ones.
TEST(Check, SimulatedChipOptionsArePassedOnAndChecked) {
  const auto high =
      run({kCli, "--sim", "--impedance", "1:10000", "--ch1", "dc:1.65", "log", "--readings", "1"});
  EXPECT_EQ(high.exit_code, 0) << high.err;
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--impedance", "4:100"},
                                              {"--impedance", "1:-5"},
                                              {"--tim2", "gone"}}) {
    std::vector<std::string> args{kCli, "--sim"};
    args.insert(args.end(), bad.begin(), bad.end());
    args.push_back("ui");
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 2) << bad[0] << " " << bad[1] << "\n" << r.err;
    EXPECT_TRUE(has(r.err, bad[0])) << r.err;
  }
}

}  // namespace
}  // namespace g0lab::test

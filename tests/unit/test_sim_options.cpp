/*
 * Checks how the simulator's command-line arguments turn into a SimOptions value. The tests hand
 * parse_sim_options a vector of strings and get back one result with both the options and an error
 * text, where ok() says whether parsing succeeded. parse_signal and parse_send, which parse a
 * single waveform or timed message, are also called directly and report through an error string
 * the caller passes in. Rejected input needs only a telling fragment of the message to match, so
 * the wording around it is free to change.
 */
#include "host/lib/sim_command_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace g0lab::host {
namespace {

using SK = SignalOption::Kind;

TEST(SimOptions, FullCommandLine) {
  // The list starts at the first option, with no program name in front. Values come both as the
  // next argument and joined by an equals sign. Of the repeated options, --send adds an entry each
  // time, in order, while --impedance sets the slot of the channel it names.
  const auto r = parse_sim_options(std::vector<std::string>{"--for",
                                                            "2.5",
                                                            "--send",
                                                            "0.1:a,s,r,2048*100000,11100a;",
                                                            "--send=1:p,s,1000*50;\\r\\n",
                                                            "--out",
                                                            "-",
                                                            "--ch1",
                                                            "sine:50:1.65:1",
                                                            "--ch2=square:1000:0:3.3:25",
                                                            "--ch3",
                                                            "triangle:10:0.5:3",
                                                            "--noise",
                                                            "0.01",
                                                            "--meter-in",
                                                            "pin:PB9",
                                                            "--impedance",
                                                            "1:10000",
                                                            "--impedance=3:4700.5",
                                                            "--summary",
                                                            "s.json",
                                                            "--emulate",
                                                            "build/g0lab.elf",
                                                            "--decode",
                                                            "--tim2",
                                                            "faulting",
                                                            "--strict",
                                                            "--realtime"});
  ASSERT_TRUE(r.ok()) << r.error;
  const SimOptions& o = r.options;
  EXPECT_EQ(o.for_seconds, 2.5);
  ASSERT_EQ(o.sends.size(), 2u);
  EXPECT_EQ(o.sends[0], (TimedSend{0.1, "a,s,r,2048*100000,11100a;"}));
  // The argument holds backslashes and letters, as a shell would pass them; the parser turns them
  // into the two bytes CR and LF.
  EXPECT_EQ(o.sends[1], (TimedSend{1.0, "p,s,1000*50;\r\n"}));
  EXPECT_EQ(o.out_file, "-");
  EXPECT_EQ(o.channels[0].kind, SK::Sine);
  EXPECT_EQ(o.channels[1].kind, SK::Square);
  EXPECT_EQ(o.channels[1].duty_percent, 25);
  EXPECT_EQ(o.channels[2].kind, SK::Triangle);
  EXPECT_EQ(o.noise_rms, 0.01);
  EXPECT_EQ(o.meter_in.kind, MeterInputOption::Kind::Pin);
  EXPECT_EQ(o.meter_in.pin, "PB9");
  // Channels count from 1 in the option and from 0 in the array, so 1 and 3 fill the first and
  // last slots, and channel 2, not named, stays at 0.
  EXPECT_EQ(o.impedance_ohms, (std::array<double, 3>{10000, 0, 4700.5}));
  EXPECT_EQ(o.summary_file, "s.json");
  EXPECT_EQ(o.emulate_elf, "build/g0lab.elf");
  EXPECT_TRUE(o.decode);
  EXPECT_EQ(o.tim2, Tim2Option::Faulting);
  EXPECT_TRUE(o.strict);
  // paced() is true here through --realtime, as pty is off; --pty alone also turns it on.
  EXPECT_TRUE(o.paced());
  EXPECT_FALSE(o.pty);
}

TEST(SimOptions, DefaultsAreZeroVoltsAndUnpaced) {
  const auto r = parse_sim_options(std::vector<std::string>{});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.options.for_seconds);
  EXPECT_FALSE(r.options.paced());
  for (const auto& ch : r.options.channels) EXPECT_EQ(ch, SignalOption{});
  // The loop above would pass with any default, so these two checks fix what it is: a constant 0
  // volts.
  EXPECT_EQ(r.options.channels[0].kind, SK::Dc);
  EXPECT_EQ(r.options.channels[0].volts, 0);
  EXPECT_EQ(r.options.meter_in.kind, MeterInputOption::Kind::None);
  EXPECT_EQ(r.options.impedance_ohms, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(r.options.tim2, Tim2Option::Present);
  EXPECT_FALSE(r.options.strict);
  EXPECT_TRUE(parse_sim_options(std::vector<std::string>{"--pty"}).options.paced());
  EXPECT_EQ(parse_sim_options(std::vector<std::string>{"--tim2=absent"}).options.tim2,
            Tim2Option::Absent);
}

TEST(SimOptions, SignalForms) {
  struct Case {
    const char* text;
    SignalOption expected;
  };
  // The arguments a and b mean offset and amplitude for a sine, but low and high for the other
  // shapes. The default duty of 50 is also what the parser must give when the field is left out,
  // as in square:100:0:3.3.
  auto signal = [](SK kind, double hz, double a, double b, double duty = 50) {
    SignalOption s;
    s.kind = kind;
    s.hz = hz;
    s.duty_percent = duty;
    if (kind == SK::Sine) {
      s.offset = a;
      s.amplitude = b;
    } else {
      s.low = a;
      s.high = b;
    }
    return s;
  };
  SignalOption dc;
  dc.volts = 1.25;
  SignalOption negative_dc;
  negative_dc.volts = -0.5;
  const std::vector<Case> cases = {
      {"dc:1.25", dc},
      {"dc:-0.5", negative_dc},
      {"sine:1e3:1.65:0.5", signal(SK::Sine, 1000, 1.65, 0.5)},
      {"square:100:0:3.3", signal(SK::Square, 100, 0, 3.3)},
      {"square:100:0.2:3:10", signal(SK::Square, 100, 0.2, 3, 10)},
      {"triangle:5:0:3.3", signal(SK::Triangle, 5, 0, 3.3)},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto s = parse_signal(c.text, error);
    ASSERT_TRUE(s) << c.text << ": " << error;
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

TEST(SimOptions, EscapesInSentText) {
  struct Case {
    const char* arg;
    double time;
    std::string text;
  };
  // C++ and the parser each undo one level of backslashes: the fourth case reaches the parser with
  // two backslashes and an n, and comes out as one backslash and an n, not a line feed. The fifth
  // spells out its length of 3 because a C string would end at the zero byte.
  const std::vector<Case> cases = {
      {"0:.;", 0, ".;"},
      {"0.5:a:b:c;", 0.5, "a:b:c;"},  // only the first colon separates
      {"1:x;\\r\\n", 1, "x;\r\n"},
      {"1:\\\\n", 1, "\\n"},
      {"2:\\x3B\\x00\\xff", 2, std::string(";\0\xff", 3)},
      {"3:", 3, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto s = parse_send(c.arg, error);
    ASSERT_TRUE(s) << c.arg << ": " << error;
    EXPECT_EQ(s->time_s, c.time) << c.arg;
    EXPECT_EQ(s->text, c.text) << c.arg;
  }
}

TEST(SimOptions, BadArgumentsGiveAClearMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;  // part of the message
  };
  // A number must fill its whole field, so 1s, 10k and 1.2.3 are refused rather than cut to their
  // leading digits. The -1 after --for is taken as its value, not as another option, and then
  // rejected. The --ch4 row shows that a valid option in front does not save the line.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unknown option 'stray'"},
      {{"--for"}, "--for needs a value"},
      {{"--for", "abc"}, "--for 'abc'"},
      {{"--for", "-1"}, "--for '-1'"},
      {{"--for", "1s"}, "--for '1s'"},
      {{"--pty=1"}, "takes no value"},
      {{"--send", "no colon"}, "TIME:TEXT"},
      {{"--send", "x:a;"}, "TIME"},
      {{"--send", "0:a\\q"}, "unknown escape '\\q'"},
      {{"--send", "0:a\\x4"}, "two hex digits"},
      {{"--send", "0:a\\"}, "at the end"},
      {{"--ch1", "saw:1:2:3"}, "unknown signal form 'saw'"},
      {{"--ch2", "sine:50:1"}, "sine:HZ:OFFSET:AMPLITUDE"},
      {{"--ch3", "dc:1.2.3"}, "bad number for VOLTS"},
      {{"--ch1", "square:-5:0:1"}, "negative"},
      {{"--ch1", "square:5:0:1:150"}, "percentage"},
      {{"--ch1", "square:5:0:1:50:9"}, "square:HZ:LOW:HIGH[:DUTY_PERCENT]"},
      {{"--noise", "-0.1"}, "--noise"},
      {{"--meter-in", "square:1000"}, "square:HZ:DUTY_PERCENT"},
      {{"--meter-in", "pin:PA15"}, "pin:PB9"},
      {{"--meter-in", "sine:1:2"}, "unknown meter input"},
      {{"--impedance", "4:100"}, "CH:OHMS"},
      {{"--impedance", "1:-5"}, "0 ohms or more"},
      {{"--impedance", "1"}, "CH:OHMS"},
      {{"--impedance", "2:10k"}, "CH:OHMS"},
      {{"--out", ""}, "--out needs a file name"},
      {{"--for", "1", "--ch4", "dc:1"}, "unknown option '--ch4'"},
      {{"--tim2", "missing"}, "expected present, absent or faulting"},
      {{"--tim2"}, "--tim2 needs a value"},
      {{"--strict=yes"}, "takes no value"},
  };
  for (const auto& c : cases) {
    const auto r = parse_sim_options(c.args);
    EXPECT_FALSE(r.ok()) << c.args[0];
    // find() gives npos when the fragment is missing, so a failure with an empty message is caught
    // too.
    EXPECT_NE(r.error.find(c.mentions), std::string::npos) << "got: " << r.error;
  }
}

}  // namespace
}  // namespace g0lab::host

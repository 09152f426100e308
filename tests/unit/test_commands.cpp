/*
 * Compares the command texts for the device, and the limits that guard them, with expected values.
 * Settings go through check, which returns either a refusal naming the field or nothing, while
 * settings_command writes the text or throws on the settings that check refuses. Other tests
 * compare the promised generator output with timer values worked out by hand, look at the waiting
 * time and the expected answer attached to a command, and parse texts back into commands that must
 * equal the built ones.
 */
#include "host/lib/commands.hpp"
#include "host/lib/units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace g0lab::host {
namespace {

// Fields not set here keep their defaults, which show in the text as the final 00a: not single,
// watched channel 1, first pretrigger.
ScopeSettings three_channel_rising() {
  ScopeSettings s;
  s.channels = {true, true, true};
  s.trigger = TriggerMode::Rising;
  s.level = 2048;
  s.rate = 100'000;
  return s;
}

TEST(Commands, SettingsTextsFollowTheDeviceGrammar) {
  struct Case {
    const char* name;
    ScopeSettings settings;
    std::string text;
  };
  // The last group of the text holds three channel digits, the single flag, the watched channel
  // minus one and the pretrigger letter: here 010, 1, 1 and b for 1500. The values differ from the
  // defaults so that a dropped field shows.
  ScopeSettings ch2_falling_single;
  ch2_falling_single.channels = {false, true, false};
  ch2_falling_single.trigger = TriggerMode::Falling;
  ch2_falling_single.level = 0;
  ch2_falling_single.rate = 1;
  ch2_falling_single.trigger_channel = 2;
  ch2_falling_single.single = true;
  ch2_falling_single.pretrigger = 1500;
  ScopeSettings auto_13;
  auto_13.channels = {true, false, true};
  auto_13.trigger = TriggerMode::Auto;
  auto_13.level = 4095;
  // The limit depends on how many channels are on, two here, and the limit itself must be
  // accepted.
  auto_13.rate = MaxSampleRate(2);
  auto_13.trigger_channel = 3;
  auto_13.pretrigger = 2703;
  const std::vector<Case> cases = {
      {"the device's own example", three_channel_rising(), "a,s,r,2048*100000,11100a;"},
      {"one channel, falling, single, watched channel 2, second pretrigger", ch2_falling_single,
       "a,s,f,0*1,01011b;"},
      {"auto at the two-channel limit, third pretrigger", auto_13,
       "a,s,a,4095*" + std::to_string(MaxSampleRate(2)) + ",10102c;"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_command(c.settings).text, c.text) << c.name;
}

TEST(Commands, RefusesWhatTheDeviceCannotDoAndNamesTheField) {
  struct Case {
    const char* name;
    ScopeSettings settings;
    const char* field;
    std::string allowed;  // part of the message
  };
  // Returns a changed copy of valid settings, so a case is refused for its own change and nothing
  // else.
  auto with = [](auto change) {
    ScopeSettings s = three_channel_rising();
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"rate above the three-channel limit", with([](auto& s) { s.rate = MaxSampleRate(3) + 1; }),
       "rate", engineering_range(1, MaxSampleRate(3), "S/s")},
      {"rate above the one-channel limit", with([](auto& s) {
         // Channel 3 alone gets the one-channel limit: the number of channels counts, not which
         // one is on.
         s.channels = {false, false, true};
         s.rate = MaxSampleRate(1) + 1;
       }),
       "rate", engineering_range(1, MaxSampleRate(1), "S/s")},
      {"rate 0", with([](auto& s) { s.rate = 0; }), "rate", "not 0 S/s"},
      {"level above 4095", with([](auto& s) { s.level = 4096; }), "level", "0..4095"},
      {"no channel", with([](auto& s) {
         s.channels = {false, false, false};
       }),
       "channels", "at least one"},
      {"pretrigger not offered", with([](auto& s) { s.pretrigger = 500; }), "pretrigger",
       "468, 1500 or 2703"},
      {"watched channel 4", with([](auto& s) { s.trigger_channel = 4; }), "trigger-channel",
       "1, 2 or 3"},
  };
  for (const auto& c : cases) {
    const auto refusal = check(c.settings);
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->field, c.field) << c.name;
    EXPECT_NE(refusal->message.find(c.allowed), std::string::npos)
        << c.name << ": " << refusal->message;
    // A caller that skips check must still get no text out of bad settings.
    EXPECT_THROW(settings_command(c.settings), std::invalid_argument) << c.name;
  }
  // check returns the refusal, so an empty result means accepted. Together with the first case
  // this pins the limit from both sides.
  EXPECT_FALSE(check(with([](auto& s) { s.rate = MaxSampleRate(3); })));

  const auto duty = check(GeneratorSetting{1, 1000, 101});
  ASSERT_TRUE(duty);
  EXPECT_EQ(duty->field, "duty");
  EXPECT_NE(duty->message.find("0 % to 100 %"), std::string::npos);
  const auto slow = check(GeneratorSetting{2, 0, 50});
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->field, "freq");
  EXPECT_TRUE(check(GeneratorSetting{2, kMaxGeneratorFrequency + 1, 50}));
  EXPECT_FALSE(check(GeneratorSetting{2, kMaxGeneratorFrequency, 100}));
  // Values as people and programs give them: negative and unbounded too.
  struct Single {
    std::optional<Refusal> refusal;
    const char* field;  // "" when accepted
    const char* said;
  };
  const Single singles[] = {
      {check_generator_frequency(-1), "freq", "not -1 Hz"},
      {check_generator_frequency(32'000'001), "freq", "not 32.000001 MHz"},
      {check_generator_frequency(1), "", ""},
      {check_duty(-1), "duty", "not -1 %"},
      {check_duty(100), "", ""},
      {check_level_volts(-0.1), "level", "not -100 mV"},
      {check_level_volts(3.4), "level", "0 V to 3.3 V"},
      {check_level_volts(3.3), "", ""},
      {check_rate(-5, 1), "rate", "not -5 S/s"},
      {check_rate(MaxSampleRate(1), 1), "", ""},
      {check_rate(std::int64_t{MaxSampleRate(1)} + 1, 1), "rate", "1 S/s to 1.68421 MS/s"},
      {check_average(-1), "average", "1..1024"},
  };
  for (const auto& c : singles) {
    // An empty field marks a value that must be accepted. The message after << is evaluated just
    // when the assertion fails, and then the refusal exists.
    if (c.field[0] == 0) {
      EXPECT_FALSE(c.refusal) << c.refusal->message;
      continue;
    }
    ASSERT_TRUE(c.refusal) << c.said;
    EXPECT_EQ(c.refusal->field, c.field);
    EXPECT_NE(c.refusal->message.find(c.said), std::string::npos) << c.refusal->message;
  }
  // True means refused: 0 and 1025 lie one step outside the range 1..1024.
  EXPECT_TRUE(check_average(0));
  EXPECT_TRUE(check_average(1025));
  EXPECT_FALSE(check_average(1024));
}

TEST(Commands, GeneratorOutputIsWhatTheTimerValuesProduce) {
  struct Case {
    GeneratorSetting setting;
    const char* text;
    std::uint32_t psc, arr, ccr1;
    double frequency_hz, duty_percent;
  };
  // Frequency is 64 MHz / ((psc + 1) x (arr + 1)). For 50 Hz that is 20 x 64000 = 1280000 ticks,
  // and 25 % of 64000 gives compare 16000. At 100 % compare stops at arr, so the duty is 63999 /
  // 64000, or 99.9984375 %. For 3 Hz, 21333333 ticks need psc + 1 = 326, because 325 would leave a
  // count of 65641, too long for 16 bits; 21333333 / 326 is cut to 65439, so arr is 65438.
  const std::vector<Case> cases = {
      {{1, 1000, 50}, "p,s,1000*50;", 0, 63999, 32000, 1000.0, 50.0},
      {{2, 50, 25}, "p,q,50*25;", 19, 63999, 16000, 50.0, 25.0},
      {{1, 1'000'000, 50}, "p,s,1000000*50;", 0, 63, 32, 1'000'000.0, 50.0},
      {{1, 32'000'000, 50}, "p,s,32000000*50;", 0, 1, 1, 32'000'000.0, 50.0},
      {{2, 16'000'000, 50}, "p,q,16000000*50;", 0, 3, 2, 16'000'000.0, 50.0},
      {{1, 1000, 100}, "p,s,1000*100;", 0, 63999, 63999, 1000.0, 99.9984375},
      {{2, 1000, 0}, "p,q,1000*0;", 0, 63999, 0, 1000.0, 0.0},
      // 64 MHz / 3 is no whole number of ticks: the timer rounds down its count.
      {{2, 3, 50},
       "p,q,3*50;",
       325,
       65438,
       32720,  // 32719.5 ticks: a half rounds up
       64e6 / (326.0 * 65439.0),
       100.0 * 32720 / 65439.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generator_command(c.setting).text, c.text);
    const auto out = generator_output(c.setting);
    EXPECT_EQ(out.division.psc, c.psc) << c.text;
    EXPECT_EQ(out.division.arr, c.arr) << c.text;
    EXPECT_EQ(out.compare, c.ccr1) << c.text;
    EXPECT_DOUBLE_EQ(out.frequency_hz, c.frequency_hz) << c.text;
    EXPECT_NEAR(out.duty_percent, c.duty_percent, 1e-9) << c.text;
  }
}

TEST(Commands, PacingKnowsWhatTheDeviceAnswersAndWhatItRemembers) {
  ScopeSettings slow = three_channel_rising();
  // With three channels, 3072 samples make 1024 rows, about 17 minutes at 1 S/s. A wait worked out
  // from the acquisition would hold up the sender that long, so busy_s has to stay under 3 ms.
  slow.rate = 1;  // the device arms without waiting for the acquisition
  EXPECT_LT(settings_command(slow).busy_s, 0.003);
  EXPECT_LT(rearm_command(slow).busy_s, 0.003);
  EXPECT_EQ(ui_request_command().awaited, Awaited::UiDescription);
  EXPECT_EQ(voltmeter_start_command().awaited, Awaited::ClearChannels);
  EXPECT_EQ(voltmeter_stop_command().awaited, Awaited::ClearChannels);
  // A settings command says which setting it replaces. Re-arming replaces none, even though it is
  // built from the same settings.
  EXPECT_EQ(settings_command(slow).setting, Setting::Scope);
  EXPECT_EQ(rearm_command(slow).setting, Setting::None);
  // The digit stands for generator and state together: 3 is generator 2 off, 1 is generator 1 on.
  EXPECT_EQ(generator_output_command(2, false).text, "p,3;");
  EXPECT_EQ(generator_output_command(1, true).text, "p,1;");
}

}  // namespace
}  // namespace g0lab::host

namespace g0lab::host {
namespace {

TEST(Commands, TextsFromElsewhereReadBackIntoTheSameCommands) {
  // Watched channel, single and pretrigger differ from their defaults, so a field lost while
  // writing or reading breaks the equality below.
  ScopeSettings s;
  s.channels = {true, false, true};
  s.trigger = TriggerMode::Falling;
  s.level = 100;
  s.rate = 250'000;
  s.trigger_channel = 3;
  s.single = true;
  s.pretrigger = 2703;
  const auto back = parse_command(settings_command(s).text);
  ASSERT_TRUE(back.settings);
  EXPECT_EQ(*back.settings, s);
  EXPECT_EQ(back.command, settings_command(s));
  EXPECT_EQ(parse_command("p,q,50*25;").command, generator_command(GeneratorSetting{2, 50, 25}));
  EXPECT_EQ(parse_command("v,a,16;").command, voltmeter_average_command(16));
  EXPECT_EQ(parse_command(".;").command.awaited, Awaited::UiDescription);

  struct Refused {
    const char* text;
    const char* field;
  };
  // Each text has a known form and one value out of bounds, and the refusal must name that value's
  // field. 2 MS/s is above even the one-channel limit.
  for (const Refused& r :
       {Refused{"a,s,r,2048*2000000,11100a;", "rate"}, Refused{"a,s,r,5000*1000,10000a;", "level"},
        Refused{"v,a,0;", "average"}, Refused{"p,s,1000*101;", "duty"},
        Refused{"a,s,r,2048*1000,00000a;", "channels"}}) {
    const auto p = parse_command(r.text);
    ASSERT_TRUE(p.refusal) << r.text;
    EXPECT_EQ(p.refusal->field, r.field) << r.text;
  }
  // Unknown forms go out as they are.
  EXPECT_FALSE(parse_command("x;").refusal);
  // An unknown text is neither refused nor altered, so a command this parser does not know can
  // still be sent.
  EXPECT_EQ(parse_command("x;").command.text, "x;");
}

}  // namespace
}  // namespace g0lab::host
